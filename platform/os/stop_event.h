/*
** The stop event of the agent's process family.
**
** The work process makes a pipe; every child inherits its read end (its number
** is passed in TOLVEX_STOP_FD). Setting the event closes the write end, so every
** watcher sees end-of-file for good, also when the parent dies without setting
** it. The event cannot be reset.
*/
#ifndef OS_STOP_EVENT_H
#define OS_STOP_EVENT_H

#define OS_STOP_FD_ENV "TOLVEX_STOP_FD"

typedef struct OsStopEvent {
  int read_fd;   /* watched end; inherited by children (-1 when absent) */
  int write_fd;  /* owner's end, close-on-exec (-1 once set, or in a child) */
} OsStopEvent;

/*
** Creates a new, unset stop event. Returns 0, or -1 with errno when the pipe
** cannot be made. The read end is left inheritable, the write end is not.
*/
int os_StopEventCreate(OsStopEvent *ev);

/*
** Takes the stop event inherited from the parent: the descriptor named by
** TOLVEX_STOP_FD. Returns 0, or -1 when the variable is absent or does not
** name an open descriptor. The descriptor is made close-on-exec.
*/
int os_StopEventInherit(OsStopEvent *ev);

/* Sets the event (closes the write end). Safe to call more than once and
** from a signal-handling thread. */
void os_StopEventSet(OsStopEvent *ev);

/*
** Waits up to timeout_ms milliseconds (-1: without limit) for the event.
** Returns 1 when it is set, 0 on time-out.
*/
int os_StopEventWait(const OsStopEvent *ev, int timeout_ms);

/* Closes both ends without setting anything in other processes' view beyond
** what closing the write end implies. */
void os_StopEventClose(OsStopEvent *ev);

#endif
