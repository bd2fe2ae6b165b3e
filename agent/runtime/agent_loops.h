/*
** The main loops of the work and communication processes and the agent's
** registration with the name server.
*/
#ifndef AGENT_LOOPS_H
#define AGENT_LOOPS_H

#include <stdint.h>

#include "agent_context.h"
#include "rpc_poll.h"

/* The communication loop trims the report queues once every this many rounds plus one. */
#define QTAX_TRIM_ROUNDS 1800

/* The communication loop's pace when idle: one pass a second. */
#define QTAX_COMM_PAUSE_MS 1000

/* Seconds the work process waits for QUIT once the stop event is set. */
#define QTAX_STOP_QUIT_WAIT 15

/*
** The work process's loop, once a second until QUIT arrives on the pipe: the
** job queue's cycle (reap ended job processes, start due jobs); once per poll
** period it polls the monitored databases, restarts an ended
** file-transfer process and supervises
** the communication process (PING, or a restart when it has gone or its
** PONGs stopped); then it reads the pipe and acts on the notices. Once the
** stop event is set nothing is restarted any more, and the loop also ends
** when the communication process has gone without QUIT or QUIT has not come
** within QTAX_STOP_QUIT_WAIT seconds. Running job processes are killed before
** it returns. Returns 0.
*/
int qtaxwlp_WorkMainLoop(AgentContext *ctx);

/*
** The communication process's loop, while the stop flag is clear: a pause
** that ends one second after the previous one began, or as soon as a console
** calls, a cached connection has data or the pipe has a notice (none right
** after a served procedure, so that a busy console is not held to one call
** a second), then the sub-agent driver's turn, at
** most one remote procedure served (qtaxrp_RPCPoll), the schedules whose
** password checks have ended answered (schedule_checks.h), then the pipe is read
** and its
** notices answered, then one delivery pass over the outgoing report queues;
** once per poll period the monitored databases are polled, and in every
** 1801st round the report queues are trimmed to their users' limits. Sends
** QUIT when it ends. Returns 0.
*/
int qtaxclp_CommMainLoop(AgentContext *ctx);

/*
** Registers the agent with the name server: writes the command file
** names.reg in the agent directory with the line
** "reg ZULMAR_AGENT_<host> -h<host> -tZULMAR_AGENT -d<address>" and starts the
** name-server control utility zdirctl (beside the running program) on it,
** without a shell. Returns 0, or 1 without a host name, 2 when the address is
** missing or holds a line break, 3 when the command file cannot be written,
** 4 when the program directory is unknown, 5 when the utility cannot be
** started; every failure is traced and logged.
*/
int qtaxreg_RegisterWithNames(AgentContext *ctx, const char *address);

#endif /* AGENT_LOOPS_H */
