/*
** subagent_agentx.cpp - the "agentx" sub-agent driver over Net-SNMP's agent
** library: one handler registration per MIB subtree answering get and
** get-next through mib_request.h, traps as SNMPv2 notifications, the
** library's descriptors gathered behind one epoll descriptor for the main
** loop's sleep.
*/
#include "subagent_agentx.h"

#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include "agent_trace.h"
#include "mib_request.h"
#include "mib_tables.h"
#include "trap_varbind.h"

namespace {

constexpr char kAppName[] = "zulmaragent";
constexpr long kDefaultPing = 15;
constexpr long kDefaultTimeout = 1;

/* snmpTrapOID.0 and snmpTrapEnterprise.0. */
const oid kTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const oid kTrapEnterprise[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};

/* What one handler registration answers for. */
struct Registered {
  SubagentService *svc;
  int position;                          /* in qtamib_Subtrees */
  netsnmp_handler_registration *reg;
};

/* A register_mib's handle. */
struct MibHandle {
  std::vector<Registered *> regs;
};

/* The driver's own part of the service (driver_word1). */
struct AgentxState {
  timespec created{};
  int epoll_fd = -1;
  fd_set watched_fds;    /* descriptors in the epoll set, */
  int watched_count = 0; /* below this one */
  AgentxState() { FD_ZERO(&watched_fds); }
};

/* The most hand-overs inside the library one wait operation follows. */
constexpr int kMostHandOvers = 16;

/* The library holds one agent per process; this service started it. */
SubagentService *g_started_by = nullptr;
bool g_shut_down = false;

/* The service answering each subtree of the MIB in this process, by position. */
SubagentService *g_answers[MIB_SUBTREES] = {};

/* The registrations the library holds for this process, by position: made at
** the first registration of a subtree and kept until the library shuts down,
** since a deregistration leaves them with the library (see below). */
Registered *g_held[MIB_SUBTREES] = {};

/* AgentX message types and the header's context flag, which the library's
** installed headers do not name. */
constexpr int kAgentxGet = 5;
constexpr int kAgentxGetNext = 6;
constexpr int kAgentxResponse = 18;
constexpr long kAgentxNonDefaultContext = 0x08;

/* The library's own receiver of the master's messages on the session. */
netsnmp_callback g_library_receiver = nullptr;

/* Requests the master has sent this process. */
uint64_t g_master_requests = 0;

AgentxState *state_of(SubagentService *svc) { return static_cast<AgentxState *>(svc->driver_word1); }

/* A setting's text, or the fallback. */
std::string setting(SubagentService *svc, const char *key, const char *fallback) {
  const char *v = nullptr;
  int len = sqtsxgps_GetParamString(svc, key, 0, &v);
  return len > 0 && v ? std::string(v, static_cast<size_t>(len)) : std::string(fallback);
}

/* A positive integer setting within limit, or the fallback. */
long int_setting(SubagentService *svc, const char *key, long fallback, long limit) {
  long v = 0;
  return sqtsxgpi_GetParamInt(svc, key, 0, &v) == 1 && v > 0 && v <= limit ? v : fallback;
}

/* The library's log lines go to the agent's trace. */
int log_to_trace(int, int, void *server_arg, void *client_arg) {
  auto *msg = static_cast<snmp_log_message *>(server_arg);
  (void)client_arg;  /* none: the library frees a callback's argument at its shutdown */
  SubagentService *svc = g_started_by;
  if (!msg || !msg->msg) return 0;
  std::string text(msg->msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  qtaxtrc_TraceNl(svc ? svc->nl : nullptr, "agentx", msg->priority <= LOG_ERR ? 2 : 6, "%s",
                  text.c_str());
  return 0;
}

int hook_session(int, int, void *serverarg, void *);

/*
** Starts the library as an AgentX sub-agent of the configured master, once
** per process. Returns true when it runs for this service. A master that is
** not there yet is no failure: the ping alarm opens the connection later and
** sends every registration made until then.
*/
bool ensure_started(SubagentService *svc) {
  if (g_started_by) return g_started_by == svc;
  if (g_shut_down) {
    /* The library does not start twice in a process. */
    qtaxtrc_TraceNl(svc->nl, "agentx", 2, "the SNMP agent library was shut down in this process");
    return false;
  }
  std::string socket = setting(svc, "snmp.agentx.socket", "");
  long ping = int_setting(svc, "snmp.agentx.ping", kDefaultPing, 86400);
  long timeout = int_setting(svc, "snmp.agentx.timeout", kDefaultTimeout, 3600);

  snmp_disable_log();
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, log_to_trace, nullptr);
  snmp_enable_calllog();
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, hook_session,
                         nullptr);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  if (!socket.empty())
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, socket.c_str());
  /* The sub-agent reads no configuration or state files of its own: what it
  ** needs comes from snmp.zul. */
  /* Alarms (the ping among them) run from the wait operation only, never
  ** from a signal in the middle of the process's work. */
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  if (init_agent(kAppName) != 0) {
    qtaxtrc_TraceNl(svc->nl, "agentx", 2, "the SNMP agent library did not start");
    return false;
  }
  /* After init_agent, which sets the library's defaults, and before
  ** init_snmp, which connects and arms the ping. */
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                     static_cast<int>(ping));
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT,
                     static_cast<int>(timeout * ONE_SEC));
  init_snmp(kAppName);
  g_started_by = svc;
  qtaxtrc_TraceNl(svc->nl, "agentx", 4, "sub-agent of the master at %s, ping every %ld s",
                  socket.empty() ? "the default address" : socket.c_str(), ping);
  return true;
}

