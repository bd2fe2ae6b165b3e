/*
** Child processes: started from an argument vector (never through a shell),
** kept in one process-wide child table, reaped without blocking (each child
** of the table by its own pid, so that other children of the process keep
** their status for their own waiter), waited for with a bound and killed with
** SIGTERM, a grace period and SIGKILL.
**
** A child starts with an empty signal mask and every signal at its default
** disposition, whatever the parent blocked or caught. Descriptors are passed
** only when named: everything the parent opens should be close-on-exec, and
** the named descriptors stay open in the child at the same numbers.
*/
#ifndef OS_CHILD_PROCESS_H
#define OS_CHILD_PROCESS_H

#include <stddef.h>
#include <sys/types.h>

/* What to start. */
typedef struct OsSpawnRequest {
  const char *path;            /* the program file */
  char *const *argv;           /* argument vector, argv[0] first, NULL-terminated */
  const char *const *set_env;  /* "NAME=value" entries replacing or adding to the
                                  parent's environment, NULL-terminated; may be NULL */
  const char *const *unset_env; /* names removed from the environment; may be NULL */
  const int *inherit_fds;      /* descriptors the child keeps at the same numbers */
  int inherit_count;
  /* When above 0, the descriptor the child gets as its standard error; 0: the parent's own. */
  int error_fd = 0;
} OsSpawnRequest;

/*
** Starts the program and enters it in the child table. Returns 0 and *pid,
** or the errno value of the failure (ENOENT when the program does not exist,
** E2BIG, ENOMEM, ...) with *pid set to 0.
*/
int os_ChildSpawn(const OsSpawnRequest *req, pid_t *pid);

/*
** Reaps every ended child of the table without blocking and records its exit
** status. Children not in the table are left alone. Returns the number of
** children reaped.
*/
int os_ChildReap(void);

/*
** State of a child of the table after reaping: 1 running, 0 ended (*status,
** when not NULL, gets the wait status), -1 when pid is not in the table.
*/
int os_ChildState(pid_t pid, int *status);

/*
** Waits up to timeout_ms milliseconds (-1: without limit) for a child of the
** table to end. Returns 1 when it has ended (*status as os_ChildState), 0 on
** time-out, -1 when pid is not in the table.
*/
int os_ChildWait(pid_t pid, int timeout_ms, int *status);

/*
** Ends a child of the table: SIGTERM, up to grace_ms milliseconds for it to
** end, then SIGKILL and a wait for its end. A pid of 0 or less, or one not in
** the table, is never signalled. Returns 0 when the child has ended, -1 when
** pid was not acted on.
*/
int os_ChildKill(pid_t pid, int grace_ms);

/* Removes a child from the table (an ended one; a running one stays unreaped
** until the next reap drops it). */
void os_ChildForget(pid_t pid);

/* Directory of the running program (from /proc/self/exe), without a trailing
** '/'. Returns 0, or -1 when it cannot be read or does not fit cap bytes. */
int os_ProgramDirectory(char *buf, size_t cap);

/* The absolute path by which the open file or directory fd is reached now
** (from /proc/self/fd): after a rename, its new place. Returns 0, or -1 when
** it cannot be read, does not fit cap bytes or the file has been removed. */
int os_DescriptorPath(int fd, char *buf, size_t cap);

#endif
