/*
** zulconsole: a test console that talks to the agent through its remote
** procedures.
**
**     zulconsole [--agent ADDRESS] [--spawn ADDRESS] [--from ADDRESS]
**                [--via ADDRESS] [--timeout SECONDS] COMMAND ...
**
** COMMAND is the command of a remote procedure (the procedure list of
** rpc_procedures.h gives each its command and arguments), or listen, admit
** or revoke; usage() prints them all with their arguments.
**
** The agent's address is --agent, else tolvex.address of the parameter file
** (snmp.zul in $XKP_ADMIN or $ZULMAR_HOME/network/admin). File transfers go
** to the file-transfer process: --spawn, else tolvex.spawnaddress, else the
** spawn address the agent reports. REMOTE names a file inside the agent
** directory. --from is the address sent as this console's own (default
** "noaddress"; listen sends nothing and uses its ADDRESS). --via dials
** ADDRESS, a tunnel of the user's own choosing, in place of the agent's
** address, while the console's hello still names the agent's listener at
** its own address: a listener refuses a hello that names another endpoint,
** so a relay the console does not name gets nothing.
**
** schedulejob checks the job's operating-system account with the password
** read from FILE (its first line; the password never appears on a command
** line) and prints the new job's id. The script is inline text (--inline, or
** the content of a local file with --inline-file) or the name of a library
** script of the agent (--script). Each --arg adds one element to the job's
** argument list; --input names a file the job reads, --input-text gives an
** input inline. --output-limit is the largest number of output bytes a
** report carries (default 65536). showschedule prints one job id a line.
**
** registerevent registers the event script NAME (events/NAME.tcl of the
** agent directory) on SERVICE for the console user --owner and prints the
** registration's id; --flags 4 also sends an SNMP trap for each occurrence.
** A refused registration prints the agent's reason; an accepted one whose
** database is down says so and why on standard error. cancelevent removes a
** registration whose owner is this console's name; showevents prints every
** registration as one JSON object a line.
**
** getpackageinfo prints what the agent's software-management library
** answers for the package NAME (every package without NAME): a Tcl list
** holding the package records; a refusal prints the library's text too.
**
** A console proves itself to the agent (caller_auth.h): with --console NAME
** (else $ZULMAR_CONSOLE) by the key in --key-file (else $ZULMAR_CONSOLE_KEY,
** else ~/.config/zulmar/consoles/NAME.key); without a name by its account,
** which the agent checks on ipc addresses only. admit, run by the agent's
** administrator on the agent's host, makes a console's key: the agent's copy
** under the agent's admin directory and the console's copy in --key-file (or
** the default file); with --admin the console is an administrator's, the
** only kind that may put event scripts; revoke removes the agent's copy.
**
** listen serves ReportJob and ReportEvent on ADDRESS and prints each report
** as one JSON object a line on the standard output; it says where it listens
** on the standard error and runs until SIGINT or SIGTERM, --count reports or
** --timeout seconds.
**
** Exit status: 0 success; 1 the agent refused (its status code is in the
** message), could not be reached, or did not reply within --timeout (the
** message says it may have done the command all the same); 2 usage or
** start-up failure.
*/
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <tcl.h>

#include <fstream>
#include <sstream>

#include "conn_cache.h"
#include "install_places.h"
#include "nlst.h"
#include "nnf.h"
#include "nsaddr.h"
#include "rpc_stubs.h"
#include "zulconsole.h"
#include "product_version.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

/* --timeout: seconds each wait for the agent may take. */
unsigned long g_timeout_seconds = 30;
void on_signal(int) { stop_requested = 1; }

/* The usage on to; 0 for --help on the standard output, else 2. */
int usage(FILE *to = stderr);

/* What a connection cache result means, as a sentence for the console's
** user; a result without a sentence of its own shows its number. */
std::string cache_text(ConnCacheResult rc) {
  switch (rc) {
    case QTAC_NOMEM: return "out of memory";
    case QTAC_NOCONTEXT: case QTAC_NOSESSION: return "the network library could not be set up";
    case QTAC_NOADDRESS: case QTAC_NOLOCAL: return "no address was given";
    case QTAC_FULL: return "every connection is in use";
    case QTAC_TOOLONG: return "the address is longer than 254 characters";
    case QTAC_RESOLVE: return "the address cannot be resolved (check the name or the address's syntax)";
    case QTAC_NOPROTO: return nserrtxt(NSE_NOPROTO); /* in the words the agent and nnresolve use */
    case QTAC_CONNECT: return "nothing answers there: is the agent running, and is this its address?";
    case QTAC_LISTEN: return "the address cannot be listened on: it is in use or not this host's";
    case QTAC_INUSE: return "the address cannot be listened on: another program holds it";
    case QTAC_NOACCESS:
      return "the system refuses this account a connection to the agent's ipc socket (permission)";
    case QTAC_BADPEER: return "the other side did not speak this protocol in time";
    case QTAC_TIMEOUT:
      return "no answer within " + std::to_string(g_timeout_seconds) +
             " seconds (--timeout): the agent may be stopped, or too busy to take a new console";
    case QTAC_NOHOST: return "this host's name cannot be read";
    default: return "the connection failed (code " + std::to_string(int(rc)) + ")";
  }
}

struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> opts; /* --name value (the last one given), or "1" for flags */
  std::vector<std::pair<std::string, std::string>> all; /* every option in order (repeated ones) */
};

/*
** Splits the command line into words and options. Returns false, the usage
** to follow, when no command is given, an option is unknown (said on the
** standard error) or an option's value is missing (said too).
*/
bool parse(int argc, char **argv, Args *a) {
  static const char *const with_value[] = {
      "--agent",       "--spawn",         "--from",        "--via",          "--timeout",
      "--protocol",    "--language",      "--max-jobstat", "--max-evtrpt",   "--count",
      "--user",        "--password-file", "--owner",       "--schedule",     "--inline",
      "--inline-file", "--script",        "--flags",       "--arg",          "--input",
      "--input-text",  "--object",        "--owner-word",  "--output-limit", "--console",
      "--key-file",    "--event",         "--interval",    "--fixit-job"};
  static const char *const flags[] = {"--binary", "--disabled", "--held", "--interrupt", "--admin"};
  for (int i = 1; i < argc; i++) {
    std::string w = argv[i];
    if (w.rfind("--", 0) != 0) {
      a->words.push_back(w);
      continue;
    }
    bool takes = false, flag = false;
    for (const char *o : with_value) takes = takes || w == o;
    for (const char *o : flags) flag = flag || w == o;
    if (takes) {
      if (i + 1 >= argc) {
        fprintf(stderr, "zulconsole: %s needs a value\n", w.c_str());
        return false;
      }
      a->opts[w] = argv[++i];
      a->all.emplace_back(w, argv[i]);
    } else if (flag) {
      a->opts[w] = "1";
      a->all.emplace_back(w, "1");
    } else {
      fprintf(stderr, "zulconsole: unknown option: %s\n", w.c_str());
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

/* The console's name: --console, else $ZULMAR_CONSOLE, else "". */
std::string console_name(const Args &a) {
  auto it = a.opts.find("--console");
  if (it != a.opts.end()) return it->second;
  const char *env = getenv("ZULMAR_CONSOLE");
  return env ? env : "";
}

/* The console's own key file: --key-file, else $ZULMAR_CONSOLE_KEY, else ~/.config/zulmar/consoles/NAME.key. */
std::string console_key_file(const Args &a, const std::string &name) {
  auto it = a.opts.find("--key-file");
  if (it != a.opts.end()) return it->second;
  const char *env = getenv("ZULMAR_CONSOLE_KEY");
  if (env && *env) return env;
  const char *home = getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/zulmar/consoles/" + name + ".key";
}

/* The network context and the console's connection cache. */
struct Console {
  NetworkGlobalContext *nl = nullptr;
  RpcContext *rpc = nullptr;
  ConnectionCache cache{};
  CallerIdentity identity{};

  /* The proof this console gives: a named console's key, else none. Either
  ** way the console calls an agent, which must prove itself before anything
  ** that matters is sent (with the key, or by its ipc socket's directory). */
  bool load_identity(const Args &a) {
    std::string name = console_name(a);
    qtacsid_SetIdentity(&cache, &identity);
    if (name.empty()) return true;
    if (!qtauvnm_ValidName(name.c_str())) {
      fprintf(stderr, "zulconsole: not a console name: %s\n", name.c_str());
      return false;
    }
    std::string file = console_key_file(a, name);
    CallerAuthResult rc = qtaurky_ReadKey(file, 1, identity.key);
    if (rc != CallerAuthResult::kOk) {
      struct stat st;
      if (rc != CallerAuthResult::kUnsafe && lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
        /* No key at all: the console was never admitted, or its key is elsewhere. */
        fprintf(stderr,
                "zulconsole: console %s has no key file %s: admit it with `zulconsole admit %s` "
                "(run by the agent's account on the agent's host), "
                "or name its key with --key-file FILE\n",
                name.c_str(), file.c_str(), name.c_str());
        return false;
      }
      fprintf(stderr, "zulconsole: cannot use the key file %s: %s\n", file.c_str(),
              rc == CallerAuthResult::kUnsafe
                  ? "it must be a file of this account that nobody else may read"
                  : "unreadable or not a key (one line of 64 hex digits)");
      return false;
    }
    identity.kind = RPCC_CONSOLE;
    snprintf(identity.name, sizeof identity.name, "%s", name.c_str());
    return true;
  }

  ~Console() {
    explicit_bzero(identity.key, sizeof identity.key);
    if (cache.slots) static_cast<void>(qtacdei_DeinitializeCache(&cache)); /* open: cannot fail */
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
    g_timeout_seconds = std::min<unsigned long>(secs, 86400);
    rpc->rcvtmo = uint32_t(g_timeout_seconds * 100);
    rpc->msgtmo = rpc->rcvtmo * 2;
    ConnCacheResult rc = qtacini_InitializeCache(nl, nslots, &cache, local.c_str(), 0, listen);
    if (rc != QTAC_OK) {
      fprintf(stderr, "zulconsole: cannot %s %s: %s\n", listen ? "listen on" : "use", local.c_str(),
              cache_text(rc).c_str());
      return false;
    }
    /* The connection and its hand-shake wait as long as an answer does: a busy
    ** agent takes a new console when its turn comes, within --timeout. */
    cache.call_wait_cs = rpc->rcvtmo;
    /* The proof goes with the call: a new connection costs one exchange fewer. */
    cache.proof_with_call = 1;
    auto v = a.opts.find("--via");
    if (v != a.opts.end()) via = v->second;
    return true;
  }

  /* A parameter of the parameter file, or "". */
  std::string param(const char *name) {
    const char *v = nullptr;
    size_t len = 0;
    if (nlpagsp(nullptr, nl->params, name, 0, 0, &v, &len) != 0) return "";
    return std::string(v, len);
  }

  std::string via; /* --via: the tunnel dialled in place of each address */

  /* Run fn on a connection to the agent's listener of role (QTAU_ROLE_) at address (through
  ** the tunnel --via names, when given); a failed call drops the connection. */
  template <typename F>
  int with_connection(const std::string &address, F fn, uint32_t role = QTAU_ROLE_COMMAND) {
    NsConnection *conn = nullptr;
    cache.named_endpoint.clear();
    if (!via.empty() && nsendpointof(address.c_str(), 0, &cache.named_endpoint, nullptr) != 0) {
      fprintf(stderr, "zulconsole: cannot reach %s: %s\n", address.c_str(),
              cache_text(QTAC_RESOLVE).c_str());
      return -1;
    }
    const std::string &dial = via.empty() ? address : via;
    ConnCacheResult rc =
        qtacgrc_GetRoleConnection(&cache, QTAX_RPC_KIND, role, dial.c_str(), 0, &conn);
    if (rc == QTAC_DENIED) {
      fprintf(stderr, "zulconsole: %s refused this console: %s\n", address.c_str(), cache.refusal);
      return -1;
    }
    if (rc == QTAC_UNPROVED) {
      fprintf(stderr, "zulconsole: nothing sent to %s: %s\n", address.c_str(), cache.refusal);
      return -1;
    }
    if (rc != QTAC_OK) {
      unreachable(address, rc);
      return -1;
    }
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    int status = fn(&b);
    /* A call that failed may have met the refusal of the proof that went with it. */
    if (status) rc = qtacvdt_Verdict(&cache, conn);
    /* The command's outcome is the call's: giving the connection back changes nothing of it. */
    if (status) static_cast<void>(qtacicon_InvalidateConnection(&cache, conn));
    else static_cast<void>(qtacrcon_ReleaseConnection(&cache, conn));
    if (rc == QTAC_DENIED) {
      fprintf(stderr, "zulconsole: %s refused this console: %s\n", address.c_str(), cache.refusal);
      return -1;
    }
    if (status && rc == QTAC_BADPEER) {
      unreachable(address, rc);
      return -1;
    }
    return status;
  }

  /* Says why the agent at address could not be reached (rc): through the
  ** tunnel --via names, a connection that failed is the tunnel's, and the
  ** message names it; a socket this account may not connect to is named
  ** with the reason the cache kept. */
  void unreachable(const std::string &address, ConnCacheResult rc) {
    std::string why = rc == QTAC_NOACCESS ? std::string(cache.refusal) : cache_text(rc);
    if (!via.empty() && rc == QTAC_CONNECT)
      why = "nothing answers at the tunnel " + via +
            ": is the tunnel running, and is this its address?";
    if (via.empty())
      fprintf(stderr, "zulconsole: cannot reach %s: %s\n", address.c_str(), why.c_str());
    else
      fprintf(stderr, "zulconsole: cannot reach %s through the tunnel %s: %s\n", address.c_str(),
              via.c_str(), why.c_str());
  }
};

/*
** Says why a command failed and returns its exit status 1. A call whose
** reply did not come within --timeout is no refusal: the agent may have
** done it all the same, and the message says so; any other status is the
** agent's refusal (the agent also drops a call it refuses unheard), in its
** words.
*/
int refused(const char *what, int status, std::string (*text)(int) = zcStatusText) {
  if (status < 0) return 1; /* already said */
  const char *maybe =
      std::strcmp(what, "schedulejob") == 0
          ? "the job may still have been scheduled and run (showschedule lists this console's jobs)"
          : "the agent may still have done it";
  if (status == NCRSE_TIMEOUT) {
    fprintf(
        stderr,
        "zulconsole: %s: no reply from the agent within %lu seconds (--timeout; status %d); %s\n",
        what, g_timeout_seconds, status, maybe);
  } else {
    fprintf(stderr, "zulconsole: %s refused by the agent: status %d (%s)\n", what, status,
            text(status).c_str());
  }
  return 1;
}

/* What to do when no home is known, for the messages that need one. */
constexpr char kSetHome[] =
    "set ZULMAR_HOME to the agent's home "
    "(zulmkhome DIR lays one out; scripts/mkhome in the source tree)";

/* Says that no agent address is known, and where one is set (or how to lay out a missing home). */
void no_agent_address() {
  const char *admin = getenv("XKP_ADMIN");
  const char *home = getenv("ZULMAR_HOME");
  if (admin && *admin)
    fprintf(stderr,
            "zulconsole: no agent address: give --agent, or set tolvex.address in %s/snmp.zul\n",
            admin);
  else if (struct stat st;
           home && *home && stat((std::string(home) + "/network/agent").c_str(), &st) != 0)
    fprintf(stderr, "zulconsole: no agent address: give --agent, or %s\n",
            os_HomeAdvice(home).c_str());
  else if (home && *home)
    fprintf(stderr,
            "zulconsole: no agent address: give --agent, or set tolvex.address in "
            "%s/network/admin/snmp.zul\n",
            home);
  else fprintf(stderr, "zulconsole: no agent address: give --agent, or %s\n", kSetHome);
}

std::string agent_address(const Args &a, Console &c) {
  auto it = a.opts.find("--agent");
  if (it != a.opts.end()) return it->second;
  return c.param("tolvex.address");
}

int cmd_getagentinfo(const Args &a, Console &c) {
  if (a.words.size() != 1) return usage();
  std::string addr = agent_address(a, c);
  if (addr.empty()) {
    no_agent_address();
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
    no_agent_address();
    return 2;
  }
  /* An address the agent cannot call would take reports nobody gets: said here, nothing sent. */
  NsAddress parsed;
  if (nsaddr_parse(a.words[2].c_str(), a.words[2].size(), false, &parsed) == NSE_NOPROTO) {
    fprintf(stderr,
            "zulconsole: setuser: the agent cannot call %s: %s; give a tcp or ipc address\n",
            a.words[2].c_str(), nserrtxt(NSE_NOPROTO));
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
  int rc = c.with_connection(
      spawn,
      [&](ConnectionBinding *b) {
        return put ? qtarcpf_PutFile(c.rpc, b, remote.c_str(), local.c_str(), binary)
                   : qtarcgf_GetFile(c.rpc, b, remote.c_str(), local.c_str(), binary);
      },
      QTAU_ROLE_FILE);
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
  /* --count counts the reports printed. */
  while (!stop_requested && !(count && zcListenPrinted >= count) &&
         !(secs && std::chrono::steady_clock::now() >= until)) {
    NsConnection *conn = nullptr;
    const char *peer;
    size_t plen;
    /* A caller that fails its hand-shake costs only itself: the listener goes on. */
    static_cast<void>(qtacpcon_PollConnection(&c.cache, &peer, &plen, &conn));
    if (!conn) {
      /* Until a new caller, or the next call on a connection kept open: the
      ** agent sends its reports one after another on one connection. The
      ** tenth of a second bounds how late --timeout and a signal are seen. */
      static_cast<void>(qtacwai_WaitForCallers(&c.cache, -1, 10));
      continue;
    }
    ncrsbind bind{QTAX_RPC_KIND, conn, 1, 0, 0};
    uint32_t proc = 0;
    int rc = qtaxdsp_DispatchRpc(&ctx, c.rpc, &bind, zcListenTable, &proc, 0);
    if (rc) {
      static_cast<void>(qtacicon_InvalidateConnection(&c.cache, conn));
    } else {
      static_cast<void>(qtacrcon_ReleaseConnection(&c.cache, conn));
    }
  }
  return 0;
}

/* The value of an option, or "". */
std::string opt_of(const Args &a, const char *name) {
  auto it = a.opts.find(name);
  return it == a.opts.end() ? std::string() : it->second;
}

/* The agent's address, or a message and "". */
std::string need_agent(const Args &a, Console &c) {
  std::string addr = agent_address(a, c);
  if (addr.empty()) no_agent_address();
  return addr;
}

/* A whole local file into *out; false with a message when it cannot be read. */
bool read_local(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "zulconsole: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

/* A number option in [0, max]; an absent option keeps *out. */
bool number_opt(const Args &a, const char *name, unsigned long max, unsigned long *out) {
  std::string v = opt_of(a, name);
  if (v.empty()) return true;
  unsigned long n = 0;
  if (!number(v, &n) || n > max) {
    fprintf(stderr, "zulconsole: %s takes a number up to %lu: %s\n", name, max, v.c_str());
    return false;
  }
  *out = n;
  return true;
}

/* A job id word; false when it is not one. */
bool job_id_of(const std::string &text, uint32_t *id) {
  unsigned long n = 0;
  if (!number(text, &n) || n == 0 || n > 0xffffffffUL) {
    fprintf(stderr, "zulconsole: not a job id: %s\n", text.c_str());
    return false;
  }
  *id = uint32_t(n);
  return true;
}

/* Tcl's own list functions, from the Tcl library. */
struct TclLists {
  decltype(&Tcl_Merge) merge = nullptr;
  decltype(&Tcl_SplitList) split = nullptr;
  decltype(&Tcl_Free) free = nullptr;
};

/*
** The list functions, the Tcl library loaded at the first call: a command
** without lists (getagentinfo and most others) never loads it, which keeps
** the console's start short. Returns NULL, said on the standard error, when
** the library cannot be loaded.
*/
const TclLists *tcl_lists() {
  static const TclLists lists = [] {
    TclLists l;
    void *lib = dlopen(ZC_TCL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "zulconsole: cannot load the Tcl library %s: %s\n", ZC_TCL_LIBRARY,
              dlerror());
      return l;
    }
    l.merge = reinterpret_cast<decltype(&Tcl_Merge)>(dlsym(lib, "Tcl_Merge"));
    l.split = reinterpret_cast<decltype(&Tcl_SplitList)>(dlsym(lib, "Tcl_SplitList"));
    l.free = reinterpret_cast<decltype(&Tcl_Free)>(dlsym(lib, "Tcl_Free"));
    if (!l.merge || !l.split || !l.free) {
      fprintf(stderr, "zulconsole: the Tcl library %s lacks its list functions\n", ZC_TCL_LIBRARY);
      l = TclLists{};
    }
    return l;
  }();
  return lists.merge ? &lists : nullptr;
}

/* The words as one Tcl list, built by Tcl's own quoting: arguments travel so.
** No words make the empty list, with no Tcl library loaded (a call without
** arguments starts that much sooner). Returns false when the Tcl library
** cannot be loaded (said). */
bool tcl_list(const std::vector<std::string> &words, std::string *list) {
  if (words.empty()) {
    list->clear();
    return true;
  }
  const TclLists *tcl = tcl_lists();
  if (!tcl) return false;
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  char *merged = tcl->merge(int(argv.size()), argv.data());
  *list = merged ? merged : "";
  tcl->free(merged);
  return true;
}

int cmd_schedulejob(const Args &a, Console &c) {
  if (a.words.size() != 1) return usage();
  std::string user = opt_of(a, "--user"), owner = opt_of(a, "--owner"), pwfile = opt_of(a, "--password-file");
  if (user.empty() || owner.empty() || pwfile.empty() || !a.opts.count("--schedule")) {
    fprintf(stderr, "zulconsole: schedulejob needs --user, --password-file, --owner and --schedule\n");
    return usage();
  }
  int scripts = int(a.opts.count("--inline")) + int(a.opts.count("--inline-file")) + int(a.opts.count("--script"));
  if (scripts != 1) {
    fprintf(stderr, "zulconsole: schedulejob needs one of --inline, --inline-file and --script\n");
    return usage();
  }
  unsigned long flags = 0, owner_word = 0, limit = 65536;
  if (!number_opt(a, "--flags", 0xffffffffUL, &flags) || !number_opt(a, "--owner-word", 0xffffffffUL, &owner_word) ||
      !number_opt(a, "--output-limit", 0xffffffffUL, &limit))
    return 2;

  /* The password: the first line of its file, never a command-line word. */
  std::string password;
  if (!read_local(pwfile, &password)) return 2;
  password = password.substr(0, password.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();

  std::string script_text;
  ScriptDescriptor script{SCRIPT_KIND_INLINE, nullptr};
  if (a.opts.count("--script")) {
    script.kind = SCRIPT_KIND_FILE;
    script_text = opt_of(a, "--script");
  } else if (a.opts.count("--inline-file")) {
    if (!read_local(opt_of(a, "--inline-file"), &script_text)) return 2;
  } else {
    script_text = opt_of(a, "--inline");
  }
  script.text = script_text.data();

  /* Inputs in the order given: files the job reads, or inline texts. */
  std::vector<std::string> input_texts;
  std::vector<uint8_t> input_kinds;
  std::vector<std::string> job_args;
  for (const auto &[name, value] : a.all) {
    if (name == "--input" || name == "--input-text") {
      input_kinds.push_back(name == "--input" ? SCRIPT_KIND_FILE : SCRIPT_KIND_INLINE);
      input_texts.push_back(value);
    } else if (name == "--arg") {
      job_args.push_back(value);
    }
  }
  if (input_texts.size() > 0xffff || job_args.size() > 0xffff) return usage();
  std::vector<ScriptDescriptor> inputs;
  for (size_t i = 0; i < input_texts.size(); i++) inputs.push_back({input_kinds[i], input_texts[i].data()});

  std::string arg_list;
  if (!tcl_list(job_args, &arg_list)) return 2;

  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  std::string object = opt_of(a, "--object"), schedule = opt_of(a, "--schedule");
  JobAccount account{user.data(), password.data()};
  JobArguments job{};
  job.script = &script;
  job.input_count = uint16_t(inputs.size());
  job.inputs = inputs.empty() ? nullptr : inputs.data();
  job.object = object.data();
  job.account = &account;
  job.schedule = schedule.data();
  job.argc = uint32_t(job_args.size());
  job.args = arg_list.data();
  job.owner = {owner.data(), uint32_t(owner_word)};
  job.disabled = a.opts.count("--disabled") ? 1 : 0;
  job.held = a.opts.count("--held") ? 1 : 0;
  job.flags = uint32_t(flags);
  job.output_limit = uint32_t(limit);
  uint32_t id = 0;
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) { return qtarcsc_ScheduleJob(c.rpc, b, &job, &id); });
  explicit_bzero(password.data(), password.size());
  if (rc) return refused("schedulejob", rc, zcJobStatusText);
  printf("%u\n", unsigned(id));
  return 0;
}

int cmd_modifyjob(const Args &a, Console &c) {
  uint32_t id = 0;
  if (a.words.size() != 3 || !job_id_of(a.words[1], &id)) return usage();
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  uint16_t disabled = a.opts.count("--disabled") ? 1 : 0;
  int rc = c.with_connection(
      addr, [&](ConnectionBinding *b) { return qtarcmj_ModifyJob(c.rpc, b, id, a.words[2].c_str(), disabled); });
  if (rc) return refused("modifyjob", rc, zcJobStatusText);
  printf("job %u modified\n", unsigned(id));
  return 0;
}

int cmd_showschedule(const Args &a, Console &c) {
  if (a.words.size() != 1) return usage();
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  std::vector<uint32_t> ids;
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) {
    uint32_t count = 0, *list = nullptr;
    RpcListing *listing = nullptr;
    int status = qtarcss_ShowSchedule(c.rpc, b, &count, &list, &listing);
    if (listing) {
      if (status == 0 && list) ids.assign(list, list + count);
      qtarcfl_FinishListing(listing);
    }
    return status;
  });
  if (rc) return refused("showschedule", rc, zcJobStatusText);
  for (uint32_t id : ids) printf("%u\n", unsigned(id));
  return 0;
}

int cmd_canceljob(const Args &a, Console &c) {
  uint32_t id = 0;
  if (a.words.size() != 2 || !job_id_of(a.words[1], &id)) return usage();
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  uint16_t interrupt = a.opts.count("--interrupt") ? 1 : 0;
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) { return qtarccj_CancelJob(c.rpc, b, interrupt, id); });
  if (rc) return refused("canceljob", rc, zcJobStatusText);
  printf("job %u cancelled\n", unsigned(id));
  return 0;
}