/* An OID of the library from 32-bit components. */
std::vector<oid> to_oid(const uint32_t *c, size_t n) { return std::vector<oid>(c, c + n); }

/* Sets a request's varbind to an answer's value, by the column's tag. */
void set_value(netsnmp_variable_list *vb, const MibAnswer &a) {
  auto type = static_cast<u_char>(a.def->tag);
  switch (a.def->cls) {
    case MIB_CLASS_INTEGER:
    case MIB_CLASS_UNSIGNED:
      if (type == ASN_INTEGER) {
        long v = static_cast<long>(a.value);
        snmp_set_var_typed_value(vb, type, &v, sizeof v);
      } else {
        u_long v = static_cast<u_long>(static_cast<uint32_t>(a.value));
        snmp_set_var_typed_value(vb, type, &v, sizeof v);
      }
      return;
    case MIB_CLASS_OID: {
      size_t n = a.bytes.size() / 4;
      std::vector<oid> o(n);
      for (size_t i = 0; i < n; i++) {
        uint32_t c;
        std::memcpy(&c, a.bytes.data() + 4 * i, 4);
        o[i] = c;
      }
      snmp_set_var_typed_value(vb, ASN_OBJECT_ID, o.data(), n * sizeof(oid));
      return;
    }
    case MIB_CLASS_TEXT: {
      /* Text ends at its first zero byte, as the handlers' buffers hold it. */
      const void *nul = a.bytes.empty() ? nullptr : std::memchr(a.bytes.data(), 0, a.bytes.size());
      size_t len = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) -
                                             a.bytes.data())
                       : a.bytes.size();
      snmp_set_var_typed_value(vb, ASN_OCTET_STR, a.bytes.data(), len);
      return;
    }
    default:
      snmp_set_var_typed_value(vb, type, a.bytes.data(), a.bytes.size());
      return;
  }
}

/* The request's OID as 32-bit components; false when a component does not fit. */
bool request_oid(const netsnmp_variable_list *vb, std::vector<uint32_t> *out) {
  out->clear();
  for (size_t i = 0; i < vb->name_length; i++) {
    if (vb->name[i] > 0xFFFFFFFFul) return false;
    out->push_back(static_cast<uint32_t>(vb->name[i]));
  }
  return true;
}

