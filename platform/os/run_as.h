/*
** Starting a program under another operating-system account, held until the
** parent lets it go.
**
** os_RunAsStart forks. The child makes itself a session leader (setsid),
** takes the account's groups, group id and user id (the supplementary groups
** are read in the parent, as initgroups would, and set in the child with
** setgroups; then setgid and setuid), verifies that it can no longer get the
** old ids back, moves to its working directory and reports that it is ready.
** Then it waits on a sync pipe: the held state, in which the parent prepares
** what the program will need (files named after the child's process id, for
** instance). os_RunAsRelease lets it exec the program; os_RunAsAbandon ends
** it instead. A failure in the child (a switch refused, an exec that fails)
** comes back to the parent as the failing call's errno.
**
** After the fork the child calls only async-signal-safe functions, so a
** parent with several threads is safe. Every descriptor of the parent is
** closed in the program except standard input, output and error and those
** the request names.
**
** The child is watched through a pidfd where the kernel gives one and reaped
** with waitid on its own pid, never with a wait for any child.
*/
#ifndef OS_RUN_AS_H
#define OS_RUN_AS_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

/* One account, as the system's user database gives it. */
typedef struct OsAccount {
  uid_t uid;
  gid_t gid;
  char name[257];
  char home[1024];
} OsAccount;

/*
** Looks an account up by name. Returns 0 with *out filled, ENOENT when there
** is no such account, EINVAL for an empty name, ERANGE when its home does not
** fit, or the user database's errno.
*/
int os_AccountLookup(const char *name, OsAccount *out);

/*
** The supplementary groups of an account, as initgroups would set them (its
** group gid among them): up to *count ids into groups. Returns 0 with
** *count the number found, ERANGE with *count the number needed when groups
** is too small, or EINVAL when the user database gives no answer.
*/
int os_AccountGroups(const char *name, gid_t gid, gid_t *groups, int *count);

/* An account as words for a message: "bob (uid 1000)", or "uid 1000" when
** the user database has no name for it. */
std::string os_AccountWords(uid_t uid);

/* What to start. */
typedef struct OsRunAsRequest {
  const char *path;           /* the program file */
  char *const *argv;          /* argument vector, NULL-terminated */
  char *const *envp;          /* the whole environment of the program; NULL: the parent's */
  const char *user;           /* the account; NULL: the parent's own ids, no switch */
  const char *directory;      /* working directory; NULL: the account's home, "/" when it
                                 cannot be entered */
  const int *keep_fds;        /* descriptors the program keeps at the same numbers */
  int keep_count;
  int stdin_fd;               /* placed on 0, 1 and 2 in the child; -1 keeps the parent's */
  int stdout_fd;
  int stderr_fd;
  int timeout_ms;             /* bound on each wait for the child's reports; 0: 10000 */
  /* The account user names, as looked up already with its groups (the
  ** caller starts many children under one account): NULL looks both up. */
  const OsAccount *account;
  const gid_t *groups;
  int group_count;
} OsRunAsRequest;

/* A child started by os_RunAsStart. */
typedef struct OsRunAsChild {
  pid_t pid;          /* the child's id (kept once it has ended: state tells) */
  int pidfd;          /* -1 when the kernel gives none */
  int release_fd;     /* parent's end of the sync pipe; -1 after release */
  int report_fd;      /* parent's end of the report pipe; -1 after release */
  uid_t uid;          /* the ids the child runs under */
  gid_t gid;
  int state;          /* OS_RUNAS_* */
  int wait_status;    /* wait status once ended */
  int timeout_ms;
} OsRunAsChild;

enum {
  OS_RUNAS_NONE = 0,
  OS_RUNAS_HELD = 1,    /* switched, waiting for the release */
  OS_RUNAS_RUNNING = 2, /* the program runs */
  OS_RUNAS_ENDED = 3,   /* reaped; wait_status holds how it ended */
  OS_RUNAS_FORKED = 4,  /* forked, its switch not yet confirmed (os_RunAsBegin) */
};

