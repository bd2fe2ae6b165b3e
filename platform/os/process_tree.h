/*
** The processes below a process: its children, theirs, and so on, as /proc
** shows them now. A process that makes itself a child subreaper
** (PR_SET_CHILD_SUBREAPER) keeps the orphans of its tree (a daemon that forked
** twice and left its session) as its own children, so its tree holds every
** process it started that is still running.
*/
#ifndef OS_PROCESS_TREE_H
#define OS_PROCESS_TREE_H

#include <stddef.h>
#include <sys/types.h>

/*
** Fills ids (up to size) with the live processes below root, root itself not
** among them; processes that have ended but are not yet reaped are left out.
** Returns how many there are (which can be more than size), or -1 when /proc
** cannot be read.
*/
int os_ProcessDescendants(pid_t root, pid_t *ids, size_t size);

/*
** Sends sig to every live process below root. Returns how many were
** signalled, or -1 when /proc cannot be read.
*/
int os_SignalDescendants(pid_t root, int sig);

/*
** Ends every process below root: SIGTERM to each, up to grace_ms for them to
** go, then SIGKILL to what is left (and to whatever they start meanwhile)
** until none is left or another grace_ms has passed. With reap set the
** caller is root and reaps its ended children meanwhile (it must be the one
** that waits for them). Returns how many are still running at the end
** (0: the tree is empty), or -1 when /proc cannot be read.
*/
int os_EndDescendants(pid_t root, int grace_ms, int reap);

/*
** Names the process that holds a listening socket: a TCP socket listening on
** tcp_port (any local address; 0 for none), or a Unix socket whose path ends
** in "/" unix_name (NULL for none), as "process PID (NAME) of account
** ACCOUNT" in out (up to size bytes). Only processes whose descriptors this
** process may read are found (all of them for root). Returns 1 with out
** filled, or 0 when no holder can be told (out is then "").
*/
int os_SocketHolder(int tcp_port, const char *unix_name, char *out, size_t size);

#endif /* OS_PROCESS_TREE_H */