/* A get of req into vb: MIBREQ_OK with the value set, MIBREQ_NOSUCH when
** the handlers have no such object (or the identifier has more or less than
** the object's index), MIBREQ_FAILED when a handler failed. */
int get_into(SubagentService *svc, const std::vector<uint32_t> &req, netsnmp_variable_list *vb) {
  MibAnswer a;
  int rc = qtamrget_Get(svc, req, &a);
  if (rc == MIBREQ_OK && a.oid != req) rc = MIBREQ_NOSUCH;
  if (rc == MIBREQ_OK) set_value(vb, a);
  return rc;
}

/* A get-next from subtree position on: the first object after req (or at
** it, when inclusive) into vb's name and value, within that subtree only
** when one_subtree. Returns as qtamrnxt_GetNext. */
int next_into(SubagentService *svc, int position, const std::vector<uint32_t> &req, bool inclusive,
              bool one_subtree, netsnmp_variable_list *vb) {
  MibAnswer a;
  int rc = MIBREQ_NOSUCH;
  if (inclusive) {
    rc = qtamrget_Get(svc, req, &a);
    if (rc == MIBREQ_OK && a.oid != req) rc = MIBREQ_NOSUCH;
  }
  if (rc != MIBREQ_OK) rc = qtamrnxt_GetNext(svc, position, req, one_subtree, &a);
  if (rc == MIBREQ_OK) {
    std::vector<oid> name = to_oid(a.oid.data(), a.oid.size());
    snmp_set_var_objid(vb, name.data(), name.size());
    set_value(vb, a);
  }
  return rc;
}

/*
** The handler of one subtree: get answers the object itself (no such
** instance when the handlers have no row, or the identifier has more or less
** than the object's index), get-next the first object of this subtree after
** the request (or at it, for an inclusive request); a get-next with nothing
** left in the subtree stays unanswered, so that the library goes on to the
** next registration.
*/
int handle_subtree(netsnmp_mib_handler *handler, netsnmp_handler_registration *,
                   netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
  auto *r = static_cast<Registered *>(handler->myvoid);
  /* A deregistered subtree: nothing here any more, the master's next one answers. */
  if (!r || !r->svc) return SNMP_ERR_NOERROR;
  std::vector<uint32_t> req;
  for (netsnmp_request_info *q = requests; q; q = q->next) {
    if (q->processed) continue;
    bool fits = request_oid(q->requestvb, &req);
    switch (reqinfo->mode) {
      case MODE_GET: {
        int rc = fits ? get_into(r->svc, req, q->requestvb) : MIBREQ_NOSUCH;
        if (rc == MIBREQ_NOSUCH) netsnmp_set_request_error(reqinfo, q, SNMP_NOSUCHINSTANCE);
        else if (rc != MIBREQ_OK) netsnmp_set_request_error(reqinfo, q, SNMP_ERR_GENERR);
        break;
      }
      case MODE_GETNEXT: {
        if (!fits) break;
        if (next_into(r->svc, r->position, req, q->inclusive, true, q->requestvb) == MIBREQ_FAILED)
          netsnmp_set_request_error(reqinfo, q, SNMP_ERR_GENERR);
        break;
      }
      default:
        netsnmp_set_request_error(reqinfo, q, SNMP_ERR_NOTWRITABLE);
        break;
    }
  }
  return SNMP_ERR_NOERROR;
}

/* True when this process answers every subtree of the MIB for svc. */
bool serves_all(SubagentService *svc) {
  for (SubagentService *s : g_answers)
    if (s != svc) return false;
  return true;
}

/* True when req lies in the subtree at position (or is its identifier). */
bool inside(const std::vector<uint32_t> &req, int position) {
  const MibSubtree *t = qtamib_Subtrees[position];
  return req.size() >= t->oid_length && std::equal(t->oid, t->oid + t->oid_length, req.begin());
}