/*
** Forks and switches the child to the account; on success the child is held.
** Returns 0, or an errno value with the child (if any) ended and reaped:
** ENOENT unknown account, EPERM the parent may not switch to it (not root),
** ETIMEDOUT the child did not report in time, or the errno of the child's
** failed setgroups, setgid, setuid or chdir.
*/
int os_RunAsStart(const OsRunAsRequest *req, OsRunAsChild *child);

/*
** os_RunAsStart in two steps, so that a caller starting many children does
** not wait for each before it forks the next: os_RunAsBegin forks and
** returns at once (the child OS_RUNAS_FORKED: it switches on its own
** meanwhile); os_RunAsAwaitHeld waits for its report. Each returns 0 or an
** errno as os_RunAsStart does; after a failure the child (if any) is ended
** and reaped. os_RunAsAbandon ends a forked child as a held one.
*/
int os_RunAsBegin(const OsRunAsRequest *req, OsRunAsChild *child);
int os_RunAsAwaitHeld(OsRunAsChild *child);

/*
** Lets a held child exec the program and waits until the exec has happened.
** Returns 0 when the program runs, or the exec's errno (the child has then
** ended and is reaped), ETIMEDOUT when the child said nothing in time (it is
** ended), EINVAL when the child is not held.
*/
int os_RunAsRelease(OsRunAsChild *child);

/*
** os_RunAsRelease in two steps: os_RunAsLetGo lets a held child exec the
** program and returns at once (the child OS_RUNAS_RUNNING, the exec not yet
** confirmed); os_RunAsAwaitExec waits until the exec has happened. Each
** returns 0 or an errno as os_RunAsRelease does (EINVAL: not held, or no
** exec to wait for); after a failure the child is ended and reaped.
*/
int os_RunAsLetGo(OsRunAsChild *child);
int os_RunAsAwaitExec(OsRunAsChild *child);

/* Ends a held or running child (SIGKILL) and reaps it; closes its descriptors. */
void os_RunAsAbandon(OsRunAsChild *child);

/*
** Reaps the child when it has ended, without waiting. Returns 1 while it
** runs, 0 once it has ended (wait_status set, descriptors closed), -1 for a
** child that was never started or cannot be waited for (reaped elsewhere:
** wait_status is then 0 and state ENDED).
*/
int os_RunAsPoll(OsRunAsChild *child);

/*
** Waits up to timeout_ms (-1: no bound) for the child to end. Returns as
** os_RunAsPoll; 1 when the time ran out.
*/
int os_RunAsWait(OsRunAsChild *child, int timeout_ms);

/*
** Ends a running child: SIGTERM to the child and its process group (the
** child leads its own session), up to grace_ms for it to end, then SIGKILL
** to the group, to every process below the child when it has not ended, and
** to the child, and a wait of at most grace_ms more. Returns 0 once ended and reaped, -1
** when it could not be reaped in time (a later poll reaps it).
*/
int os_RunAsKill(OsRunAsChild *child, int grace_ms);

/*
** Ends a process that is not a child of the caller: only when its program
** (/proc/<pid>/exe) has the file name program. SIGTERM to it and to the
** process group it leads, up to grace_ms for it to end, then SIGKILL to every
** process below it, its group and itself. Its
** parent reaps it. Returns 0 when it was signalled or had already ended, -1
** when pid is not such a process (or pid <= 1).
*/
int os_KillProgramByPid(pid_t pid, const char *program, int grace_ms);

/*
** Ends a child of another process (parent): a process that parent started
** and reaps by its pid, whatever program it runs now, held before its exec
** or running. While parent has not reaped it its pid cannot be taken by
** another process, so once /proc shows parent as its parent (read while a
** pidfd pins it) the pid is that child. SIGTERM to it and to the process
** group it leads, up to grace_ms for it to end, then it is stopped, every
** process below it, its group and itself get SIGKILL, and up to grace_ms
** more for it to end. Its parent reaps it. Returns 0 when it has ended (also
** when it had ended already, or when pid is no longer a child of parent:
** parent has reaped its child then), -1 when it is still running at the end,
** or when it cannot be told whether the pid is that child (pid <= 1, parent
** <= 0, no /proc).
*/
int os_EndChildOf(pid_t pid, pid_t parent, int grace_ms);

#endif /* OS_RUN_AS_H */
