/*
** zulconsole: a test console that talks to the agent through its remote
** procedures.
**
**     zulconsole [--agent ADDRESS] [--spawn ADDRESS] [--from ADDRESS]
**                [--timeout SECONDS] COMMAND ...
**       getagentinfo
**       setuser NAME ADDRESS [--protocol P] [--language L]
**               [--max-jobstat N] [--max-evtrpt N]
**       putfile LOCAL REMOTE [--binary]
**       getfile REMOTE LOCAL [--binary]
**       listen ADDRESS [--count N]
**
** The agent's address is --agent, else tolvex.address of the parameter file
** (snmp.zul in $XKP_ADMIN or $ZULMAR_HOME/network/admin). File transfers go
** to the file-transfer process: --spawn, else tolvex.spawnaddress, else the
** spawn address the agent reports. REMOTE names a file inside the agent
** directory. --from is the address sent as this console's own (default
** "noaddress"; listen sends nothing and uses its ADDRESS).
**
** listen serves ReportJob and ReportEvent on ADDRESS and prints each report
** as one JSON object a line on the standard output; it says where it listens
** on the standard error and runs until SIGINT or SIGTERM, --count reports or
** --timeout seconds.
**
** Exit status: 0 success; 1 the agent refused (its status code is in the
** message) or could not be reached; 2 usage or start-up failure.
*/
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "conn_cache.h"
#include "nlst.h"
#include "nnf.h"
#include "rpc_stubs.h"
#include "zulconsole.h"

namespace {

volatile sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

int usage() {
  fprintf(stderr,
          "usage: zulconsole [--agent ADDRESS] [--spawn ADDRESS] [--from ADDRESS] [--timeout SECONDS] COMMAND ...\n"
          "  getagentinfo\n"
          "  setuser NAME ADDRESS [--protocol P] [--language L] [--max-jobstat N] [--max-evtrpt N]\n"
          "  putfile LOCAL REMOTE [--binary]\n"
          "  getfile REMOTE LOCAL [--binary]\n"
          "  listen ADDRESS [--count N]\n");
  return 2;
}

struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> opts; /* --name value, or "1" for flags */
};

bool parse(int argc, char **argv, Args *a) {
  static const char *const with_value[] = {"--agent",       "--spawn",       "--from",       "--timeout", "--protocol",
                                           "--language",    "--max-jobstat", "--max-evtrpt", "--count"};
  for (int i = 1; i < argc; i++) {
    std::string w = argv[i];
    if (w.rfind("--", 0) != 0) {
      a->words.push_back(w);
      continue;
    }
    bool takes = false;
    for (const char *o : with_value) takes = takes || w == o;
    if (takes) {
      if (i + 1 >= argc) return false;
      a->opts[w] = argv[++i];
    } else if (w == "--binary") {
      a->opts[w] = "1";
    } else {
      return false;
    }
  }
  return !a->words.empty();
}

bool number(const std::string &text, unsigned long *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text.c_str(), &end, 10);
  if (*end || errno || text[0] == '-') return false;
  *out = v;
  return true;
}

/* The protocol named in an address text, lower-cased; "tcp" when none. */
std::string protocol_of(const std::string &address) {
  std::string up;
  for (char c : address) up += char(toupper(static_cast<unsigned char>(c)));
  size_t p = up.find("PROTOCOL=");
  if (p == std::string::npos) return "tcp";
  p += 9;
  std::string proto;
  while (p < address.size() && address[p] != ')' && address[p] != ' ') proto += char(tolower(address[p++]));
  return proto.empty() ? "tcp" : proto;
}

/* The network context and the console's connection cache. */
struct Console {
  NetworkGlobalContext *nl = nullptr;
  RpcContext *rpc = nullptr;
  ConnectionCache cache{};

  ~Console() {
    if (cache.slots) qtacdei_DeinitializeCache(&cache);
    if (rpc) ncrsget<NCRS_CTXTRM>()(rpc);
    if (nl) {
      nnfgend(nl);
      nlstdstp(nl);
    }
  }