/* The end of a get-next's search range; empty when the range has none. */
std::vector<oid> range_end(const netsnmp_variable_list *vb) {
  size_t n = vb->val.objid ? vb->val_len / sizeof(oid) : 0;
  std::vector<oid> end(vb->val.objid, vb->val.objid + n);
  if (end == std::vector<oid>{0, 0}) end.clear();
  return end;
}

/*
** Answers the master's get or get-next at once, from the MIB's handlers,
** without the library's internal hand-over of the request to its own agent
** and of the answer back (two trips through a pipe, and the request's copy,
** per request). Answers only while this process serves every subtree, in
** the default context, and for identifiers the handlers can read; returns
** false, having sent nothing, for anything else, which the library answers.
** A get-next answers the first object after the start of its search range
** (or at it, for an inclusive one), end of MIB view at the start when there
** is none before the range's end; a failed handler fails the request with
** genErr at its varbind.
*/
bool answer_directly(netsnmp_session *session, netsnmp_pdu *pdu) {
  SubagentService *svc = g_started_by;
  if (!svc || !serves_all(svc) || (pdu->flags & kAgentxNonDefaultContext) ||
      pdu->community_len != 0)
    return false;
  bool get = pdu->command == kAgentxGet;
  std::vector<std::vector<uint32_t>> reqs;
  for (netsnmp_variable_list *v = pdu->variables; v; v = v->next_variable) {
    reqs.emplace_back();
    if (!request_oid(v, &reqs.back())) return false;
    /* An identifier in no subtree: the library's no such object. */
    int position = qtamrfnd_FindSubtree(reqs.back());
    if (get && (position < 0 || !inside(reqs.back(), position))) return false;
  }
  netsnmp_pdu *response = snmp_clone_pdu(pdu);
  if (!response) return false;
  response->command = kAgentxResponse;
  response->version = session->version;
  response->errstat = SNMP_ERR_NOERROR;
  response->errindex = 0;
  response->time = netsnmp_get_agent_uptime();
  long index = 0;
  for (netsnmp_variable_list *v = response->variables; v; v = v->next_variable, index++) {
    const std::vector<uint32_t> &req = reqs[static_cast<size_t>(index)];
    int rc;
    if (get) {
      rc = get_into(svc, req, v);
      if (rc == MIBREQ_NOSUCH) snmp_set_var_typed_value(v, SNMP_NOSUCHINSTANCE, nullptr, 0);
    } else {
      std::vector<oid> end = range_end(v);
      std::vector<oid> start(v->name, v->name + v->name_length);
      int position = qtamrfnd_FindSubtree(req);
      rc = position < 0 ? MIBREQ_NOSUCH
                        : next_into(svc, position, req, v->type == ASN_PRIV_INCL_RANGE, false, v);
      if (rc == MIBREQ_OK && !end.empty() &&
          snmp_oid_compare(v->name, v->name_length, end.data(), end.size()) >= 0)
        rc = MIBREQ_NOSUCH;
      if (rc == MIBREQ_NOSUCH) {
        snmp_set_var_objid(v, start.data(), start.size());
        snmp_set_var_typed_value(v, SNMP_ENDOFMIBVIEW, nullptr, 0);
      }
    }
    if (rc == MIBREQ_FAILED) {
      response->errstat = SNMP_ERR_GENERR;
      response->errindex = index + 1;
      break;
    }
  }
  if (!snmp_send(session, response)) snmp_free_pdu(response);
  return true;
}

/* The session's receiver: the master's gets and get-nexts answered at once
** where answer_directly can, everything else (answers to the sub-agent's
** own requests, bulk requests, the connection's loss) the library's. */
int receive_from_master(int op, netsnmp_session *session, int reqid, netsnmp_pdu *pdu,
                        void *magic) {
  if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu && pdu->command != kAgentxResponse)
    g_master_requests++;
  if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu &&
      (pdu->command == kAgentxGet || pdu->command == kAgentxGetNext) &&
      answer_directly(session, pdu))
    return 1;
  return g_library_receiver ? g_library_receiver(op, session, reqid, pdu, magic) : 1;
}