/* registerevent: stores an event registration and prints its id. */
int cmd_registerevent(const Args &a, Console &c) {
  if (a.words.size() != 1) return usage();
  std::string owner = opt_of(a, "--owner"), event = opt_of(a, "--event"), object = opt_of(a, "--object");
  unsigned long interval = 0, fixit = 0, flags = 0, owner_word = 0;
  if (owner.empty() || event.empty() || !a.opts.count("--interval")) {
    fprintf(stderr, "zulconsole: registerevent needs --owner, --event and --interval\n");
    return 2;
  }
  if (!number_opt(a, "--interval", 0xffffffffUL, &interval) || !number_opt(a, "--fixit-job", 0xffffffffUL, &fixit) ||
      !number_opt(a, "--flags", 0xffffffffUL, &flags) || !number_opt(a, "--owner-word", 0xffffffffUL, &owner_word))
    return 2;
  std::vector<std::string> words;
  for (const auto &o : a.all)
    if (o.first == "--arg") words.push_back(o.second);
  if (words.size() > 0xffff) return usage();
  std::string args;
  if (!tcl_list(words, &args)) return 2;
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  RegistrationRequest req{event.data(), object.data(), uint16_t(words.size()), args.data(),
                          {owner.data(), uint32_t(owner_word)}, uint32_t(fixit), uint32_t(flags)};
  uint32_t id = 0;
  char *text = nullptr;
  int rc = c.with_connection(
      addr, [&](ConnectionBinding *b) { return qtarcrg_RegisterEvent(c.rpc, b, &req, uint32_t(interval), &id, &text); });
  std::string said = text ? text : "";
  free(text);
  if (rc) {
    refused("registerevent", rc, zcEventStatusText);
    if (!said.empty()) fprintf(stderr, "zulconsole: %s\n", said.c_str());
    return 1;
  }
  /* An accepted registration may come with a word on it (its database is down, say). */
  if (!said.empty()) fprintf(stderr, "zulconsole: registerevent: %s\n", said.c_str());
  printf("%u\n", unsigned(id));
  return 0;
}