  bool start(const Args &a, const std::string &local, int listen, uint32_t nslots) {
    nlstddesc d{};
    d.prodver = 120594691;
    d.product = "TOLVEX";
    d.component = "zulconsole";
    d.compflag = NLSTD_COMPONENT;
    d.pfname = "snmp";
    d.pfext = "zul";
    d.options = NLSTD_OPT_PARAMS | NLSTD_OPT_ERRSTK;
    char err[NLSTD_ERRBUF] = "";
    if (nlstdgg(&nl, &d, err) != 0) {
      fprintf(stderr, "zulconsole: %s\n", err);
      return false;
    }
    uint32_t limit = 0;
    if (ncrsget<NCRS_CTXINI>()(0, &rpc, &limit, nl) != 0) return false;
    unsigned long secs = 30;
    auto t = a.opts.find("--timeout");
    if (t != a.opts.end() && !number(t->second, &secs)) return false;
    rpc->rcvtmo = uint32_t(std::min<unsigned long>(secs, 86400) * 100);
    rpc->msgtmo = rpc->rcvtmo * 2;
    int rc = qtacini_InitializeCache(nl, nslots, &cache, local.c_str(), 0, listen);
    if (rc) {
      fprintf(stderr, "zulconsole: cannot %s %s (connection cache code %d)\n", listen ? "listen on" : "use",
              local.c_str(), rc);
      return false;
    }
    return true;
  }

  /* A parameter of the parameter file, or "". */
  std::string param(const char *name) {
    const char *v = nullptr;
    size_t len = 0;
    if (nlpagsp(nullptr, nl->params, name, 0, 0, &v, &len) != 0) return "";
    return std::string(v, len);
  }

  /* Run fn on a connection to address; a failed call drops the connection. */
  template <typename F>
  int with_connection(const std::string &address, F fn) {
    NsConnection *conn = nullptr;
    int rc = qtacgcon_GetConnection(&cache, QTAX_RPC_KIND, address.c_str(), 0, &conn);
    if (rc) {
      fprintf(stderr, "zulconsole: cannot reach %s (connection cache code %d)\n", address.c_str(), rc);
      return -1;
    }
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    int status = fn(&b);
    if (status) qtacicon_InvalidateConnection(&cache, conn);
    else qtacrcon_ReleaseConnection(&cache, conn);
    return status;
  }
};

int refused(const char *what, int status) {
  if (status < 0) return 1; /* already said */
  fprintf(stderr, "zulconsole: %s refused by the agent: status %d (%s)\n", what, status,
          zcStatusText(status).c_str());
  return 1;
}

std::string agent_address(const Args &a, Console &c) {
  auto it = a.opts.find("--agent");
  if (it != a.opts.end()) return it->second;
  return c.param("tolvex.address");
}

int cmd_getagentinfo(const Args &a, Console &c) {
  std::string addr = agent_address(a, c);
  if (addr.empty()) {
    fprintf(stderr, "zulconsole: no agent address: give --agent or set tolvex.address\n");
    return 2;
  }
  AgentInfoReply info{};
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) { return qtarcai_GetAgentInfo(c.rpc, b, &info); });
  if (rc) return refused("getagentinfo", rc);
  std::string out = "{\"host\":" + zcjson_String(info.host) + ",\"listen_address\":" +
                    zcjson_String(info.listen_address) + ",\"spawn_address\":" + zcjson_String(info.spawn_address) +
                    ",\"databases\":[";
  for (uint32_t i = 0; i < info.database_count; i++) {
    const AddressDatabase &d = info.databases[i];
    out += std::string(i ? "," : "") + "{\"sid\":" + zcjson_String(d.sid_service) +
           ",\"service\":" + zcjson_String(d.service) + ",\"home\":" + zcjson_String(d.home) + "}";
  }
  printf("%s]}\n", out.c_str());
  qtarcafr_FreeAgentInfo(&info);
  return 0;
}

int cmd_setuser(const Args &a, Console &c) {
  if (a.words.size() != 3) return usage();
  unsigned long jobs = 0, events = 0;
  auto opt = [&](const char *k) { auto it = a.opts.find(k); return it == a.opts.end() ? std::string() : it->second; };
  if ((!opt("--max-jobstat").empty() && !number(opt("--max-jobstat"), &jobs)) ||
      (!opt("--max-evtrpt").empty() && !number(opt("--max-evtrpt"), &events)) || jobs > 0xffffffffUL ||
      events > 0xffffffffUL)
    return usage();
  std::string addr = agent_address(a, c);
  if (addr.empty()) {
    fprintf(stderr, "zulconsole: no agent address: give --agent or set tolvex.address\n");
    return 2;
  }
  std::string proto = opt("--protocol").empty() ? protocol_of(a.words[2]) : opt("--protocol");
  std::string lang = opt("--language");
  SetUserInfo info{proto.data(), const_cast<char *>(a.words[2].c_str()), lang.empty() ? nullptr : lang.data(),
                   {uint32_t(jobs), uint32_t(events)}};
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) {
    return qtarcsu_SetUser(c.rpc, b, a.words[1].c_str(), &info);
  });
  if (rc) return refused("setuser", rc);
  printf("user %s set\n", a.words[1].c_str());
  return 0;
}

