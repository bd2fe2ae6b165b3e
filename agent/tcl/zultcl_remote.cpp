/*
** zultcl_remote.cpp - the commands of job interpreters that talk to an agent
** over the process's connection cache: zuljobstat, zulreportevent,
** zulgetfile, zulinfo and zulpkginfo. The cache carries whatever identity
** the process proves (a job process: the proof of its run). Every list they
** return is built as a Tcl list.
*/
#include "agent_context.h"
#include "agent_trace.h"
#include "conn_cache.h"
#include "report_queues.h"
#include "report_records.h"
#include "rpc_stubs.h"
#include "zultcl_define.h"
#include "zultcl_internal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const uint32_t kIntermediateStatus = 16;

void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

AgentContext* Ctx(ClientData cd) { return static_cast<AgentContext*>(cd); }

/* A locked "GNS" connection to the agent's listener of role (QTAU_ROLE_) at address, or
** null after tracing. */
NsConnection* Connect(AgentContext* ctx, const char* fn, const std::string& address,
                      uint32_t role = QTAU_ROLE_COMMAND) {
  NsConnection* conn = nullptr;
  if (!ctx->connection_cache || !ctx->rpc || address.empty() ||
      qtacgrc_GetRoleConnection(ctx->connection_cache, "GNS", role, address.c_str(), address.size(),
                                &conn) != QTAC_OK ||
      !conn) {
    qtaxtrc_Trace(ctx, fn, 2, "Child process failed to get connection.\n");
    return nullptr;
  }
  return conn;
}

/* The end of a call: release the connection after success, drop it after a
** failure so that no slot stays locked. The cache traces its own failures;
** the call's result is what the script sees. */
void Finish(AgentContext* ctx, NsConnection* conn, int rc) {
  if (rc == 0) static_cast<void>(qtacrcon_ReleaseConnection(ctx->connection_cache, conn));
  else static_cast<void>(qtacicon_InvalidateConnection(ctx->connection_cache, conn));
}

/* The address record as a Tcl list: count, the {service home sid} triples,
** the listen address and, when there is one, the spawn address. */
Tcl_Obj* DescribeAddresses(uint32_t count, const AddressDatabase* dbs, const char* listen,
                           const char* spawn) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(count));
  Tcl_Obj* entries = Tcl_NewListObj(0, nullptr);
  for (uint32_t i = 0; i < count; i++) {
    Tcl_Obj* e[3] = {Tcl_NewStringObj(dbs[i].service ? dbs[i].service : "", -1),
                     Tcl_NewStringObj(dbs[i].home ? dbs[i].home : "", -1),
                     Tcl_NewStringObj(dbs[i].sid_service ? dbs[i].sid_service : "", -1)};
    Tcl_ListObjAppendElement(nullptr, entries, Tcl_NewListObj(3, e));
  }
  Tcl_ListObjAppendElement(nullptr, list, entries);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(listen ? listen : "", -1));
  if (spawn && *spawn) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(spawn, -1));
  return list;
}

/*
** A status the agent refused because its owner's status queue holds its
** limit: the run goes on. The first refusal of the process says so in the
** run's output (its standard error); every refusal gives the reason as the
** command's result.
*/
int RefusedAsFull(Tcl_Interp* interp, const char* command) {
  static bool told = false;
  const std::string why =
      "status not sent: the status queue of the job's owner holds its limit of statuses "
      "(MaxJobStat); "
      "while it is full, every further status of this run is refused";
  if (!told) {
    told = true;
    std::string line = std::string(command) + ": " + why + "\n";
    if (write(2, line.data(), line.size()) < 0) { /* the output is best effort */
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(why.data(), static_cast<int>(why.size())));
  return TCL_OK;
}

}  // namespace

