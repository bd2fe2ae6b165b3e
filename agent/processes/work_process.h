/*
** The work process: zulmaragent's body, run on the service shell's worker
** thread.
*/
#ifndef WORK_PROCESS_H
#define WORK_PROCESS_H

#include "agent_context.h"

/*
** Entry of the work process. Returns 0 or the body's result on a normal end,
** 1 when a child cannot be started or connected, -1 when the body failed.
** A bad queue-key option ends the whole process with its message.
*/
int WorkProcessMain(int argc, char **argv);

/*
** Start-up, main loop and teardown of the work process. Returns 0 after a
** normal end, -1 on a start-up failure (the error stack printed).
*/
int WorkBody(KsRuntime *rt, AgentContext *ctx, int argc, char **argv);

#endif