/* cancelevent: removes one of this console's registrations. */
int cmd_cancelevent(const Args &a, Console &c) {
  uint32_t id = 0;
  if (a.words.size() != 2 || !job_id_of(a.words[1], &id)) return usage();
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) { return qtarccr_CancelRegistration(c.rpc, b, id); });
  if (rc) return refused("cancelevent", rc, zcEventStatusText);
  printf("registration %u cancelled\n", unsigned(id));
  return 0;
}

/* modifyevent: changes a registration of this console (its owner word). */
int cmd_modifyevent(const Args &a, Console &c) {
  uint32_t id = 0;
  unsigned long word = 0;
  if (a.words.size() != 2 || !job_id_of(a.words[1], &id)) return usage();
  if (!number_opt(a, "--owner-word", 0xffffffffUL, &word)) return 2;
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  int rc = c.with_connection(
      addr, [&](ConnectionBinding *b) { return qtarcmr_ModifyRegistration(c.rpc, b, id, uint32_t(word)); });
  if (rc) return refused("modifyevent", rc, zcEventStatusText);
  printf("registration %u modified\n", unsigned(id));
  return 0;
}

/* showevents: every registration as one JSON object a line. */
int cmd_showevents(const Args &a, Console &c) {
  if (a.words.size() != 1) return usage();
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  std::vector<std::string> lines;
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) {
    uint32_t count = 0;
    RegistrationRow *rows = nullptr;
    RpcListing *listing = nullptr;
    int status = qtarcse_ShowEventReg(c.rpc, b, &count, &rows, &listing);
    if (listing) {
      if (status == 0 && rows)
        for (uint32_t i = 0; i < count; i++) lines.push_back(zcjson_Registration(&rows[i]));
      qtarcfl_FinishListing(listing);
    }
    return status;
  });
  if (rc) return refused("showevents", rc, zcEventStatusText);
  for (const std::string &l : lines) printf("%s\n", l.c_str());
  return 0;
}

