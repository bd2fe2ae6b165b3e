/*
** The main loops of the work and communication processes and the agent's
** registration with the name server.
*/
#ifndef AGENT_LOOPS_H
#define AGENT_LOOPS_H

#include <stdint.h>

#include "agent_context.h"
#include "rpc_poll.h"

/* The communication loop trims the report queues once every this many rounds plus one
** (and at the latest once every this many seconds plus one). */
#define QTAX_TRIM_ROUNDS 1800

/* The communication loop's longest pause while a caller's hand-shake or part
** of a message waits (their time limits are kept by the polls). */
#define QTAX_COMM_PAUSE_MS 1000
/* Calls the communication process serves in a row before its other work of a pass (the
** pipe, the sub-agent, reports): under a crowd of consoles that work is not repeated per call. */
#define QTAX_CALLS_PER_PASS 8

/* Seconds the work process waits for QUIT once the stop event is set. */
#define QTAX_STOP_QUIT_WAIT 15

/*
** The work process's loop until QUIT arrives on the pipe: the job queue's
** cycle (reap ended job processes, start due jobs); once per poll period it
** polls the monitored databases, restarts an ended file-transfer process and
** supervises the communication process (PING, or a restart when it has gone
** or its PONGs stopped); the event monitor's pass; then it reads the pipe and
** acts on the notices. Between rounds it sleeps in one epoll set kept for the
** loop's life until the next timed work (the poll period, a job's due time,
** an event's interval, the sub-agent library's time-outs) or until the pipe
** has a notice, the stop event is set, the sub-agent's master sends or a job
** process ends: an idle process does not wake once a second. Once the stop
** event is set nothing is restarted any more, and the loop also ends when the
** communication process has gone without QUIT or QUIT has not come within
** QTAX_STOP_QUIT_WAIT seconds. Running job processes are killed before it
** returns. Returns 0.
*/
int qtaxwlp_WorkMainLoop(AgentContext *ctx);

/*
** The communication process's loop, while the stop flag is clear and the stop
** event is not set: a pause, then the sub-agent driver's turn, at most one
** remote procedure served (qtaxrp_RPCPoll), the schedules whose password
** checks have ended answered (schedule_checks.h), then the pipe is read and its
** notices answered, then one delivery pass over the outgoing report queues;
** once per poll period the monitored databases are polled, and in every
** 1801st round (at the latest 1801 seconds after the last) the report queues
** are trimmed to their users' limits. The pause sleeps in one epoll set kept
** for the loop's life until the next timed work (the poll period, the trim, a
** user's delivery retry, the sub-agent library's time-outs; at most a second
** while a caller's hand-shake or part of a message waits), and ends as soon
** as a console calls, a cached connection has data, the pipe has a notice,
** the stop event is set, the courier has finished a batch, a schedule's
** password check has ended or the sub-agent's master sends; there is none right after a served procedure or a delivered
** report, so that a busy console is not held to one call a pause. Sends QUIT
** when it ends. Returns 0.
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