int cmd_file(const Args &a, Console &c, bool put) {
  if (a.words.size() != 3) return usage();
  std::string spawn;
  auto it = a.opts.find("--spawn");
  if (it != a.opts.end()) spawn = it->second;
  if (spawn.empty()) spawn = c.param("tolvex.spawnaddress");
  if (spawn.empty()) { /* ask the agent where its file-transfer process listens */
    std::string addr = agent_address(a, c);
    AgentInfoReply info{};
    if (!addr.empty() &&
        c.with_connection(addr, [&](ConnectionBinding *b) { return qtarcai_GetAgentInfo(c.rpc, b, &info); }) == 0 &&
        info.spawn_address)
      spawn = info.spawn_address;
    qtarcafr_FreeAgentInfo(&info);
  }
  if (spawn.empty()) {
    fprintf(stderr, "zulconsole: no file-transfer address: give --spawn or set tolvex.spawnaddress\n");
    return 2;
  }
  int binary = a.opts.count("--binary") ? 1 : 0;
  const std::string &local = put ? a.words[1] : a.words[2];
  const std::string &remote = put ? a.words[2] : a.words[1];
  int rc = c.with_connection(spawn, [&](ConnectionBinding *b) {
    return put ? qtarcpf_PutFile(c.rpc, b, remote.c_str(), local.c_str(), binary)
               : qtarcgf_GetFile(c.rpc, b, remote.c_str(), local.c_str(), binary);
  });
  if (rc) return refused(put ? "putfile" : "getfile", rc);
  printf("%s %s -> %s\n", put ? "put" : "got", put ? local.c_str() : remote.c_str(),
         put ? remote.c_str() : local.c_str());
  return 0;
}

int cmd_listen(const Args &a, Console &c) {
  unsigned long count = 0, secs = 0;
  auto it = a.opts.find("--count");
  if (it != a.opts.end() && !number(it->second, &count)) return usage();
  it = a.opts.find("--timeout");
  if (it != a.opts.end()) number(it->second, &secs);
  char where[512];
  size_t len = 0;
  if (nsgetaddr(c.cache.listen, where, sizeof where, &len) != 0) snprintf(where, sizeof where, "%s", a.words[1].c_str());
  fprintf(stderr, "zulconsole: listening on %s\n", where);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  AgentContext ctx{};
  ctx.rpc = c.rpc;
  unsigned long served = 0;
  while (!stop_requested && !(count && served >= count) && !(secs && std::chrono::steady_clock::now() >= until)) {
    NsConnection *conn = nullptr;
    const char *peer;
    size_t plen;
    qtacpcon_PollConnection(&c.cache, &peer, &plen, &conn);
    if (!conn) {
      nsevwait(c.cache.listen, 5);
      continue;
    }
    ncrsbind bind{QTAX_RPC_KIND, conn, 1, 0, 0};
    uint32_t proc = 0;
    int rc = qtaxdsp_DispatchRpc(&ctx, c.rpc, &bind, zcListenTable, &proc, 0);
    if (rc) {
      qtacicon_InvalidateConnection(&c.cache, conn);
    } else {
      qtacrcon_ReleaseConnection(&c.cache, conn);
      served++;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse(argc, argv, &a)) return usage();
  const std::string &cmd = a.words[0];
  Console c;
  std::string from = a.opts.count("--from") ? a.opts["--from"] : "noaddress";
  if (cmd == "listen") {
    if (a.words.size() != 2) return usage();
    if (!c.start(a, a.words[1], 1, 10)) return 2;
    return cmd_listen(a, c);
  }
  if (cmd != "getagentinfo" && cmd != "setuser" && cmd != "putfile" && cmd != "getfile") return usage();
  if (cmd == "getagentinfo" && a.words.size() != 1) return usage();
  if (!c.start(a, from, 0, 2)) return 2;
  if (cmd == "getagentinfo") return cmd_getagentinfo(a, c);
  if (cmd == "setuser") return cmd_setuser(a, c);
  return cmd_file(a, c, cmd == "putfile");
}
