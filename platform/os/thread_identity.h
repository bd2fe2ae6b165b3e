/*
** The file-access identity of the calling thread.
**
** Linux checks file access against a thread's file-system user and group ids
** and its supplementary groups. These are per thread in the kernel; the C
** library's setgroups changes every thread of the process, so the groups are
** set here with the system call itself. Only a thread with the capability to
** change ids (root) can take another account's identity.
*/
#ifndef OS_THREAD_IDENTITY_H
#define OS_THREAD_IDENTITY_H

#include <sys/types.h>

/*
** Gives the calling thread the file-access identity of an account: its
** supplementary groups (as initgroups would read them for name and gid),
** then gid and uid as file-system ids. Verified by reading the ids back.
** Returns 0, or an errno value with the thread's identity put back as the
** process's own.
*/
int os_ThreadTakeIdentity(const char *name, uid_t uid, gid_t gid);

/*
** Puts the calling thread's file-access identity back to the process's own
** effective ids and supplementary groups. Returns 0 or an errno value.
*/
int os_ThreadDropIdentity(void);

#endif /* OS_THREAD_IDENTITY_H */
