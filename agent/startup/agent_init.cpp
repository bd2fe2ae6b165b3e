/*
** Start-up of the agent programs: the network support library, the language
** record, the queue key and cipher, the sub-agent service with the parameter
** file, the poll period and the agent's own addresses; and the teardown.
*/
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "agent_startup.h"
#include "agent_trace.h"
#include "event_monitor.h"
#include "event_registry.h"
#include "interp_create.h"
#include "interp_mibnames.h"
#include "job_schedule.h"
#include "mib_cache.h"
#include "monitored_db.h"
#include "package_info.h"
#include "rpc_table.h"
#include "queue_cipher.h"
#include "service_notify.h"
#include "subagent_service.h"
#include "wlnt.h"
#include "zultcl_state.h"

namespace {

/*
** The words after the program name without the queue-key options: the
** network library and the parameter readers take the rest as name=value
** parameters, and the key must never reach a parameter table or a trace.
** Kept for the life of the process because the sub-agent service refers to it.
*/
std::vector<char *> g_param_words;

void collect_param_words(int argc, char **argv) {
  g_param_words.clear();
  for (int i = 1; i < argc; i++)
    if (!sqtaipwo_IsPasswordOption(argv[i])) g_param_words.push_back(argv[i]);
  g_param_words.push_back(nullptr);
}

int param_word_count() { return static_cast<int>(g_param_words.size()) - 1; }

/*
** The visible services with their SNMP indexes; the monitored databases
** refer to its pairs, so it lives until the databases are freed.
*/
void *g_service_listing = nullptr;

/*
** Loads the monitored databases and logs every one on. A refused logon ends
** the agent's start, but in a communication process the work process started
** again it leaves that database down for the poll: the agent is running, and
** a password or file changed since must not end it. Returns 0, or -1 with
** the error on the stack.
*/
int init_databases(AgentContext *ctx) {
  if (qtamdblst_LoadDatabaseList(ctx->nl, ctx->subagent, ctx, &g_service_listing) < 0) return -1;
  const bool restarted = ctx->pipe && ctx->pipe->comm_started && ctx->pipe->comm_pid == getpid();
  if (qtamdbcon_ConnectAll(ctx->nl, ctx, restarted ? 1 : 0) < 0) return -1;
  /* The MIB value cache follows the databases it holds cells for. */
  if (qtamcini_InitMibCache(ctx->subagent, ctx) != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MEMORY, QTAX_COMPONENT_AGENT);
    return -1;
  }
  return 0;
}

/* How each program's start-up differs. */
struct InitVariant {
  const char *component;     /* component name given to the libraries */
  const char *error_text;    /* text recorded with codes 1 and 7 */
  bool event_log;            /* a failed library set-up goes to syslog */
  bool nls;                  /* the language record is made here */
  bool check_subagent;       /* a failed or inactive sub-agent service counts */
  bool poll_period;          /* the poll period is read */
};

const InitVariant kAgentVariant = {QTAX_COMPONENT_AGENT, "tolvex", true, true, true, true};
const InitVariant kFileVariant = {QTAX_COMPONENT_FILE, "tolvexf", false, true, false, false};
const InitVariant kJobVariant = {QTAX_COMPONENT_JOB, "tolvex", false, false, true, true};

/*
** Steps shared by every program. Returns 0, -1 on failure, 1 when the cipher
** cannot be created, -2 when the network support library could not be set up
** (the caller decides what that does to the process).
*/
int init_common(KsRuntime *rt, AgentContext *ctx, int argc, char **argv, int *subagent_active,
                const InitVariant &v) {
  if (subagent_active) *subagent_active = 0;
  ctx->runtime = rt;
  ctx->environment = rt;
  ctx->date_context = new (std::nothrow) KsDateContext;
  if (!ctx->date_context) return -1;
  ksdtcre(ctx->date_context, rt ? &rt->language : nullptr);

  collect_param_words(argc, argv);
  int quiet = ctx->pipe ? ctx->pipe->quiet : 0;
  char errtext[NLSTD_ERRBUF] = "";
  int rc = qtaxnli_InitNl(&ctx->nl, param_word_count(), g_param_words.data(), v.component, quiet,
                          errtext);
  if (rc != 0) {
    if (v.event_log) os_EventLogError(v.component, errtext);
    std::fprintf(stderr, "%s\n", errtext);
    return -2;
  }

  if (v.nls && qtanini_InitializeNls(ctx) != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MEMORY, v.error_text);
    return -1;
  }

  ctx->cipher_ready = 1;
  sqtaipwo_ParsePasswordOptions(argc, argv, ctx);
  if (qtadcre_CreateCipher(&ctx->cipher, ctx->queue_key) != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MEMORY, v.error_text);
    return 1;
  }

  int active = 0;
  ctx->subagent = sqtsxcrt_CreateService(ctx->nl, v.component, param_word_count(),
                                         g_param_words.data(), &active);
  if (subagent_active) *subagent_active = active;
  if (v.check_subagent) {
    if (!ctx->subagent) {
      qtaxerr_Record(ctx, QTAX_ERR_SUBAGENT, v.error_text);
      nlerclr(&ctx->nl->errstk);
      return -1;
    }
    if (!active) {
      qtaxerr_Record(ctx, QTAX_ERR_SUBAGENT, v.error_text);
      nlerpestk(ctx->nl);
      nlerclr(&ctx->nl->errstk);
    }
  }

  /* The agent directory under network/: "agent", or "agent/<snmp.agentname>". */
  const char *name = nullptr;
  int len = sqtsxgps_GetParamString(ctx->subagent, "snmp.agentname", 0, &name);
  if (len == SQTSX_NOPARAMS) {
    /* The parameter file is unusable: nothing else can be configured. */
    qtaxerr_Record(ctx, QTAX_ERR_SUBAGENT, v.error_text);
    return -1;
  }
  std::string dir = "agent";
  if (len > 0 && name) {
    std::string agent(name, static_cast<size_t>(len));
    if (agent.find('/') != std::string::npos || agent == "." || agent == "..") {
      qtaxtrc_Trace(ctx, "AgentInit", 2, "snmp.agentname must be a plain name: %s",
                    agent.c_str());
      qtaxerr_Record(ctx, QTAX_ERR_SUBAGENT, v.error_text);
      return -1;
    }
    dir += "/" + agent;
  }
  ctx->agent_dir = static_cast<char *>(sqtamem_Alloc(dir.size() + 1));
  if (!ctx->agent_dir) return -1;
  std::memcpy(ctx->agent_dir, dir.c_str(), dir.size() + 1);

  if (v.poll_period) {
    long poll = 0;
    if (sqtsxgpi_GetParamInt(ctx->subagent, "tolvex.polltime", 0, &poll) != 1 || poll <= 0 ||
        poll > 86400)
      poll = 30;
    ctx->poll_period = static_cast<uint32_t>(poll);
    sqtsxsda_SetAgentData(ctx->subagent, ctx);
  }
  return 0;
}

}  // namespace

