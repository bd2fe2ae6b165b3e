/*
** nnresolve: the operator's view of naming and routing.
**
**     nnresolve [--connect] NAME [name=value ...]
**     nnresolve --query NAME [--type TYPE ...] [name=value ...]
**     nnresolve --rename NAME NEWNAME [name=value ...]
**     nnresolve --delete NAME [name=value ...]
**     nnresolve --update NAME MODIFICATION TYPE [VALUE [REPLACEMENT]] [name=value ...]
**
** The first form resolves NAME through the naming adapters of the read
** path (names.directory_path: names files xkpnames.zul, the name server)
** exactly as the agent does, and prints the connect address. With --connect
** it also opens a session through the routed call (routing files
** xkpnav.zul and intchg.zul) and reports the outcome.
**
** The other forms send one request to the name servers
** (names.preferred_servers, else the well-known servers), NAME qualified
** with names.default_domain. MODIFICATION is add, remove, replace,
** insert-replace or no-op; TYPE a type name such as a.smd; VALUE and
** REPLACEMENT are read in the type's syntax. Each answer record is printed
** as a JSON line {"name":..,"type":..,"syntax":..,"value":..}, and the
** outcome as a last JSON line {"verb":..,"name":..,"code":..,...}.
**
** The network parameters come from snmp.zul in $XKP_ADMIN or
** $ZULMAR_HOME/network/admin; name=value words override them.
**
** Exit status: 0 resolved (connected, the request succeeded), 1 the name
** did not resolve, the connection or the request failed, 2 usage or
** start-up failure.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nlst.h"
#include "install_places.h"
#include "nncp.h"
#include "nnf.h"
#include "nri.h"
#include "wsnt.h"
#include "product_version.h"

namespace {

/* The newest errors of the stack, one per line, for the user. */
std::string stack_text(NetworkGlobalContext* ctx) {
  std::string t = nlerstext(&ctx->errstk);
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.empty() ? "no further information" : t;
}

/* The usage on to; 0 for --help on the standard output, else 2. */
int usage(FILE* to = stderr) {
  fprintf(to,
          "usage: nnresolve [--connect] NAME [name=value ...]\n"
          "       nnresolve --query NAME [--type TYPE ...] [name=value ...]\n"
          "       nnresolve --rename NAME NEWNAME [name=value ...]\n"
          "       nnresolve --delete NAME [name=value ...]\n"
          "       nnresolve --update NAME add|remove|replace|insert-replace|no-op TYPE [VALUE [REPLACEMENT]]"
          " [name=value ...]\n");
  return to == stdout ? 0 : 2;
}

/* A JSON string literal. */
std::string json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

