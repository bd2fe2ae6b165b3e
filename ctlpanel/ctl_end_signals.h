/*
** How the panel ends when it is told to by a signal: SIGTERM, SIGINT and
** SIGHUP end the application's event loop instead of the process, so the
** panel ends as when its window is closed and gives back what it owns on
** the way out (the agent it started as its child is stopped).
*/
#ifndef CTL_END_SIGNALS_H
#define CTL_END_SIGNALS_H

/*
** Makes SIGTERM, SIGINT and SIGHUP end the event loops that run
** (QCoreApplication::exit(0)); call it once, after the
** application is made. The handler only writes to a pipe the event loop
** watches, and children the panel starts get the signals' default actions
** back when they run their program. Returns true; false when the pipe or a
** handler cannot be set up (a signal without the handler ends the process
** as before).
*/
bool ctl_EndOnSignals();

#endif