int AgentInit(KsRuntime *rt, AgentContext *ctx, int argc, char **argv, int *subagent_active) {
  int rc = init_common(rt, ctx, argc, argv, subagent_active, kAgentVariant);
  if (rc == -2) return -1;
  if (rc != 0) return rc;
  if (init_databases(ctx) != 0) return -1;
  if (sqtaterm(ctx) != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MIBNAMES, nullptr);
    return -1;
  }
  /* The Tcl database extension's tables, shared by the process's interpreters. */
  if (sqtateha_AllocHandleTables(ctx) != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MEMORY, kAgentVariant.error_text);
    return -1;
  }
  /* The process's event monitor; only the work process queues a first evaluation's occurrence. */
  if (qtatvin_InitEventMonitor(ctx, ctx->pipe && !ctx->pipe->quiet) != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MEMORY, kAgentVariant.error_text);
    return -1;
  }
  qtaegsmh_SetMonitorHooks(qtatvhk_MonitorHooks());
  if (qtajsist_InitSymbolTable(ctx) != 0) return -1;
  qtajqsrv_SetServices(&qtajqags_AgentServices);
  qtaxspi_SetPackageInfo(sqtatepki_PackageInfo);
  qtaxadr_LoadAddresses(ctx);
  if (sqtatesi(ctx, 0) != 0) return -1;
  return 0;
}

int FileProcessInit(KsRuntime *rt, AgentContext *ctx, int argc, char **argv) {
  int rc = init_common(rt, ctx, argc, argv, nullptr, kFileVariant);
  if (rc == -2) std::exit(1);
  if (rc != 0) return -1;
  qtaxadr_LoadAddresses(ctx);
  return 0;
}

/*
** The monitored databases of a job process: listed (the MIB and the job's
** variables name them) but never logged on, so each is down for the job. A
** list that cannot be made leaves the job without databases: a job never
** fails for a database. Returns 0, or -1 when memory is short.
*/
int init_job_databases(AgentContext *ctx) {
  qtamdbjpm_NoPasswords();
  if (qtamdblst_LoadDatabaseList(ctx->nl, ctx->subagent, ctx, &g_service_listing) < 0) {
    qtaxtrc_Trace(ctx, "JobProcessInit", 2, "the monitored databases are not listed in this job process");
    nlerclr(&ctx->nl->errstk);
  }
  qtamdbjob_DownForJob(ctx->nl, ctx);
  if (qtamcini_InitMibCache(ctx->subagent, ctx) != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MEMORY, QTAX_COMPONENT_JOB);
    return -1;
  }
  return 0;
}

int JobProcessInit(KsRuntime *rt, AgentContext *ctx, int argc, char **argv, int *subagent_active) {
  int rc = init_common(rt, ctx, argc, argv, subagent_active, kJobVariant);
  if (rc != 0) return -1;
  if (init_job_databases(ctx) != 0) return -1;
  /* The MIB's object names, which scripts may use in place of numbers. */
  if (sqtaterm(ctx) != 0) {
    qtaxtrc_Trace(ctx, "JobProcessInit", 2, "the MIB names are not loaded: scripts use numeric OIDs");
    nlerclr(&ctx->nl->errstk);
  }
  qtaxadr_LoadAddresses(ctx);
  return 0;
}

void qtaxfre_FreeAgentContext(KsRuntime *rt, AgentContext *ctx) {
  (void)rt;
  qtamcfre_FreeMibCache(ctx);
  qtamdbfre_FreeDatabases(ctx->nl, ctx);
  std::free(g_service_listing);
  g_service_listing = nullptr;
  qtammnf_FreeMibNames(ctx);
  qtajsfst_FreeSymbolTable(ctx);
  qtatvfre_FreeEventMonitor(ctx);
  sqtatehf_FreeHandleTables(ctx);
  sqtsxfre_FreeService(ctx->subagent);
  ctx->subagent = nullptr;
  std::free(ctx->agent_dir);
  ctx->agent_dir = nullptr;
  delete ctx->date_context;
  ctx->date_context = nullptr;
}
