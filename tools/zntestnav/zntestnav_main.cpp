/*
** zntestnav: a small navigator for tests of routed calls.
**
**     zntestnav --routes FILE [--listen ADDRESS]
**
** Listens on ADDRESS (default tcp on 127.0.0.1, an ephemeral port) and
** prints it as its first line. Each route request frame, "(REQ=(TYPE=t)
** ...(DCNMES=(COMMUNITY=c)...)(FADRL=...))", is answered with a response
** frame holding the route to the first destination community the routes
** file knows:
**     (DESCRIPTION=(REPLY=(M=(RTE=(FADRL=...)(HOPS=(HOP=(GADR=gateway)))
**         (DCNME=(COMMUNITY=c))))))
** The routes file holds lines "community = gateway", the gateway an
** address or NONE (the destination lies in a community local to the
** caller); "NONE other" names the community "other" in DCNME instead. A community it does not know gets a route with ERROR=NOROUTE.
** Each request is logged on the standard output ("route REQUEST-TEXT").
** It ends on SIGTERM or SIGINT.
*/
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nlnv.h"
#include "nlst.h"
#include "wsnt.h"

namespace {

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool load(const std::string& path, std::map<std::string, std::string>* routes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    (*routes)[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return true;
}

/* The reply text for one request text. */
std::string route_for(const std::map<std::string, std::string>& routes, const std::string& req) {
  nlnv* nv = nullptr;
  std::string fadrl = "(FADRL=(FC=)(FG=))", community, gateway;
  if (nlnvcrb(req.c_str(), req.size(), &nv) == 0) {
    const nlnv* f = nullptr;
    if (nlnvfbp(static_cast<const nlnv*>(nv), "REQ/FADRL", 0, &f) == 0) fadrl = nlnvtext(f);
    const nlnv* d = nullptr;
    if (nlnvfbp(static_cast<const nlnv*>(nv), "REQ/DCNMES", 0, &d) == 0 && nlnvisa(d)) {
      for (int i = 1; i <= nlnvnnv(d) && gateway.empty(); i++) {
        const nlnv* c = nullptr;
        const char* a = nullptr;
        size_t alen = 0;
        if (nlnvgin(d, i, &c) != 0 || nlnvgta(c, &a, &alen) != 0) continue;
        auto it = routes.find(std::string(a, alen));
        if (it != routes.end()) {
          community = it->first;
          gateway = it->second;
        }
      }
    }
    nlnvdeb(nv);
  }
  if (gateway.empty()) return "(DESCRIPTION=(REPLY=(M=(RTE=" + fadrl + "(ERROR=NOROUTE)))))";
  if (gateway.rfind("NONE ", 0) == 0) {
    community = trim(gateway.substr(5));
    gateway = "NONE";
  }
  return "(DESCRIPTION=(REPLY=(M=(RTE=" + fadrl + "(HOPS=(HOP=(GADR=" + gateway + ")))(DCNME=(COMMUNITY=" + community +
         "))))))";
}

/* Answer the request frames of one session. */
void serve(const std::map<std::string, std::string>* routes, NsConnection* c) {
  while (!g_stop) {
    int w = nsevwait(c, 20);
    if (w < 0) break;
    if (w == 0) continue;
    uint8_t hdr[5];
    if (nsdrecv(c, hdr, 5) != 5) break;
    size_t recvsize = size_t(hdr[1]) | size_t(hdr[2]) << 8, len = size_t(hdr[3]) | size_t(hdr[4]) << 8;
    std::string req(len, '\0');
    if (len && nsdrecv(c, req.data(), len) != long(len)) break;
    printf("route %s\n", req.c_str());
    fflush(stdout);
    std::string reply = route_for(*routes, req);
    uint8_t out[3] = {0, uint8_t(reply.size()), uint8_t(reply.size() >> 8)};
    if (reply.size() > recvsize) {
      out[0] = 11;
      nsdsend(c, out, 3);
    } else {
      nsdsend(c, out, 3);
      nsdsend(c, reply.data(), reply.size());
    }
    if (nsdo(c, NSDO_SEND, nullptr, nullptr, nullptr, 2, 3) != 0) break;
  }
  nsdisc(c, NSDISC_ABORT);
  delete c;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> routes;
  std::string listen = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))";
  bool have_routes = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--routes") {
      have_routes = load(argv[i + 1], &routes);
      if (!have_routes) {
        fprintf(stderr, "zntestnav: cannot read %s\n", argv[i + 1]);
        return 2;
      }
    } else if (a == "--listen") {
      listen = argv[i + 1];
    } else {
      have_routes = false;
      break;
    }
  }
  if (!have_routes || argc % 2 == 0) {
    fprintf(stderr, "usage: zntestnav --routes FILE [--listen ADDRESS]\n");
    return 2;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  signal(SIGPIPE, SIG_IGN);
  NsGlobal* gbl = nullptr;
  nsgblini(nullptr, &gbl);
  NsConnection l{};
  if (nslisten(gbl, &l, listen.c_str(), 0) != 0) {
    fprintf(stderr, "zntestnav: cannot listen on %s: %s\n", listen.c_str(), nserrtxt(l.nsres.nsresn));
    return 1;
  }
  char addr[512];
  size_t alen = 0;
  nsgetaddr(&l, addr, sizeof addr, &alen);
  printf("%s\n", addr);
  fflush(stdout);
  std::vector<std::thread> threads;
  while (!g_stop) {
    if (nsevwait(&l, 20) != 1) continue;
    auto* c = new NsConnection{};
    if (nsanswer(&l, c, nullptr, nullptr) != 0 || nsaccept(c, nullptr) != 0) {
      nsdisc(c, NSDISC_ABORT);
      delete c;
      continue;
    }
    threads.emplace_back(serve, &routes, c);
  }
  for (std::thread& t : threads) t.join();
  nsdisc(&l, NSDISC_ABORT);
  nsgbltrm(gbl);
  return 0;
}
