/*
** The name-server client's request engine and its request verbs: Query,
** Rename, Delete and Update, the answers of the last reply, the domain-name
** check and the default domain.
**
** One request goes to the servers in list order, pass after pass. Each
** attempt has a deadline of twice the server's time-out from the moment the
** request was sent; replies to other requests are dropped without moving
** it, and a stream that timed out is closed, so a late or half-sent reply
** cannot confuse the next request.
*/
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "nlst.h"
#include "nncp.h"
#include "nnctx.h"
#include "nnf.h"
#include "nngs.h"
#include "nngt.h"

namespace {

constexpr int kForeign = 500; /* a reply to another request */

/* The NNC result of a reply's return code. */
int map_return_code(uint8_t rc) {
  static const int map[12] = {0,   NNC_NOSUCHNAME, NNC_CONTENT, NNC_ALIASLOOP, NNC_SERVERFAIL, NNC_NAMEEXISTS,
                              NNC_NOTAUTH, NNC_NOTLEAF, NNC_NOTALLOWED, NNC_UNKNOWNTYPE, NNC_METAVIOL, NNC_VERSKEW};
  return rc < 12 ? map[rc] : NNC_CONTENT;
}

/* Take the error stack back to n records. */
void trim_errors(NetworkGlobalContext* ctx, size_t n) {
  nlerstk* stk = nnctx_errors(ctx);
  while (stk && nlercnt(stk) > n) nlerpop(stk);
}

bool is_query(uint8_t type) { return type == NNGT_QUERY || type == NNGT_SCAN; }

/* Whether a record answers a desired type. */
bool matches(const ResourceRecord& r, const TypeCode& t) {
  if (r.type.code != t.code) return false;
  return t.code != NNGV_TC_NAMED || strcasecmp(r.type.name.text.c_str(), t.name.text.c_str()) == 0;
}

/*
** Read one reply and judge it: 0, an NNC result, 405 when none could be
** read, 500 for a reply to another request.
*/
int read_reply(NameServerClient* cl, StreamCacheEntry* s, const NameServerMessage* req, char* canon,
               size_t canonsize, size_t* canonlen, uint16_t* outflags) {
  NetworkGlobalContext* ctx = cl->owner;
  NameServerProtocolBlock* pb = cl->pb;
  if (pb->lastreply) nngtrel_release(cl, pb->lastreply);
  pb->lastreply = nullptr;
  int err = 0;
  NameServerMessage* m = nngtgms_get_msg(cl, s, &err);
  if (!m) return NNC_NOREPLY;
  if (m->reqid != pb->requestid || (m->flags & NNGTF_REQUEST)) {
    nnctx_trace(ctx, "nncprsp_read_rsp", NNTR_DETAIL, "received name server response ID %u, wanted ID %u, ignored response\n",
                unsigned(m->reqid), unsigned(pb->requestid));
    nngtrel_release(cl, m);
    return kForeign;
  }
  pb->lastreply = m;
  if (outflags) {
    *outflags = 0;
    if (m->flags & NNGTF_AUTHANSWER) *outflags |= 1;
    if (!m->sections[NNGT_SEC_ALIAS].objects.empty()) *outflags |= 2;
  }
  if (req->type == NNGT_QUERY && !m->answers.objects.empty()) pb->ttl = m->answers.objects[0].ttl;
  if ((req->type == NNGT_QUERY || req->type == NNGT_UPDATE) && canon && canonsize) {
    const CountedName& n = !m->answers.objects.empty() ? m->answers.objects[0].owner : m->name;
    size_t len = std::min<size_t>(n.text.size(), canonsize - 1);
    memcpy(canon, n.text.data(), len);
    canon[len] = '\0';
    if (canonlen) *canonlen = len;
  }
  if (m->rc) return map_return_code(m->rc);
  if (!is_query(req->type)) return 0;
  if (m->answers.objects.empty()) return NNC_NODATA;
  uint32_t counted = 0;
  bool found = false;
  for (const NamingObject& o : m->answers.objects)
    for (const ResourceRecord& r : o.records) {
      if (r.flags & NNGT_NACK) continue;
      counted++;
      for (const TypeCode& t : req->desired) found = found || matches(r, t);
    }
  pb->answers = counted;
  if (!req->desired.empty() && (req->desired[0].code != NNGV_TC_ANY || counted == 0) && !found) return NNC_NODATA;
  return 0;
}

/*
** One attempt at one server: open or reuse the stream, send, and wait for
** the reply until the attempt's deadline. Returns 0, an NNC result, 405 or
** 409 (no answer, or the stream could not be opened or written).
*/
int attempt(NameServerClient* cl, ServerAddressEntry* e, NameServerMessage* req, char* canon, size_t canonsize,
            size_t* canonlen, uint16_t* outflags) {
  NetworkGlobalContext* ctx = cl->owner;
  const char* fn = "nncpsrq_send_request";
  size_t errors = nlercnt(nnctx_errors(ctx));
  StreamCacheEntry* s = nullptr;
  int rc = nngsget_get_stream(cl, e->address, &s);
  if (rc == 0) {
    uint32_t wait = std::max<uint32_t>(1, 2 * e->timeout);
    nngsdln_set_deadline(s, NngsClock::now() + std::chrono::milliseconds(uint64_t(wait) * 10));
    rc = nngtpms_put_msg(cl, s, req);
    if (rc) nngscls_close_stream(cl, s);
  }
  if (rc) {
    if (rc >= 1 && rc <= 49) {
      nnctx_trace(ctx, fn, NNTR_ERR, "name server request failed, trying next server\n");
      trim_errors(ctx, errors);
      return NNC_SERVERFAIL;
    }
    return nnerr(ctx, NLFAC_NNC, NNC_NOREPLY);
  }
  uint32_t wait = std::max<uint32_t>(1, 2 * e->timeout);
  for (;;) {
    int ready = nngswfr_wait_for_reply(cl, s, wait);
    if (ready <= 0) {
      nnctx_trace(ctx, fn, NNTR_ERR, "name server timeout, no response in %lu csecs\n", (unsigned long)wait);
      nngscls_close_stream(cl, s);
      return NNC_SERVERFAIL;
    }
    rc = read_reply(cl, s, req, canon, canonsize, canonlen, outflags);
    if (rc != kForeign) break;
    if (!(s->flags & NNGS_READY)) return NNC_NOREPLY;
  }
  if (rc == NNC_NOREPLY) trim_errors(ctx, errors);
  return rc;
}

/* The object name of a request, for its error record. */
std::string object_name(const NameServerMessage* m) { return m->name.text; }

/* Static names of the predefined type codes, for answer records. */
const char* type_name_of(const ResourceRecord& r) {
  static const char* const names[7] = {"[any]", "a.smd", "cname.smd", "meta.smd", "ns.smd", "unused1.smd", "related.smd"};
  if (r.type.code == NNGV_TC_NAMED) return r.type.name.text.c_str();
  return r.type.code < 7 ? names[r.type.code] : "[unknown]";
}

AnswerRecord answer_of(const ResourceRecord& r) {
  AnswerRecord a;
  a.type = type_name_of(r);
  a.typelen = uint32_t(strlen(a.type));
  a.value = r.value;
  return a;
}

/* Request set-up common to the verbs: flags, request ID, a message. */
NameServerMessage* new_request(NameServerClient* cl, uint8_t type, uint16_t caller) {
  uint16_t flags = NNGTF_REQUEST;
  if (!(caller & 0x02)) flags |= NNGTF_FWDDESIRED;
  if ((caller & 0x01) && (type == NNGT_QUERY || type == NNGT_UPDATE)) flags |= NNGTF_AUTHREQUIRED;
  if (caller & 0x10) flags |= NNGTF_TRACE;
  if (type == NNGT_DELETE || type == NNGT_UPDATE) flags |= 0x40;
  cl->pb->requestid = uint16_t(cl->pb->requestid + 1);
  return nngtnms_new_msg(cl->pool, cl->pb->requestid, type, 0, flags);
}

size_t own_len(const char* s, size_t len) { return len ? len : (s ? strlen(s) : 0); }

/* Store a domain name into a message's counted name: 0 or 412 (recorded). */
int set_name(NameServerClient* cl, const char* name, size_t len, CountedName* out) {
  len = own_len(name, len);
  if (name && nngvsdn_set_domain_name(name, len, out)) return 0;
  return nnerr(cl->owner, NLFAC_NNC, NNC_BADDOMVAL, {std::string(name ? name : "", len)});
}

/* Parse a type name: empty is any type, a predefined name its code, any
** other valid domain name code 7 with the name. 0 or 422 (recorded). */
int parse_type(NameServerClient* cl, const char* name, size_t len, TypeCode* t) {
  len = own_len(name, len);
  *t = TypeCode{};
  if (len == 0) return 0;
  if (!nngvcdn_check_domain_name(name, len)) return nnerr(cl->owner, NLFAC_NNC, NNC_BADTYPENAME, {std::string(name, len)});
  t->code = nngvtc_type_code(name, len);
  if (t->code == NNGV_TC_NAMED) nngvsdn_set_domain_name(name, len, &t->name);
  return 0;
}

/* Send a filled request, release it and return the engine's result. */
int run(NameServerClient* cl, NameServerMessage* m, char* canon, size_t size, size_t* canonlen, uint16_t* outflags) {
  int rc = nncpsrq_send_request(cl, m, canon, size, canonlen, outflags);
  nngtrel_release(cl, m);
  return rc;
}

int start(NetworkGlobalContext* ctx, NameServerClient** cl, uint16_t* outflags) {
  if (outflags) *outflags = 0;
  return nncpcin_maybe_init(ctx, cl, 0);
}

}  // namespace

