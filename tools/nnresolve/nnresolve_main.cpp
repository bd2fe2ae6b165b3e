/*
** nnresolve: the operator's view of naming and routing.
**
**     nnresolve [--connect] NAME [name=value ...]
**
** Resolves NAME through the naming adapters (names files xkpnames.zul, then
** the name server) exactly as the agent does, and prints the connect
** address. With --connect it also opens a session through the routed call
** (routing files xkpnav.zul and intchg.zul) and reports the outcome. The
** network parameters come from snmp.zul in $XKP_ADMIN or
** $ZULMAR_HOME/network/admin; name=value words override them.
**
** Exit status: 0 resolved (and connected), 1 the name did not resolve or the
** connection failed, 2 usage or start-up failure.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nlst.h"
#include "nnf.h"
#include "nri.h"
#include "wsnt.h"

namespace {

int usage() {
  fprintf(stderr, "usage: nnresolve [--connect] NAME [name=value ...]\n");
  return 2;
}

/* The newest errors of the stack, one per line, for the user. */
std::string stack_text(NetworkGlobalContext* ctx) {
  std::string t = nlerstext(&ctx->errstk);
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.empty() ? "no further information" : t;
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
  bool connect = false;
  const char* name = nullptr;
  std::vector<const char*> words;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--connect") == 0 && !name)
      connect = true;
    else if (!name && argv[i][0] != '-')
      name = argv[i];
    else if (name && strchr(argv[i], '='))
      words.push_back(argv[i]);
    else
      return usage();
  }
  if (!name || !*name) return usage();
  nlstddesc d{};
  d.prodver = 120594691;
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
  nnfgend(ctx);
  nlstdstp(ctx);
  return status;
}
