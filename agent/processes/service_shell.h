/*
** The service shell of zulmaragent: runs the work process on a worker thread,
** takes the stop control (SIGTERM, SIGINT) and reports the service's state to
** the service manager.
*/
#ifndef SERVICE_SHELL_H
#define SERVICE_SHELL_H

#include "stop_event.h"

#define SERVICE_NAME "ZulmarAgent"

/* Service states. */
enum {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_PAUSED = 7,
};

/* Control codes. */
enum { SERVICE_CONTROL_STOP = 1, SERVICE_CONTROL_PAUSE = 2, SERVICE_CONTROL_CONTINUE = 3,
       SERVICE_CONTROL_INTERROGATE = 4 };

/*
** Runs the service: reports start-pending, makes the stop event, starts the
** worker thread, reports running, waits for the stop event and the worker,
** reports stopped. Returns the process exit status: 0 after a stop control
** or a normal end of the work process, non-zero when start-up failed.
*/
int ServiceMain(int argc, char **argv);

/* Handles one control code as the stop-signal thread delivers it. */
void ServiceCtrlHandler(int control);

/*
** Reports a state to the service manager. Returns nonzero on success; a failed
** report is recorded with ReportServiceError("SetServiceStatus").
*/
int ReportServiceStatus(int state, int exit_code, int check_point, int wait_hint);

/* Logs an error entry under the service name and sets the stop event. */
void ReportServiceError(const char *text);

/* The stop event of the process family (valid once ServiceMain made it). */
OsStopEvent *ServiceStopEvent(void);

/* The state last reported. */
int ServiceCurrentState(void);

#endif