int cmd_getpackageinfo(const Args &a, Console &c) {
  if (a.words.size() > 2) return usage();
  std::string addr = need_agent(a, c);
  if (addr.empty()) return 2;
  const char *name = a.words.size() == 2 ? a.words[1].c_str() : "";
  char *result = nullptr;
  int status = 0;
  int rc = c.with_connection(addr, [&](ConnectionBinding *b) {
    status = qtarcpi_GetPackageInfo(c.rpc, b, name, &result);
    /* The library's refusal (status 2) comes as a reply: the connection stays good. */
    return status == 2 ? 0 : status;
  });
  std::string text = result ? result : "";
  std::free(result);
  if (rc) return refused("getpackageinfo", rc);
  if (status == 2) {
    fprintf(stderr, "zulconsole: getpackageinfo refused by the agent: status 2 (%s)\n", text.c_str());
    return 1;
  }
  /* One JSON object a line, each record's six fields by name. A name's
  ** answer is a list of its record; the whole repository's is a list of one
  ** element, the list of every record. */
  const TclLists *tcl = tcl_lists();
  if (!tcl) return 2;
  std::string listing = text;
  if (!*name) {
    int n = 0;
    const char **outer = nullptr;
    if (tcl->split(nullptr, text.c_str(), &n, &outer) == TCL_OK) {
      listing = n == 1 ? outer[0] : n == 0 ? "" : text;
      tcl->free(reinterpret_cast<char *>(outer));
    }
  }
  int count = 0;
  const char **records = nullptr;
  if (tcl->split(nullptr, listing.c_str(), &count, &records) != TCL_OK) {
    printf("{\"record\":%s}\n", zcjson_String(text.c_str()).c_str());
    return 0;
  }
  static const char *const kFields[] = {"name", "tree", "label", "version", "products", "medium"};
  for (int i = 0; i < count; i++) {
    int n = 0;
    const char **f = nullptr;
    if (tcl->split(nullptr, records[i], &n, &f) != TCL_OK || n != 6) {
      printf("{\"record\":%s}\n", zcjson_String(records[i]).c_str());
      if (f) tcl->free(reinterpret_cast<char *>(f));
      continue;
    }
    std::string out = "{";
    for (int k = 0; k < 6; k++) {
      out += std::string(k ? "," : "") + "\"" + kFields[k] + "\":";
      int pn = 0;
      const char **p = nullptr;
      if (k == 4 && tcl->split(nullptr, f[k], &pn, &p) == TCL_OK) {
        out += "[";
        for (int j = 0; j < pn; j++) out += std::string(j ? "," : "") + zcjson_String(p[j]);
        out += "]";
        tcl->free(reinterpret_cast<char *>(p));
      } else {
        out += zcjson_String(f[k]);
      }
    }
    printf("%s}\n", out.c_str());
    tcl->free(reinterpret_cast<char *>(f));
  }
  tcl->free(reinterpret_cast<char *>(records));
  return 0;
}