/*
** Run one request (see the top of this file). Returns 0 or an NNC code,
** recorded: 406 without servers, the mapped return code of the reply, 408
** when a query got no data of the desired types, 409 when no server
** answered, 405 when no reply could be read.
*/
int nncpsrq_send_request(NameServerClient* cl, NameServerMessage* req, char* canon, size_t canonsize,
                         size_t* canonlen, uint16_t* outflags) {
  NetworkGlobalContext* ctx = cl->owner;
  NameServerProtocolBlock* pb = cl->pb;
  if (outflags) *outflags = 0;
  if (pb->servers == 0) return nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {object_name(req)});
  int result = NNC_SERVERFAIL;
  for (unsigned pass = 1; pass <= pb->retries; pass++) {
    for (unsigned i = 0; i < pb->servers; i++) {
      ServerAddressEntry* e = &pb->srv[i];
      for (int tries = 0; tries < 2; tries++) {
        if (nngsicd_is_cached(cl, e->address))
          e->flags |= 0x01;
        else
          e->flags &= uint8_t(~0x01);
        bool cached = e->flags & 0x01;
        result = attempt(cl, e, req, canon, canonsize, canonlen, outflags);
        if (!(result == NNC_NOREPLY && cached)) break; /* a broken cached stream: once more on a fresh one */
      }
      switch (result) {
        case 0:
          return 0;
        case NNC_SERVERFAIL:
        case NNC_NOTAUTH:
        case NNC_NOREPLY:
          continue;
        case NNC_NOSUCHNAME:
        case NNC_NODATA:
        case NNC_NOTLEAF:
          return nnerr(ctx, NLFAC_NNC, result, {object_name(req)});
        case NNC_NAMEEXISTS:
          return nnerr(ctx, NLFAC_NNC, result, {req->newname.text});
        default:
          return nnerr(ctx, NLFAC_NNC, result, {object_name(req)});
      }
    }
  }
  return nnerr(ctx, NLFAC_NNC, result, {object_name(req)});
}

