/*
** The stop control: SIGTERM and SIGINT taken on a dedicated sigwait thread.
*/
#ifndef OS_STOP_SIGNALS_H
#define OS_STOP_SIGNALS_H

/*
** Blocks SIGTERM, SIGINT and SIGPIPE in the calling thread (and so in every
** thread it creates later). Call before starting any thread. Returns 0 or -1.
*/
int os_BlockStopSignals(void);

/*
** Starts a detached thread that waits for SIGTERM or SIGINT and calls
** handler(arg, signo) for each one. Returns 0, or -1 when the thread cannot be
** started.
*/
int os_StartStopSignalThread(void (*handler)(void *arg, int signo), void *arg);

#endif