/* Makes the keys of a console: the agent's copy and the console's own file. */
int cmd_admit(const Args &a) {
  if (a.words.size() != 2) return usage();
  const std::string &name = a.words[1];
  if (!qtauvnm_ValidName(name.c_str())) {
    fprintf(stderr, "zulconsole: not a console name (letters, digits, '.', '_', '-'): %s\n", name.c_str());
    return 2;
  }
  std::string dir;
  if (qtaukdr_KeyDirectory(&dir) != CallerAuthResult::kOk) {
    fprintf(stderr, "zulconsole: no agent home: %s\n", kSetHome);
    return 2;
  }
  std::string file = console_key_file(a, name);
  if (!a.opts.count("--key-file") && !getenv("ZULMAR_CONSOLE_KEY")) {
    /* The default place: make its directories private. */
    std::string d = file.substr(0, file.rfind('/'));
    for (size_t p = d.find('/', 1); ; p = d.find('/', p + 1)) {
      mkdir(d.substr(0, p).c_str(), 0700);
      if (p == std::string::npos) break;
    }
  }
  CallerAuthResult rc = qtauadm_AdmitConsole(dir, name.c_str(), file);
  if (rc == CallerAuthResult::kOk && a.opts.count("--admin") &&
      qtauadg_GrantAdmin(dir, name.c_str()) != CallerAuthResult::kOk) {
    fprintf(stderr, "zulconsole: cannot mark console %s as an administrator's in %s\n", name.c_str(), dir.c_str());
    (void)qtaurvk_RevokeConsole(dir, name.c_str());
    unlink(file.c_str());
    return 1;
  }
  if (rc == CallerAuthResult::kExists) {
    fprintf(stderr, "zulconsole: console %s has a key already (%s/%s.key or %s); revoke it first\n", name.c_str(),
            dir.c_str(), name.c_str(), file.c_str());
    return 1;
  }
  if (rc != CallerAuthResult::kOk) {
    fprintf(stderr, "zulconsole: cannot write the keys of console %s in %s and %s\n", name.c_str(), dir.c_str(),
            file.c_str());
    return 1;
  }
  printf("console %s admitted%s; its key is in %s\n", name.c_str(),
         a.opts.count("--admin") ? " as an administrator's" : "", file.c_str());
  return 0;
}