/*
** Query: ask for the desired types of a name. Returns 0 when a server
** answered with records of a desired type (any record when the first
** desired type is any type); *count is then the number of answer records
** not marked NACK, *ttl the first answer set's time-to-live and canon the
** owner of the first answer set.
*/
int nncpqry_query(NetworkGlobalContext* ctx, const char* name, size_t len, const char* const* types, int ntypes,
                  uint16_t caller, uint16_t* outflags, uint32_t* count, uint32_t* ttl, char* canon, size_t size,
                  size_t* canonlen) {
  NameServerClient* cl = nullptr;
  if (count) *count = 0;
  if (ttl) *ttl = 0;
  if (canonlen) *canonlen = 0;
  int rc = start(ctx, &cl, outflags);
  if (rc) return rc;
  cl->pb->answers = 0;
  cl->pb->ttl = 0;
  NameServerMessage* m = new_request(cl, NNGT_QUERY, caller);
  for (int i = 0; rc == 0 && i < ntypes; i++) {
    m->desired.emplace_back();
    rc = parse_type(cl, types[i], 0, &m->desired.back());
  }
  if (rc == 0) rc = set_name(cl, name, len, &m->name);
  if (rc) {
    nngtrel_release(cl, m);
    return rc;
  }
  rc = run(cl, m, canon, size, canonlen, outflags);
  if (count) *count = cl->pb->answers;
  if (ttl) *ttl = cl->pb->ttl;
  return rc;
}

