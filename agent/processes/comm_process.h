/*
** The communication process tolvexc: the agent's face to the consoles,
** started by the work process with the pipe's other end.
*/
#ifndef COMM_PROCESS_H
#define COMM_PROCESS_H

#include "agent_context.h"

/*
** Entry of tolvexc: takes the pipe and reads the work process id (up to 30
** seconds), starts the stop watcher and runs the body. Returns the body's
** result, or -1 when the pipe cannot be taken or read or the watcher cannot
** be started.
*/
int CommProcessMain(int argc, char **argv);

/*
** Start-up, main loop and teardown. A failed start-up sends QUIT to the work
** process, prints the error stack and returns -1; otherwise the loop runs
** until the stop flag is set and 0 is returned.
*/
int CommBody(KsRuntime *rt, AgentContext *ctx, int argc, char **argv);

#endif
