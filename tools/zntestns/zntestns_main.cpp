/*
** zntestns: a small name server for tests and for trying the client.
**
**     zntestns [--names FILE] [--mode MODE] [--listen ADDRESS]
**
** Listens on ADDRESS (default tcp on 127.0.0.1, an ephemeral port), prints
** the address it listens on as its first line, and answers name-server
** requests in the BER form, or in the remote-call form when the caller's
** connect data holds CONNECT_DATA/RPC. Its names come from FILE, one
** "name type value" a line ('#' begins a comment); Rename, Delete and
** Update change the table in memory. Every connection and request is
** logged on the standard output ("conn N", "request TYPE NAME conn N").
**
** MODE changes how it answers, for tests of the client's request engine:
**   normal         answer every request (the default)
**   silent         read requests, never answer
**   foreign-first  before each answer, send one for another request ID
**   stall          send the first half of an answer, then nothing more
**   oneshot        answer one request per connection, then close it
** It ends on SIGTERM or SIGINT.
*/
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nlnv.h"
#include "nlst.h"
#include "nnber.h"
#include "nncp.h"
#include "nngs.h"
#include "nngt.h"
#include "wcrnt.h"
#include "wsnt.h"

namespace {

std::atomic<bool> g_stop{false};
std::mutex g_out;

void on_signal(int) { g_stop = true; }

void say(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_out);
  printf("%s\n", line.c_str());
  fflush(stdout);
}

struct Entry {
  TypeCode type;
  NamingDataValue value;
};

/* The names table, shared by the connections. */
struct Table {
  std::mutex mu;
  std::multimap<std::string, Entry> rows; /* key: the name in lower case */
};

std::string lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

TypeCode type_of(const std::string& name) {
  TypeCode t;
  t.code = nngvtc_type_code(name.c_str(), name.size());
  if (t.code == NNGV_TC_NAMED) {
    t.name.text = name;
    t.name.len = uint32_t(name.size());
  }
  return t;
}

/* A value of the type's syntax from its text (ADDR for address types). */
NamingDataValue value_of(const TypeCode& t, const std::string& text) {
  uint8_t syntax = NNGV_TEXT;
  uint16_t flags = 0;
  nngvtm_type_meta(t.code, t.name.text.c_str(), &syntax, &flags);
  NamingDataValue v;
  if (syntax == NNGV_ADDR)
    nngvadr_make_address(text.c_str(), text.size(), &v);
  else if (syntax == NNGV_DOMAIN)
    nngvdom_make_domain(text.c_str(), text.size(), &v);
  else
    nngvtxt_make_text(NNGV_TEXT, text.c_str(), text.size(), &v);
  return v;
}

bool load(const std::string& path, Table* t) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name, type, value;
    if (!(ls >> name >> type) || name[0] == '#') continue;
    std::getline(ls >> std::ws, value);
    Entry e{type_of(type), {}};
    e.value = value_of(e.type, value);
    t->rows.emplace(lower(name), e);
  }
  return true;
}

bool same_type(const TypeCode& a, const TypeCode& b) {
  return a.code == b.code && (a.code != NNGV_TC_NAMED || strcasecmp(a.name.text.c_str(), b.name.text.c_str()) == 0);
}

bool wanted(const NameServerMessage& req, const TypeCode& t) {
  if (req.desired.empty()) return true;
  for (const TypeCode& d : req.desired)
    if (d.code == NNGV_TC_ANY || same_type(d, t)) return true;
  return false;
}