/* Rename a name, giving the new name a time-to-live. */
int nncpren_rename(NetworkGlobalContext* ctx, const char* name, size_t len, const char* newname, size_t newlen,
                   uint32_t ttl, uint16_t caller, uint16_t* outflags) {
  NameServerClient* cl = nullptr;
  int rc = start(ctx, &cl, outflags);
  if (rc) return rc;
  NameServerMessage* m = new_request(cl, NNGT_RENAME, caller);
  if ((rc = set_name(cl, name, len, &m->name)) || (rc = set_name(cl, newname, newlen, &m->newname))) {
    nngtrel_release(cl, m);
    return rc;
  }
  m->newttl = ttl;
  return run(cl, m, nullptr, 0, nullptr, outflags);
}

/* Delete a name. */
int nncpdel_delete(NetworkGlobalContext* ctx, const char* name, size_t len, uint16_t caller, uint16_t* outflags) {
  NameServerClient* cl = nullptr;
  int rc = start(ctx, &cl, outflags);
  if (rc) return rc;
  NameServerMessage* m = new_request(cl, NNGT_DELETE, caller);
  if ((rc = set_name(cl, name, len, &m->name))) {
    nngtrel_release(cl, m);
    return rc;
  }
  return run(cl, m, nullptr, 0, nullptr, outflags);
}

/*
** Update a name with one modification. Checked before anything is sent:
** the name (412), the type name (422), the modification type (421 above 5),
** the syntaxes (423), and for Replace and Insert-replace a data value of
** the replacement's syntax (421).
*/
int nncpupd_update(NetworkGlobalContext* ctx, const char* name, size_t len, uint32_t ttl,
                   const NncpModification* mod, uint16_t caller, uint16_t* outflags, char* canon, size_t size,
                   size_t* canonlen) {
  NameServerClient* cl = nullptr;
  if (canonlen) *canonlen = 0;
  int rc = start(ctx, &cl, outflags);
  if (rc) return rc;
  NameServerMessage* m = new_request(cl, NNGT_UPDATE, caller);
  uint8_t dsyn = mod && mod->data ? mod->data->syntax : uint8_t(NNGV_NULL);
  uint8_t rsyn = mod && mod->repl ? mod->repl->syntax : uint8_t(NNGV_NULL);
  if ((rc = set_name(cl, name, len, &m->name)) == 0 &&
      (rc = parse_type(cl, mod ? mod->tname : "", mod ? mod->tnlen : 0, &m->data.type)) == 0) {
    int32_t type = mod ? mod->type : 0;
    if (type > NNGTM_NOOP) {
      rc = nnerr(ctx, NLFAC_NNC, NNC_BADMOD, {type, 0, 5});
    } else if (dsyn > NNGV_CTEXT || rsyn > NNGV_CTEXT) {
      rc = nnerr(ctx, NLFAC_NNC, NNC_BADSYNTAX, {unsigned(dsyn > NNGV_CTEXT ? dsyn : rsyn)});
    } else if ((type == NNGTM_REPLACE || type == NNGTM_INSREPLACE) && dsyn != NNGV_NULL && dsyn != rsyn) {
      rc = nnerr(ctx, NLFAC_NNC, NNC_BADMOD, {type, 0, 5});
    }
  }
  if (rc) {
    nngtrel_release(cl, m);
    return rc;
  }
  m->updflags = ((caller & 0x04) ? NNGTU_CNAMEDEREF : 0) | ((caller & 0x08) ? NNGTU_CREATENOTFOUND : 0);
  m->modtype = mod->type;
  m->updttl = ttl;
  if (mod->data)
    nngvcpy_copy(*mod->data, &m->data.value);
  else
    nngvnul_make_null(&m->data.value);
  if (mod->repl)
    nngvcpy_copy(*mod->repl, &m->repl);
  else
    nngvnul_make_null(&m->repl);
  return run(cl, m, canon, size, canonlen, outflags);
}