/* Removes the agent's copy of a console's key: the console is refused from its next connection on. */
int cmd_revoke(const Args &a) {
  if (a.words.size() != 2) return usage();
  std::string dir;
  if (qtaukdr_KeyDirectory(&dir) != CallerAuthResult::kOk) {
    fprintf(stderr, "zulconsole: no agent home: %s\n", kSetHome);
    return 2;
  }
  if (qtaurvk_RevokeConsole(dir, a.words[1].c_str()) != CallerAuthResult::kOk) {
    fprintf(stderr, "zulconsole: console %s has no key in %s\n", a.words[1].c_str(), dir.c_str());
    return 1;
  }
  printf("console %s revoked\n", a.words[1].c_str());
  return 0;
}

int cmd_putfile(const Args &a, Console &c) { return cmd_file(a, c, true); }
int cmd_getfile(const Args &a, Console &c) { return cmd_file(a, c, false); }

/* One console command of the procedure list: its name, its arguments and what runs it. */
struct ProcedureCommand {
  const char *name;
  const char *arguments; /* a "\n" begins a continuation line */
  int (*run)(const Args &, Console &);
};

/* The commands of the procedure list, in its order. */
// clang-format off
#define RPC_COMMAND(name, arguments) {#name, arguments, cmd_##name},
#define RPC_NO_COMMAND
#define ZC_PROCEDURE_COMMAND(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) command
const ProcedureCommand kCommands[] = {RPC_PROCEDURE_LIST(ZC_PROCEDURE_COMMAND)};
#undef ZC_PROCEDURE_COMMAND
#undef RPC_NO_COMMAND
#undef RPC_COMMAND
// clang-format on

