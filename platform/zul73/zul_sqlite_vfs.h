/*
** zul_sqlite_vfs.h - the file layer under the SQLite backend's sessions.
**
** Whether sessions read through a memory map of their database files, and
** what they read that way. SQLite counts the pages its page cache serves and
** the pages it reads into it, but not the pages it reads through the map. Sessions open their files through this layer: every call goes to the
** default file layer unchanged, and each page the map gives is counted for
** the file it was read from. A fault on the shared-memory index of a
** write-ahead-log database (its "-shm" file shortened by another process)
** does not end the process: the session's file is marked faulted instead.
*/
#ifndef ZUL_SQLITE_VFS_H
#define ZUL_SQLITE_VFS_H

#include <sqlite3.h>

/* zuldb_ReadThroughMap: whether the sessions this process opens from now on
** read their database files through a memory map (off until turned on).
** Reads through the map write nothing of the process's own memory, which
** spares a process that forks (a job's exec) a fault on every page of a
** page cache it would rewrite; but a database file truncated under a read
** (copied over in place) then kills the process with SIGBUS instead of
** failing the statement. */
void zuldb_ReadThroughMap(bool on);

/* zuldb_MapBytes: the most of a database file a new session maps: 0 while
** the map is off. */
long long zuldb_MapBytes();

/* zuldb_CountingVfs: the name to give sqlite3_open_v2 for a session, the
** layer made the first time; nullptr (the default layer, nothing counted)
** when it cannot be made. */
const char* zuldb_CountingVfs();

/* zuldb_MapReads: the pages read through the memory map of db's main
** database file since it was opened; 0 when it was not opened through this
** layer. Only on the thread that uses db. */
long long zuldb_MapReads(sqlite3* db);

/* zuldb_ShmFaulted: whether a read or write of the shared-memory index of
** db's main database file faulted (the file was shortened under the map by
** another process), or the index is one that faulted for another session
** of this process. The session's reads since may have seen zeros in place
** of the index, and it takes no more locks on it: its statements fail, and
** it is to be closed. SQLite maps the file anew once every session of the
** process on it is closed. False for a file not opened through this layer.
** Only on the thread that uses db. */
bool zuldb_ShmFaulted(sqlite3* db);

/* zuldb_FaultCount: a count that moves whenever a shared-memory index of
** this process faults, or a file is found to map a region of one that
** faulted before. zuldb_ShmFaulted can turn true for a session only after
** the count moved: a session that found its file sound at one count needs
** not ask again while the count stays (asking SQLite for the file costs
** more than a step). One atomic read: safe on any thread, cannot fail. */
unsigned zuldb_FaultCount();

#endif