/* The answer records of the last reply not marked NACK, all answer sets in
** order, at most capacity of them. Returns 0. */
int nncpans_answers(NetworkGlobalContext* ctx, AnswerRecord* out, int capacity, int* count) {
  *count = 0;
  NameServerClient* cl = nnctx_client_slot(ctx);
  if (!cl || !cl->pb || !cl->pb->lastreply) return 0;
  for (const NamingObject& o : cl->pb->lastreply->answers.objects)
    for (const ResourceRecord& r : o.records) {
      if (*count >= capacity) return 0;
      if (r.flags & NNGT_NACK) continue;
      out[(*count)++] = answer_of(r);
    }
  return 0;
}

/*
** Call cb once per record set of one section of the last reply: 1
** additional information, 2 name server, 3 alias dereference, 4 forwarding
** trace (415 for another selector). A callback that returns non-zero stops
** the walk: 416 with its value.
*/
int nncpian_iterate_answers(NetworkGlobalContext* ctx, int selector, NncpSetCallback cb, void* data) {
  static const int kSection[5] = {-1, NNGT_SEC_ADDL, NNGT_SEC_NS, NNGT_SEC_ALIAS, NNGT_SEC_FWD};
  if (selector < 1 || selector > 4) return nnerr(ctx, NLFAC_NNC, NNC_BADSECTION, {selector});
  NameServerClient* cl = nnctx_client_slot(ctx);
  if (!cl || !cl->pb || !cl->pb->lastreply) return 0;
  const MessageSection& sec = cl->pb->lastreply->sections[kSection[selector]];
  for (size_t i = 0; i < sec.objects.size(); i++) {
    const NamingObject& o = sec.objects[i];
    std::vector<AnswerRecord> recs;
    for (const ResourceRecord& r : o.records)
      if (!(r.flags & NNGT_NACK)) recs.push_back(answer_of(r));
    int rc = cb(data, int(i), o.owner.text.c_str(), o.owner.len, o.ttl, recs.data(), int(recs.size()));
    if (rc) return nnerr(ctx, NLFAC_NNC, NNC_CALLBACK, {rc});
  }
  return 0;
}

/* 0 when the text is a valid domain name, else 412 (recorded). */
int nncpchk_check_domain(NetworkGlobalContext* ctx, const char* name, size_t len) {
  len = own_len(name, len);
  if (name && nngvcdn_check_domain_name(name, len)) return 0;
  return nnerr(ctx, NLFAC_NNC, NNC_BADDOMVAL, {std::string(name ? name : "", len)});
}

/* Set the current default domain; none goes back to names.default_domain.
** 411 (recorded) for a text that is no domain name. */
int nncpsdd_set_default_domain(NetworkGlobalContext* ctx, const char* name, size_t len) {
  NameServerClient* cl = nullptr;
  int rc = nncpcin_maybe_init(ctx, &cl, 0);
  if (rc) return rc;
  NameServerProtocolBlock* pb = cl->pb;
  if (!name) {
    pb->curdomain = pb->cfgdomain;
    return 0;
  }
  len = own_len(name, len);
  CountedName n = pb->curdomain;
  if (!nngvsdn_set_domain_name(name, len, &n)) return nnerr(ctx, NLFAC_NNC, NNC_BADDOMAIN, {std::string(name, len)});
  pb->curdomain = n;
  return 0;
}

/* Free a block the client handed out: the client hands out none it does not
** own itself. Returns 0. */
int nncpfre_free(void*) { return 0; }
