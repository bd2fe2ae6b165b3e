/*
** Operating-system helpers of the software-management library: the local
** time zone's offset, the platform's name, threads, ending a process, taking
** an account's identity on the calling thread, and the path of a database
** instance's initialisation file.
*/
#ifndef SWMNGR_SWASD_OS_H
#define SWMNGR_SWASD_OS_H

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>
#include <time.h>

/* Results of these helpers. */
enum SwasdResult : int {
  SWASD_OK = 0,
  SWASD_EBADSID = 13,   /* the instance name is empty or not a plain name */
  SWASD_ENOHOME = 15,   /* the home setting is not set */
  SWASD_ETOOLONG = 21,  /* the path does not fit the destination */
  SWASD_EKILL = 25,     /* the process could not be ended */
};

/* Size of the destination of swasdInitFilePath. */
enum { SWASD_PATH_MAX = 1024 };

/*
** The local time zone's bias in seconds, as the number to add to local time
** to get universal time (New York in summer: 14400; Berlin in winter:
** -3600), daylight saving included when it is in effect at t.
*/
long swasdTimeZoneOffsetAt(time_t t);

/* The same for the present moment. */
long swasdTimeZoneOffset(void);

/* The platform's name, "Linux". */
const char *swasdPlatformName(void);

/* A thread started by swasdStartThread: started is 0 when it could not be. */
typedef void *(*SwasdThreadRoutine)(void *parameter);
struct SwasdThread {
  pthread_t id;
  int started;
};

/*
** Starts routine(parameter) on a new thread with default attributes (the
** second argument is not used). The caller joins or detaches the thread.
*/
SwasdThread swasdStartThread(SwasdThreadRoutine routine, void *unused, void *parameter);

/* Ends the calling thread with the result 0. */
[[noreturn]] void swasdExitThread(void);

/*
** Ends process pid at once (SIGKILL); the exit code cannot be chosen for
** another process here and is not used. Returns SWASD_OK, or SWASD_EKILL
** when the process cannot be signalled or pid is not a single process (0 or
** negative would name a process group or every process).
*/
int swasdKillProcess(pid_t pid, int exit_code);

/*
** Checks the account's password through PAM (the agent's service) and, when
** it is accepted, gives the calling thread the account's file-access
** identity (swasdRevertAccount puts it back). Returns 1 on success, 0 when
** the name, the password, the account or the identity change is refused.
** Only a process running as root can take another account's identity.
*/
int swasdImpersonateAccount(const char *account, const char *password);

/* Gives the calling thread back the process's own identity. Returns 1 on success, 0 otherwise. */
int swasdRevertAccount(void);

/*
** Writes the initialisation file of instance sid into dest
** (SWASD_PATH_MAX bytes): $ZULMAR_HOME/database/init<sid>.zul. The second
** argument is not used. Returns SWASD_OK; SWASD_ENOHOME when the home is not
** set; SWASD_ETOOLONG when the path does not fit; SWASD_EBADSID when sid is
** empty or holds anything but letters, digits, '_', '$' and '#' (it becomes
** part of a path). dest holds "" on failure.
*/
int swasdInitFilePath(const char *sid, void *unused, char *dest);

#endif /* SWMNGR_SWASD_OS_H */