/* On each connection to the master (the library's index start, which names
** the session): the session's messages go through receive_from_master. */
int hook_session(int, int, void *serverarg, void *) {
  auto *session = static_cast<netsnmp_session *>(serverarg);
  if (session && session->callback != receive_from_master) {
    g_library_receiver = session->callback;
    session->callback = receive_from_master;
  }
  return 0;
}

/* Keeps the epoll set equal to the library's descriptors; nothing to do (the
** usual case) when they are those of the last call. */
void watch(AgentxState *st, const fd_set &fds, int numfds) {
  if (numfds == st->watched_count && std::memcmp(&fds, &st->watched_fds, sizeof fds) == 0) return;
  for (int fd = 0; fd < std::max(numfds, st->watched_count); fd++) {
    bool was = fd < st->watched_count && FD_ISSET(fd, &st->watched_fds);
    bool is = fd < numfds && FD_ISSET(fd, &fds);
    if (was && !is) epoll_ctl(st->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    if (is && !was) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(st->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }
  }
  st->watched_fds = fds;
  st->watched_count = numfds;
}

uint32_t agentx_capabilities(SubagentService *) { return 0; }

SubagentService *agentx_create(NetworkGlobalContext **, const char *, int, char **, int *active) {
  auto *svc = static_cast<SubagentService *>(std::calloc(1, sizeof(SubagentService)));
  auto *st = new (std::nothrow) AgentxState;
  if (!svc || !st) {
    std::free(svc);
    delete st;
    return nullptr;
  }
  clock_gettime(CLOCK_MONOTONIC, &st->created);
  st->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  svc->driver_word1 = st;
  if (active) *active = 1;
  return svc;
}

void agentx_free(SubagentService *svc) {
  AgentxState *st = state_of(svc);
  if (g_started_by == svc) {
    snmp_shutdown(kAppName);
    g_started_by = nullptr;
    g_shut_down = true;
    std::fill(std::begin(g_held), std::end(g_held), nullptr);
  }
  if (st) {
    if (st->epoll_fd >= 0) close(st->epoll_fd);
    delete st;
  }
  std::free(svc);
}

/*
** Registers every subtree of the zero-terminated list with its handler; a
** subtree registered before in this process and deregistered since is taken
** back. Returns 0 (a subtree the library refuses is traced and left out), or
** -1 when the library is not started for this service.
*/
int agentx_register_mib(SubagentService *svc, void *subtrees, void **handle) {
  if (handle) *handle = nullptr;
  if (!ensure_started(svc)) return -1;
  auto *h = new (std::nothrow) MibHandle;
  if (!h) return -1;
  for (const MibSubtree *const *t = static_cast<const MibSubtree *const *>(subtrees); *t; t++) {
    int position = -1;
    for (int i = 0; qtamib_Subtrees[i]; i++)
      if (qtamib_Subtrees[i] == *t) position = i;
    if (position < 0) continue;  /* not one of the MIB's subtrees: nothing answers it */
    /* Registered before and deregistered since: the library still holds the
    ** registration, and would refuse a second one as a duplicate; it answers
    ** for this service again. */
    if (Registered *held = g_held[position]) {
      held->svc = svc;
      h->regs.push_back(held);
      g_answers[position] = svc;
      continue;
    }
    std::vector<oid> name = to_oid((*t)->oid, (*t)->oid_length);
    std::string label = "zulmar" + std::to_string(position + 1);
    auto *r = new Registered{svc, position, nullptr};
    r->reg = netsnmp_create_handler_registration(label.c_str(), handle_subtree, name.data(),
                                                 name.size(), HANDLER_CAN_RONLY);
    if (!r->reg) {
      delete r;
      continue;
    }
    r->reg->handler->myvoid = r;
    if (netsnmp_register_handler(r->reg) != MIB_REGISTERED_OK) {
      /* The library has freed the registration. */
      qtaxtrc_TraceNl(svc->nl, "agentx", 2, "subtree %d was not registered", position + 1);
      delete r;
      continue;
    }
    h->regs.push_back(r);
    g_held[position] = r;
    g_answers[position] = svc;
  }
  if (handle) *handle = h;
  else delete h;
  return 0;
}

/*
** Stops answering for the handle's subtrees without telling the master to
** unregister them. An unregistration names only a subtree, and the master
** removes whoever holds it: when the master had refused this process's
** registration because another agent (of another home) holds the subtree,
** the other agent's would go. The master drops exactly this process's
** registrations when its session closes, which the library's shutdown (or
** the process's end) does; until then the handlers answer nothing.
*/
void agentx_deregister_mib(SubagentService *, void *, void *handle) {
  auto *h = static_cast<MibHandle *>(handle);
  if (!h) return;
  /* The registrations stay the library's; their Registered stays theirs too. */
  for (Registered *r : h->regs) {
    r->svc = nullptr;
    g_answers[r->position] = nullptr;
  }
  delete h;
}

/* Rows are not registered one by one: the applTable's handler answers all. */
int agentx_register_database(SubagentService *, void *, void *, int, void **handle) {
  if (handle) *handle = nullptr;
  return 0;
}
void agentx_deregister_database(SubagentService *, int, void *) {}

/*
** Gives the library its turn: waits up to milliseconds for the master (0: a
** look only), reads what came, runs its timeouts and alarms (the ping that
** reopens a lost connection among them). Returns the number of ready
** descriptors, 0 when none, -1 when the library is not started.
*/
int agentx_wait(SubagentService *svc, int milliseconds) {
  AgentxState *st = state_of(svc);
  if (g_started_by != svc) {
    if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return -1;
  }
  int numfds = 0, block = 0;
  fd_set fds;
  FD_ZERO(&fds);
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  snmp_select_info(&numfds, &fds, &tv, &block);
  if (st) watch(st, fds, numfds);
  int n = select(numfds, &fds, nullptr, nullptr, &tv);
  if (n > 0) {
    snmp_read(&fds);
    /* A request of the master reaches the handlers, and their answer the
    ** master, through the library's internal hand-over, a pipe each way that
    ** is ready as soon as written: followed here, so that one turn answers
    ** the request instead of one pass of the caller's loop per hop. */
    for (int i = 0; i < kMostHandOvers; i++) {
      numfds = 0;
      FD_ZERO(&fds);
      tv = {0, 0};
      snmp_select_info(&numfds, &fds, &tv, &block);
      tv = {0, 0};
      if (select(numfds, &fds, nullptr, nullptr, &tv) <= 0) break;
      snmp_read(&fds);
    }
  } else if (n == 0) {
    snmp_timeout();
  }
  run_alarms();
  netsnmp_check_outstanding_agent_requests();
  /* A connection opened or lost just now changes the descriptors. */
  numfds = 0;
  FD_ZERO(&fds);
  tv = {0, 0};
  snmp_select_info(&numfds, &fds, &tv, &block);
  if (st) watch(st, fds, numfds);
  return n > 0 ? n : 0;
}

/* Milliseconds until the library's next time-out or alarm (the ping among
** them), -1 when none is set or the library is not started. */
int agentx_timeout(SubagentService *svc) {
  if (g_started_by != svc) return -1;
  int numfds = 0, block = 1;
  fd_set fds;
  FD_ZERO(&fds);
  timeval tv{0, 0};
  snmp_select_info(&numfds, &fds, &tv, &block);
  if (block) return -1;
  long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
  return static_cast<int>(std::min<long long>(std::max<long long>(ms, 0), 0x7fffffff));
}

int agentx_descriptor(SubagentService *svc) {
  AgentxState *st = state_of(svc);
  return st && g_started_by == svc ? st->epoll_fd : -1;
}

/* Hundredths of a second since the service was created. */
int agentx_counter(SubagentService *svc, uint32_t *value) {
  AgentxState *st = state_of(svc);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long cs = (now.tv_sec - st->created.tv_sec) * 100LL +
                 (now.tv_nsec - st->created.tv_nsec) / 10000000LL;
  *value = static_cast<uint32_t>(cs);
  return 0;
}

/* Dotted numbers into OID components; false when the text is not that form. */
bool parse_oid(const char *text, std::vector<oid> *out) {
  out->clear();
  if (!text || !*text) return false;
  const char *p = text;
  for (;;) {
    char *end = nullptr;
    if (*p < '0' || *p > '9') return false;
    unsigned long v = std::strtoul(p, &end, 10);
    if (v > 0xFFFFFFFFul || out->size() >= MAX_OID_LEN) return false;
    out->push_back(v);
    if (*end == '\0') return true;
    if (*end != '.') return false;
    p = end + 1;
  }
}

/*
** Sends a trap as an SNMPv2 notification: snmpTrapOID is the enterprise, 0
** and the specific number (the usual mapping of a version 1 trap), then the
** trap's bindings and snmpTrapEnterprise. A trap with a malformed enterprise
** or binding is dropped with a trace line.
*/
void agentx_trap(SubagentService *svc, int trap_slot, const char *enterprise_oid, int specific,
                 int varbind_count, void *varbinds) {
  std::vector<oid> enterprise;
  if (!parse_oid(enterprise_oid, &enterprise) || enterprise.size() + 2 > MAX_OID_LEN) {
    qtaxtrc_TraceNl(svc->nl, "agentx", 2, "trap %d: enterprise not an OID", trap_slot);
    return;
  }
  if (!ensure_started(svc)) return;
  std::vector<oid> notification = enterprise;
  notification.push_back(0);
  notification.push_back(static_cast<oid>(specific));
  netsnmp_variable_list *vars = nullptr;
  snmp_varlist_add_variable(&vars, kTrapOid, OID_LENGTH(kTrapOid), ASN_OBJECT_ID,
                            notification.data(), notification.size() * sizeof(oid));
  auto *vb = static_cast<const TrapVarbind *>(varbinds);
  for (int i = 0; i < varbind_count && vb; i++) {
    const TrapVarbind &b = vb[i];
    if (!b.oid || b.oid_length == 0 || b.oid_length > MAX_OID_LEN) continue;
    std::vector<oid> name = to_oid(b.oid, b.oid_length);
    if (b.text) {
      size_t len = b.value > 0 ? static_cast<size_t>(b.value) : 0;
      snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_OCTET_STR, b.text, len);
    } else if (b.tag == ASN_INTEGER) {
      long v = b.value;
      snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_INTEGER, &v, sizeof v);
    } else {
      u_long v = static_cast<uint32_t>(b.value);
      snmp_varlist_add_variable(&vars, name.data(), name.size(), static_cast<u_char>(b.tag), &v,
                                sizeof v);
    }
  }
  snmp_varlist_add_variable(&vars, kTrapEnterprise, OID_LENGTH(kTrapEnterprise), ASN_OBJECT_ID,
                            enterprise.data(), enterprise.size() * sizeof(oid));
  send_v2trap(vars);
  snmp_free_varbind(vars);
}

int agentx_zero(SubagentService *) { return 0; }

}  // namespace

uint64_t qtsxagx_MasterRequests() { return g_master_requests; }

extern const SubagentDriver qtsxagx_AgentxDriver = {
    .name = "agentx",
    .capabilities = agentx_capabilities,
    .create = agentx_create,
    .free = agentx_free,
    .register_mib = agentx_register_mib,
    .deregister_mib = agentx_deregister_mib,
    .register_database = agentx_register_database,
    .deregister_database = agentx_deregister_database,
    .wait = agentx_wait,
    .descriptor = agentx_descriptor,
    .counter = agentx_counter,
    .trap = agentx_trap,
    .timeout = agentx_timeout,
    .unused13 = agentx_zero,
    .unused14 = agentx_zero,
};