/* The text of a value for its JSON line. */
std::string value_text(const NamingDataValue& v) {
  if (v.syntax == NNGV_META) return std::to_string(v.metasyntax) + " " + std::to_string(v.metaflags);
  if (v.syntax == NNGV_OCTET) {
    std::string hex;
    char b[4];
    for (unsigned char c : v.text) {
      snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    return hex;
  }
  return v.text;
}

/* A value of the type's syntax from its text; false when it is refused. */
bool make_value(const std::string& type, const std::string& text, NamingDataValue* v) {
  uint8_t code = nngvtc_type_code(type.c_str(), type.size());
  uint8_t syntax = NNGV_TEXT;
  uint16_t flags = 0;
  nngvtm_type_meta(code, type.c_str(), &syntax, &flags);
  switch (syntax) {
    case NNGV_ADDR:
      return nngvadr_make_address(text.c_str(), text.size(), v) == 1;
    case NNGV_DOMAIN:
      return nngvdom_make_domain(text.c_str(), text.size(), v) == 1;
    case NNGV_NVSTR:
    case NNGV_CTEXT:
      return nngvtxt_make_text(syntax, text.c_str(), text.size(), v) == 1;
    default:
      return nngvtxt_make_text(NNGV_TEXT, text.c_str(), text.size(), v) == 1;
  }
}

/* One request verb against the name servers; see the top of the file. */
struct Verb {
  std::string verb;              /* query, rename, delete, update */
  std::vector<std::string> args; /* NAME and what follows it */
  std::vector<std::string> types;
};

int run_verb(NetworkGlobalContext* ctx, const Verb& v) {
  char name[256];
  size_t len = v.args[0].size();
  if (len > 254) {
    fprintf(stderr, "nnresolve: name longer than 254 characters\n");
    return 1;
  }
  memcpy(name, v.args[0].c_str(), len + 1);
  int rc = nncpcin_maybe_init(ctx, nullptr, 0);
  if (rc == 0) rc = nncpqnm_qualify_name(ctx, name, sizeof name - 1, &len);
  std::string qualified(name, len);
  uint16_t flags = 0;
  char canon[256] = "";
  size_t clen = 0;
  uint32_t count = 0, ttl = 0;
  std::string extra;
  if (rc == 0 && v.verb == "query") {
    std::vector<const char*> types;
    for (const auto& t : v.types) types.push_back(t.c_str());
    rc = nncpqry_query(ctx, qualified.c_str(), qualified.size(), types.data(), int(types.size()), 0, &flags, &count,
                       &ttl, canon, sizeof canon, &clen);
    if (rc == 0) {
      std::vector<AnswerRecord> answers(count ? count : 1);
      int got = 0;
      nncpans_answers(ctx, answers.data(), int(answers.size()), &got);
      for (int i = 0; i < got; i++) {
        const AnswerRecord& a = answers[size_t(i)];
        printf("{\"name\":%s,\"type\":%s,\"syntax\":%s,\"value\":%s}\n", json(std::string(canon, clen)).c_str(),
               json(std::string(a.type, a.typelen)).c_str(), json(nngvstx_syntax_text(a.value.syntax)).c_str(),
               json(value_text(a.value)).c_str());
      }
      extra = ",\"answers\":" + std::to_string(count) + ",\"ttl\":" + std::to_string(ttl) +
              ",\"canonical\":" + json(std::string(canon, clen));
    }
  } else if (rc == 0 && v.verb == "rename") {
    char to[256];
    size_t tolen = v.args[1].size();
    if (tolen > 254) return usage();
    memcpy(to, v.args[1].c_str(), tolen + 1);
    rc = nncpqnm_qualify_name(ctx, to, sizeof to - 1, &tolen);
    if (rc == 0) rc = nncpren_rename(ctx, qualified.c_str(), qualified.size(), to, tolen, 0, 0, &flags);
    extra = ",\"new_name\":" + json(std::string(to, tolen));
  } else if (rc == 0 && v.verb == "delete") {
    rc = nncpdel_delete(ctx, qualified.c_str(), qualified.size(), 0, &flags);
  } else if (rc == 0 && v.verb == "update") {
    static const char* const kinds[] = {"", "remove", "add", "replace", "insert-replace", "no-op"};
    NncpModification mod;
    for (int k = 1; k <= 5; k++)
      if (v.args[1] == kinds[k]) mod.type = k;
    if (mod.type == 0) return usage();
    NamingDataValue data, repl;
    mod.tname = v.args[2].c_str();
    if (v.args.size() > 3) {
      if (!make_value(v.args[2], v.args[3], &data)) {
        fprintf(stderr, "nnresolve: %s is not a value of type %s\n", v.args[3].c_str(), v.args[2].c_str());
        return 2;
      }
      mod.data = &data;
    }
    if (v.args.size() > 4) {
      if (!make_value(v.args[2], v.args[4], &repl)) {
        fprintf(stderr, "nnresolve: %s is not a value of type %s\n", v.args[4].c_str(), v.args[2].c_str());
        return 2;
      }
      mod.repl = &repl;
    }
    rc = nncpupd_update(ctx, qualified.c_str(), qualified.size(), 0, &mod, NNCP_CREATENOTFOUND, &flags, canon,
                        sizeof canon, &clen);
  }
  std::string line = "{\"verb\":" + json(v.verb) + ",\"name\":" + json(qualified) + ",\"code\":" +
                     std::to_string(rc) + ",\"authoritative\":" + ((flags & 1) ? "true" : "false") + extra;
  if (rc) line += ",\"message\":" + json(stack_text(ctx));
  printf("%s}\n", line.c_str());
  return rc ? 1 : 0;
}

/*
** Ends the network context: the naming global, the routing global that a
** name-server query builds on its way (its routed call to the name server),
** then the context itself.
*/
void end_network(NetworkGlobalContext* ctx) {
  nnfgend(ctx);
  nrigbd(ctx);
  nlstdstp(ctx);
}

int connect_to(NetworkGlobalContext* ctx, const char* name, const std::string& address) {
  NsGlobal* gbl = nullptr;
  if (nsgblini(ctx, &gbl) != 0) return 2;
  std::string buf = address;
  buf.resize(4096);
  NsDesc a{uint32_t(address.size()), uint32_t(buf.size()), buf.data()};
  char ret[2048];
  NsDesc r{0, sizeof ret, ret};
  NsConnection c{};
  NsResultRecord res{};
  int rc = nricall(gbl, &c, &a, &r, nullptr, &res);
  if (rc == 0) {
    printf("connected to %s\n", name);
    if (r.len) printf("accept data: %.*s\n", int(r.len < sizeof ret ? r.len : sizeof ret), ret);
    nsdisc(&c, NSDISC_NORMAL);
  } else {
    fprintf(stderr, "nnresolve: cannot connect to %s: routing result %u, session error %u (%s)\n", name,
            unsigned(res.nrres), unsigned(res.nsresn), nserrtxt(res.nsresn));
  }
  nrigbd(ctx);
  nsgbltrm(gbl);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return usage(stdout);
  if (ProductVersionAsked(argc, argv, "nnresolve")) return 0;
  /* Started by hand without ZULMAR_HOME: the installed service's home. */
  os_UseInstalledHome();
  bool connect = false;
  const char* name = nullptr;
  std::vector<const char*> words;
  Verb verb;
  size_t need = 0;
  if (argc > 1) {
    std::string first = argv[1];
    if (first == "--query" || first == "--delete") need = 1;
    if (first == "--rename") need = 2;
    if (first == "--update") need = 3;
    if (need) verb.verb = first.substr(2);
  }
  for (int i = need ? 2 : 1; i < argc; i++) {
    if (need) {
      if (strcmp(argv[i], "--type") == 0 && verb.verb == "query" && i + 1 < argc && !verb.args.empty())
        verb.types.push_back(argv[++i]);
      else if (strchr(argv[i], '=') && argv[i][0] != '(' && verb.args.size() >= need)
        words.push_back(argv[i]);
      else if (argv[i][0] != '-' && words.empty() && verb.args.size() < need + (verb.verb == "update" ? 2 : 0))
        verb.args.push_back(argv[i]);
      else
        return usage();
    } else if (strcmp(argv[i], "--connect") == 0 && !name)
      connect = true;
    else if (!name && argv[i][0] != '-')
      name = argv[i];
    else if (name && strchr(argv[i], '='))
      words.push_back(argv[i]);
    else
      return usage();
  }
  if (need && verb.args.size() < need) return usage();
  if (need) name = verb.args[0].c_str();
  if (!name || !*name) return usage();
  nlstddesc d{};
  d.prodver = ZULMAR_VERSION_NUMBER;
  d.product = "TOLVEX";
  d.component = "nnresolve";
  d.compflag = NLSTD_COMPONENT;
  d.pfname = "snmp";
  d.pfext = "zul";
  d.options = NLSTD_OPT_PARAMS | NLSTD_OPT_ARGS;
  d.argc = int(words.size());
  d.argv = words.data();
  NetworkGlobalContext* ctx = nullptr;
  char err[NLSTD_ERRBUF] = "";
  if (nlstdgg(&ctx, &d, err) != 0) {
    fprintf(stderr, "nnresolve: %s\n", err);
    return 2;
  }
  if (need) {
    int status = run_verb(ctx, verb);
    end_network(ctx);
    return status;
  }
  char nbuf[255], abuf[4096], cbuf[255];
  size_t nlen = strlen(name), alen = 0, clen = 0;
  if (nlen > 254) {
    fprintf(stderr, "nnresolve: name longer than 254 characters\n");
    nlstdstp(ctx);
    return 1;
  }
  memcpy(nbuf, name, nlen + 1);
  int rc = nnfan2a(ctx, nbuf, sizeof nbuf, &nlen, abuf, sizeof abuf, &alen, cbuf, sizeof cbuf, &clen);
  int status = 0;
  if (rc != 0) {
    fprintf(stderr, "nnresolve: %s: not resolved (code %d)\n%s\n", name, rc, stack_text(ctx).c_str());
    status = 1;
  } else {
    std::string address(abuf, alen);
    printf("%s\n", address.c_str());
    if (connect) status = connect_to(ctx, name, address);
  }
  end_network(ctx);
  return status;
}
