/*
** zul_sqlite_watch.h - change notices for the files a SQLite session depends on.
**
** Before every statement a session checks that its database file is still
** the one it opened and that the instance state side file did not change.
** Looking both up by name costs two path walks a statement. Instead the
** session asks the kernel to note every change to the files (inotify, one
** instance per process shared by every session) and looks the names up
** again only once a notice came: the check of a statement where nothing
** changed is one read of the notice queue, which finds it empty.
**
** A notice is queued inside the call that makes the change (rename, unlink,
** create, chmod, chown, write, close), so a change another process made
** before the statement began is always found by it. What is watched: the
** database's directory (entries made, removed or renamed there, which is how
** a file is replaced under its name, and changes of the modes, owners and
** link counts of its entries), each directory above it on the path (entries
** removed or renamed), the database file itself (moved, modes, owners, link
** count) and the side file (written in place, replaced, removed). When the kernel's queue overflows, or the process has no notice
** instance, every watch reads as changed, and the check falls back to the
** look-ups by name.
*/
#ifndef ZUL_SQLITE_WATCH_H
#define ZUL_SQLITE_WATCH_H

#include <string>
#include <utility>
#include <vector>

/* What one session watches, and the count of notices of each watch as the
** session last saw it. */
struct ZulWatch {
  unsigned instance = 0;                      /* the notice instance armed on */
  std::vector<std::pair<int, unsigned>> seen; /* watch descriptor, its notices */
  bool armed = false;
};

/* What a path is watched as: the database's directory, a directory above
** it (only for entries leaving or arriving, as when a directory on the
** path is moved and another put in its place), the database file, a side
** file. */
enum ZulWatchKind { ZUL_WATCH_DIR, ZUL_WATCH_ABOVE, ZUL_WATCH_DATABASE, ZUL_WATCH_SIDE };

struct ZulWatchPath {
  std::string path;
  ZulWatchKind kind;
};

/* zul_WatchArm: drops what w watched and watches paths (links followed),
** noting the present count of notices of each. Call it before looking the
** names up, so that a change between the look-ups and the arming is never
** lost. A path that cannot be watched (missing, no notice instance, no
** room for a watch) leaves w unarmed: zul_WatchQuiet then says false, and
** the caller looks the names up every time, as without notices. */
void zul_WatchArm(ZulWatch* w, const std::vector<ZulWatchPath>& paths);

/* zul_WatchQuiet: true when w is armed and no notice came for any of its
** watches since it was armed. Reads the queue of notices (one system call,
** no path look-up). */
bool zul_WatchQuiet(ZulWatch* w);

/* zul_WatchDisarm: drops w's watches; w reads as changed until armed again. */
void zul_WatchDisarm(ZulWatch* w);

#endif