/* The commands that call no procedure, after the procedure list's. */
const ProcedureCommand kLocalCommands[] = {
    {"listen", "ADDRESS [--count N]", nullptr},
    {"admit", "NAME [--key-file FILE] [--admin]", nullptr},
    {"revoke", "NAME", nullptr},
};

int usage(FILE *to) {
  std::string text =
      "usage: zulconsole [--agent ADDRESS] [--spawn ADDRESS] [--from ADDRESS] [--via ADDRESS] "
      "[--timeout SECONDS] COMMAND ...\n";
  auto add = [&](const ProcedureCommand &c) {
    std::string line = std::string("  ") + c.name + (*c.arguments ? " " : "");
    std::string indent(line.size(), ' ');
    for (const char *p = c.arguments; *p; p++)
      line += *p == '\n' ? "\n" + indent : std::string(1, *p);
    text += line + "\n";
  };
  for (const ProcedureCommand &c : kCommands) add(c);
  for (const ProcedureCommand &c : kLocalCommands) add(c);
  text += "  (a console proves itself with --console NAME and --key-file FILE)\n";
  fputs(text.c_str(), to);
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return usage(stdout);
  if (ProductVersionAsked(argc, argv, "zulconsole")) return 0;
  /* Without ZULMAR_HOME: the installed service's home. */
  os_UseInstalledHome();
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
  if (cmd == "admit") return cmd_admit(a);
  if (cmd == "revoke") return cmd_revoke(a);
  for (const auto &command : kCommands) {
    if (cmd != command.name) continue;
    if (!c.start(a, from, 0, 2) || !c.load_identity(a)) return 2;
    return command.run(a, c);
  }
  fprintf(stderr, "zulconsole: unknown command: %s\n", cmd.c_str());
  return usage();
}