/* Answer a request from the table: the response's return code and body. */
void answer(Table* tbl, const NameServerMessage& req, NameServerMessage* rsp) {
  std::lock_guard<std::mutex> hold(tbl->mu);
  std::string key = lower(req.name.text);
  auto range = tbl->rows.equal_range(key);
  bool exists = range.first != range.second;
  rsp->name = req.name;
  switch (req.type) {
    case NNGT_QUERY:
    case NNGT_SCAN: {
      rsp->desired = req.desired;
      if (!exists) {
        rsp->rc = 1;
        return;
      }
      NamingObject o;
      o.owner = req.name;
      o.ttl = 3600;
      o.flags = NNGT_AUTHORITATIVE;
      for (auto it = range.first; it != range.second; ++it)
        if (wanted(req, it->second.type)) o.records.push_back(ResourceRecord{0, it->second.type, it->second.value});
      rsp->answers.objects.push_back(std::move(o));
      return;
    }
    case NNGT_RENAME: {
      rsp->newname = req.newname;
      rsp->newttl = req.newttl;
      std::string to = lower(req.newname.text);
      if (!exists) {
        rsp->rc = 1;
      } else if (tbl->rows.count(to)) {
        rsp->rc = 5;
      } else {
        std::vector<Entry> moved;
        for (auto it = range.first; it != range.second; ++it) moved.push_back(it->second);
        tbl->rows.erase(key);
        for (auto& e : moved) tbl->rows.emplace(to, e);
      }
      return;
    }
    case NNGT_DELETE:
      if (!exists) rsp->rc = 1;
      tbl->rows.erase(key);
      return;
    case NNGT_UPDATE: {
      if (!exists && !(req.updflags & NNGTU_CREATENOTFOUND)) {
        rsp->rc = 1;
        return;
      }
      const TypeCode& t = req.data.type;
      bool any_value = req.data.value.syntax == NNGV_NULL;
      switch (req.modtype) {
        case NNGTM_ADD:
          tbl->rows.emplace(key, Entry{t, req.data.value});
          break;
        case NNGTM_REMOVE:
        case NNGTM_REPLACE:
        case NNGTM_INSREPLACE: {
          bool hit = false;
          for (auto it = tbl->rows.lower_bound(key); it != tbl->rows.end() && it->first == key;) {
            if (same_type(it->second.type, t) && (any_value || it->second.value.text == req.data.value.text)) {
              hit = true;
              if (req.modtype == NNGTM_REMOVE) {
                it = tbl->rows.erase(it);
                continue;
              }
              it->second.value = req.repl;
            }
            ++it;
          }
          if (!hit && req.modtype == NNGTM_INSREPLACE) tbl->rows.emplace(key, Entry{t, req.repl});
          if (!hit && req.modtype != NNGTM_INSREPLACE) rsp->rc = 1;
          break;
        }
        default:
          break;
      }
      return;
    }
    default:
      return;
  }
}

/* Send the first half of a response's BER form, and no more. */
void send_half(NameServerClient* cl, StreamCacheEntry* s, NameServerMessage* rsp) {
  struct Sink {
    std::vector<uint8_t> bytes;
    static int rd(void*, void*, size_t) { return 1; }
    static int wr(void* u, const void* b, size_t n) {
      auto* p = static_cast<const uint8_t*>(b);
      static_cast<Sink*>(u)->bytes.insert(static_cast<Sink*>(u)->bytes.end(), p, p + n);
      return 0;
    }
    static int fl(void*) { return 0; }
  } sink;
  BerContext* bc = nullptr;
  if (ber_context_create(cl->owner, Sink::rd, Sink::wr, Sink::fl, &sink, &bc) != 0) return;
  nngtemb_encode_msg(cl->owner, bc, rsp, s->peerver);
  ber_context_free(bc);
  size_t half = sink.bytes.size() / 2;
  nsdo(&s->cxd, NSDO_SEND, sink.bytes.data(), &half, nullptr, 0, 0);
}

struct Options {
  std::string mode = "normal";
  Table* table = nullptr;
  NetworkGlobalContext* ctx = nullptr;
};