int Zultcl_JobstatCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  static const char kFn[] = "Zultcl_JobStat";
  if (argc != 3) {
    Append(interp, std::string(argv[0]) + " : address [NLS-MSG | status-text]");
    return TCL_ERROR;
  }
  AgentContext* ctx = Ctx(cd);
  std::string object = Zultcl_GetMsg(interp, "zulobject");
  std::string text = argv[2];
  const char* args = Tcl_GetVar(interp, "argc", 0);
  const char* argv_text = Tcl_GetVar(interp, "argv", 0);
  std::string args_copy = argv_text ? argv_text : "";
  JobStatus status{};
  status.job_id = static_cast<uint32_t>(std::strtoul(Zultcl_GetMsg(interp, "jobid").c_str(), nullptr, 10));
  status.status = kIntermediateStatus;
  /* Its own time: a listener tells statuses apart by every field, the time among them. */
  status.time = qtaesnow_ReportTime(ctx);
  status.object = object.data();
  status.error_text = text.data();
  status.argc = static_cast<uint16_t>(args ? std::atoi(args) : 0);
  status.args = args_copy.data();
  NsConnection* conn = Connect(ctx, kFn, argv[1]);
  if (conn) {
    ConnectionBinding bind{"GNS", conn, 1, 0, 0};
    int rc = qtarcrj_ReportJob(ctx->rpc, &bind, &status);
    Finish(ctx, conn, rc == RJ_REPLY_QUEUE_FULL ? 0 : rc);
    if (rc == 0) return TCL_OK;
    if (rc == RJ_REPLY_QUEUE_FULL) return RefusedAsFull(interp, argv[0]);
    qtaxtrc_Trace(ctx, kFn, 2, "Child process failed to send ReportJob RPC to parent.\n");
  }
  Append(interp, std::string(argv[0]) + " : Failed to send intermediate status");
  return TCL_ERROR;
}

int Zultcl_ReportEventCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  static const char kFn[] = "Zultcl_ReportEvent";
  if (argc != 5 && argc != 6) {
    Append(interp, std::string(argv[0]) + " eventName object severity message [results]");
    return TCL_ERROR;
  }
  AgentContext* ctx = Ctx(cd);
  /* A malformed name is the script's mistake: a Tcl error, never the end
  ** of the process. */
  ScriptName parts;
  if (Zultcl_CheckScriptName(argv[1], &parts, nullptr) != 0) {
    Append(interp, "Invalid event name.");
    return TCL_ERROR;
  }
  std::string name = argv[1], object = argv[2], message = argv[4], results;
  EventOccurrence occ{};
  occ.event_name = name.data();
  occ.object = object.data();
  occ.severity = static_cast<uint8_t>(std::atoi(argv[3]));
  occ.message = message.data();
  if (argc == 6) {
    int count = 0;
    Tcl_Obj* list = Tcl_NewStringObj(argv[5], -1);
    Tcl_IncrRefCount(list);
    int ok = Tcl_ListObjLength(interp, list, &count);
    Tcl_DecrRefCount(list);
    if (ok != TCL_OK) return TCL_ERROR;
    results = argv[5];
    occ.result_count = static_cast<uint16_t>(count);
    occ.results = results.data();
  }
  std::string own;
  if (ctx->connection_cache && ctx->connection_cache->local)
    own.assign(ctx->connection_cache->local, ctx->connection_cache->local_len);
  NsConnection* conn = Connect(ctx, kFn, own);
  if (conn) {
    ConnectionBinding bind{"GNS", conn, 1, 0, 0};
    int rc = qtarcre_ReportEvent(ctx->rpc, &bind, "", &occ);
    Finish(ctx, conn, rc);
    if (rc == 0) return TCL_OK;
    qtaxtrc_Trace(ctx, kFn, 2, "Child process failed to send ReportEvent RPC to parent.\n");
  }
  Append(interp, std::string(argv[0]) + " : Failed to send unsolicited event");
  return TCL_ERROR;
}

