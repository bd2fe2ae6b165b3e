/*
** The agent's remote procedures as they travel: the interface, the
** procedure numbers and the descriptors, and the one list of procedures
** every other place is made from.
**
** A descriptor is the call header a client begins a call with and the one
** the server compares an incoming call against: interface identifier
** QTAX_RPC_INTERFACE, version, procedure number, flags 0x0080, call class
** and mode. Both the server's table (rpc_table.h) and the client stubs use
** the same constant descriptors.
*/
#ifndef AGENT_WIRE_RPC_PROCEDURES_H
#define AGENT_WIRE_RPC_PROCEDURES_H

#include <stdint.h>

#include "wcrnt.h"

#define QTAX_RPC_INTERFACE "D2D9F95C82BF-05ED-E000-7230083159B0"
#define QTAX_RPC_KIND "GNS"

/*
** The procedures in the order of the server's table, one row each:
**
**   X(Name, CONSTANT, number, version, class, mode, handler, access, notice, command)
**
**   Name      the descriptor is qtaxrd_Name;
**   CONSTANT  the procedure number's constant is RPC_CONSTANT;
**   number    what travels in the call header: never changes, never reused;
**   version, class, mode
**             the call header's, compared with every incoming call (mode 2
**             is a stream, as GetFile's reply);
**   handler   the server's handler (agent/rpc), declared from this list;
**   access    who may call it: CONSOLE, JOB (the job process of the job
**             concerned) or ANYONE (rpc_table.h, RPCA_...);
**   notice    the pipe notice the communication process sends the work
**             process after the procedure changed the jobs or the event
**             registrations (agent/rpc/rpc_poll.cpp), or NONE;
**   command   the zulconsole command that calls it,
**             RPC_COMMAND(name, "arguments") (a "\n" in the arguments begins
**             an indented continuation line of the usage), or RPC_NO_COMMAND.
**
** Each user of the list defines the expander it needs; a column a user
** leaves out is never expanded there.
*/
// clang-format off
#define RPC_PROCEDURE_LIST(X)                                                                             \
  X(ScheduleJob, SCHEDULEJOB, 101, 2, 1, 1, qtaxhsj_ScheduleJob, CONSOLE, ADD_JOB,                         \
    RPC_COMMAND(schedulejob,                                                                              \
                "--user ACCOUNT --password-file FILE --owner NAME --schedule TEXT\n"                      \
                "(--inline SCRIPT | --inline-file FILE | --script NAME) [--flags N] [--arg VALUE ...]\n"  \
                "[--input PATH ...] [--input-text TEXT ...] [--object NAME] [--owner-word N]\n"           \
                "[--output-limit N] [--disabled] [--held]"))                                              \
  X(ModifyJob, MODIFYJOB, 102, 1, 1, 1, qtaxhmj_ModifyJob, CONSOLE, MODIFY_JOB,                           \
    RPC_COMMAND(modifyjob, "JOBID SCHEDULE [--disabled]"))                                                \
  X(ShowSchedule, SHOWSCHEDULE, 103, 1, 0, 1, qtaxhss_ShowSchedule, CONSOLE, NONE,                        \
    RPC_COMMAND(showschedule, ""))                                                                        \
  X(CancelJob, CANCELJOB, 104, 1, 1, 1, qtaxhcj_CancelJob, CONSOLE, DELETE_JOB,                           \
    RPC_COMMAND(canceljob, "JOBID [--interrupt]"))                                                        \
  X(ReportJob, REPORTJOB, 105, 1, 1, 1, qtaxhrj_ReportJob, JOB, NONE, RPC_NO_COMMAND)                     \
  X(RegisterEvent, REGISTEREVENT, 200, 1, 2, 1, qtaxhre_RegisterEvent, CONSOLE, ADD_EVENT,                \
    RPC_COMMAND(registerevent,                                                                            \
                "--owner NAME --event NAME --object SERVICE --interval SECONDS\n"                         \
                "[--fixit-job ID] [--flags N] [--owner-word N] [--arg VALUE ...]"))                       \
  X(ModifyRegistration, MODIFYREGISTRATION, 202, 1, 2, 1, qtaxhmr_ModifyRegistration, CONSOLE, NONE,      \
    RPC_COMMAND(modifyevent, "ID [--owner-word N]"))                                                      \
  X(CancelRegistration, CANCELREGISTRATION, 201, 1, 2, 1, qtaxhcr_CancelRegistration, CONSOLE,            \
    DELETE_EVENT, RPC_COMMAND(cancelevent, "ID"))                                                         \
  X(ShowEventReg, SHOWEVENTREG, 204, 1, 0, 1, qtaxhse_ShowEventReg, CONSOLE, NONE,                        \
    RPC_COMMAND(showevents, ""))                                                                          \
  X(ReportEvent, REPORTEVENT, 205, 1, 2, 1, qtaxhrv_ReportEvent, JOB, NONE, RPC_NO_COMMAND)               \
  X(SetUser, SETUSER, 301, 2, 2, 1, qtaxhsu_SetUser, CONSOLE, NONE,                                       \
    RPC_COMMAND(setuser, "NAME ADDRESS [--protocol P] [--language L] [--max-jobstat N] [--max-evtrpt N]")) \
  X(GetFile, GETFILE, 304, 1, 1, 2, qtaxhgf_GetFile, CONSOLE, NONE,                                       \
    RPC_COMMAND(getfile, "REMOTE LOCAL [--binary]"))                                                      \
  X(PutFile, PUTFILE, 305, 1, 2, 1, qtaxhpf_PutFile, CONSOLE, NONE,                                       \
    RPC_COMMAND(putfile, "LOCAL REMOTE [--binary]"))                                                      \
  X(GetPackageInfo, GETPACKAGEINFO, 307, 1, 2, 1, qtaxhpi_GetPackageInfo, CONSOLE, NONE,                  \
    RPC_COMMAND(getpackageinfo, "[NAME]"))                                                                \
  X(GetAgentInfo, GETAGENTINFO, 308, 1, 0, 1, qtaxhai_GetAgentInfo, CONSOLE, NONE,                        \
    RPC_COMMAND(getagentinfo, ""))

/* Expanders of the list into the constants and the descriptors' declarations. */
#define RPC_PROCEDURE_CONSTANT(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) \
  RPC_##CONSTANT = number,
#define RPC_PROCEDURE_DESCRIPTOR(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) \
  extern const ncrshdr qtaxrd_##Name;
// clang-format on

/* Procedure numbers. */
enum { RPC_PROCEDURE_LIST(RPC_PROCEDURE_CONSTANT) };

typedef ncrshdr RpcDescriptor;

RPC_PROCEDURE_LIST(RPC_PROCEDURE_DESCRIPTOR)

#endif /* AGENT_WIRE_RPC_PROCEDURES_H */