/* Serve one connection until the caller leaves or the server stops. */
void serve(const Options& opt, NsConnection* answered, bool rpc, int conn) {
  NameServerClient cl;
  cl.owner = opt.ctx;
  cl.pool = nngtini_init_msg(8);
  StreamCacheEntry s;
  s.cxd = std::move(*answered);
  answered->fd = -1;
  delete answered;
  s.address = "conn " + std::to_string(conn);
  if (nngsadp_adopt_stream(&cl, &s, rpc) == 0) {
    while (!g_stop) {
      int w = nsevwait(&s.cxd, 20);
      if (w < 0) break;
      if (w == 0) continue;
      int err = 0;
      nngsdln_set_deadline(&s, NngsClock::now() + std::chrono::seconds(5));
      NameServerMessage* req = nngtgms_get_msg(&cl, &s, &err);
      if (!req) {
        if (!(s.flags & NNGS_READY)) break;
        continue;
      }
      say(std::string("request ") + nngt_type_text(req->type) + " " + req->name.text + " conn " +
          std::to_string(conn));
      if (opt.mode == "silent") {
        nngtrel_release(&cl, req);
        continue;
      }
      NameServerMessage* rsp = nngtnms_new_msg(cl.pool, req->reqid, req->type, 0, NNGTF_AUTHANSWER);
      answer(opt.table, *req, rsp);
      bool done = false;
      if (opt.mode == "foreign-first" && !rpc) {
        rsp->reqid = uint16_t(req->reqid + 7);
        nngtpms_put_msg(&cl, &s, rsp);
        rsp->reqid = req->reqid;
      }
      if (opt.mode == "stall" && !rpc) {
        send_half(&cl, &s, rsp);
        done = true;
      } else {
        nngtpms_put_msg(&cl, &s, rsp);
      }
      nngtrel_release(&cl, rsp);
      nngtrel_release(&cl, req);
      if (opt.mode == "oneshot") break;
      if (done) {
        while (!g_stop) usleep(20000);
      }
    }
  }
  nngscls_close_stream(&cl, &s);
  nsdisc(&s.cxd, NSDISC_ABORT);
  if (cl.rpcctx) ncrsget<NCRS_CTXTRM>()(cl.rpcctx);
  nngtdei_deinit_msg(cl.pool);
}


int usage() {
  fprintf(stderr, "usage: zntestns [--names FILE] [--mode normal|silent|foreign-first|stall|oneshot] [--listen ADDRESS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  Table table;
  opt.table = &table;
  std::string listen = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))";
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--names") {
      if (!load(argv[++i], &table)) {
        fprintf(stderr, "zntestns: cannot read %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--mode") {
      opt.mode = argv[++i];
    } else if (a == "--listen") {
      listen = argv[++i];
    } else {
      return usage();
    }
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  signal(SIGPIPE, SIG_IGN);
  nlstddesc d{};
  d.prodver = 120594691;
  d.product = "TOLVEX";
  d.component = "zntestns";
  d.compflag = NLSTD_COMPONENT;
  d.options = NLSTD_OPT_ERRSTK;
  char err[NLSTD_ERRBUF] = "";
  if (nlstdgg(&opt.ctx, &d, err) != 0) {
    fprintf(stderr, "zntestns: %s\n", err);
    return 2;
  }
  NsGlobal* gbl = nullptr;
  nsgblini(opt.ctx, &gbl);
  NsConnection l{};
  if (nslisten(gbl, &l, listen.c_str(), 0) != 0) {
    fprintf(stderr, "zntestns: cannot listen on %s: %s\n", listen.c_str(), nserrtxt(l.nsres.nsresn));
    return 1;
  }
  char addr[512];
  size_t alen = 0;
  nsgetaddr(&l, addr, sizeof addr, &alen);
  say(addr);
  int conns = 0;
  std::vector<std::thread> threads;
  while (!g_stop) {
    if (nsevwait(&l, 20) != 1) continue;
    auto* c = new NsConnection{};
    char cd[4096];
    NsDesc cdesc{0, sizeof cd, cd};
    if (nsanswer(&l, c, &cdesc, nullptr) != 0) {
      delete c;
      continue;
    }
    std::string cdata(cd, std::min<size_t>(cdesc.len, sizeof cd));
    if (nsaccept(c, nullptr) != 0) {
      nsdisc(c, NSDISC_ABORT);
      delete c;
      continue;
    }
    int n = ++conns;
    say("conn " + std::to_string(n));
    threads.emplace_back(serve, std::cref(opt), c, nngswrp_wants_rpc(cdata), n);
  }
  for (std::thread& t : threads) t.join();
  nsdisc(&l, NSDISC_ABORT);
  nsgbltrm(gbl);
  return 0;
}