int Zultcl_GetFileCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  static const char kFn[] = "Zultcl_GetFile";
  bool binary = argc == 5 && (std::strstr(argv[4], "bin") || std::strstr(argv[4], "BIN"));
  if (argc != 4 && !binary) {
    Append(interp, std::string("wrong usage ") + argv[0] +
                       " :  destination_address remote_file local_file ?bin?");
    return TCL_ERROR;
  }
  AgentContext* ctx = Ctx(cd);
  Zultcl_SetMsg(interp, "rc", "0");
  NsConnection* conn = Connect(ctx, kFn, argv[1], QTAU_ROLE_FILE);
  if (!conn) {
    Zultcl_SetMsg(interp, "rc", "-1");
    Zultcl_SetMsg(interp, "errortxt", "getfile failed to get connection");
  } else {
    ConnectionBinding bind{"GNS", conn, 1, 0, 0};
    int rc = qtarcgf_GetFile(ctx->rpc, &bind, argv[2], argv[3], binary ? 1 : 0);
    /* A transfer connection is not kept for later calls. */
    static_cast<void>(qtacicon_InvalidateConnection(ctx->connection_cache, conn));
    if (rc == 0) return TCL_OK;
    qtaxtrc_Trace(ctx, kFn, 2, "Child process failed in GetFile RPC\n");
  }
  Append(interp, std::string(argv[0]) + " : Failed to get file " + argv[2] + " from " + argv[1]);
  return TCL_ERROR;
}

int Zultcl_InfoCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  static const char kFn[] = "Zultcl_Info";
  if (argc >= 3) {
    Append(interp, std::string("wrong # of arguments ") + argv[0] + " :  ?destination_address?");
    return TCL_ERROR;
  }
  AgentContext* ctx = Ctx(cd);
  if (argc == 1) {
    const AddressRecord* a = ctx->addresses;
    Tcl_SetObjResult(interp, a ? DescribeAddresses(a->database_count, a->databases, a->address,
                                                   a->spawn_address)
                               : DescribeAddresses(0, nullptr, "", nullptr));
    return TCL_OK;
  }
  Zultcl_SetMsg(interp, "rc", "0");
  NsConnection* conn = Connect(ctx, kFn, argv[1]);
  if (!conn) {
    Zultcl_SetMsg(interp, "rc", "-1");
  } else {
    ConnectionBinding bind{"GNS", conn, 1, 0, 0};
    AgentInfoReply info{};
    int rc = qtarcai_GetAgentInfo(ctx->rpc, &bind, &info);
    Finish(ctx, conn, rc);
    if (rc == 0) {
      Tcl_SetObjResult(interp, DescribeAddresses(info.database_count, info.databases,
                                                 info.listen_address, info.spawn_address));
      qtarcafr_FreeAgentInfo(&info);
      return TCL_OK;
    }
    qtaxtrc_Trace(ctx, kFn, 2, "Child process failed to send Get Agent Info RPC\n");
  }
  Append(interp, std::string(argv[0]) + " : Failed to retrieve agent info from " + argv[1]);
  return TCL_ERROR;
}

int Zultcl_PkgInfoCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  static const char kFn[] = "Zultcl_PkgInfo";
  if (argc != 3) {
    Append(interp, std::string("wrong # of arguments ") + argv[0] + " :  destination_address pkgname");
    return TCL_ERROR;
  }
  AgentContext* ctx = Ctx(cd);
  Zultcl_SetMsg(interp, "rc", "0");
  NsConnection* conn = Connect(ctx, kFn, argv[1]);
  std::string remote_error;
  if (!conn) {
    Zultcl_SetMsg(interp, "rc", "-1");
  } else {
    ConnectionBinding bind{"GNS", conn, 1, 0, 0};
    char* text = nullptr;
    int rc = qtarcpi_GetPackageInfo(ctx->rpc, &bind, argv[2], &text);
    Finish(ctx, conn, rc);
    if (rc == 0) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj(text ? text : "", -1));
      std::free(text);
      return TCL_OK;
    }
    if (text) remote_error = text;
    std::free(text);
    qtaxtrc_Trace(ctx, kFn, 2, "Child process failed to send Get Package Info RPC\n");
  }
  Append(interp, std::string(argv[0]) + " : Failed to retrieve pkginfo info from " + argv[1]);
  if (!remote_error.empty())
    Append(interp, std::string("\n") + argv[0] + " :  with remote TCL error : " + remote_error);
  return TCL_ERROR;
}
