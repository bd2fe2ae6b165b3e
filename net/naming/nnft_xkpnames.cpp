/*
** The names-file adapter XKPNAMES, and what both adapters share: the
** lookup of a name in the names files, the check and version-1 translation
** of an address answer, the conversion of attribute text into a typed
** value, the predefined meta types and the answer store.
*/
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nlnv.h"
#include "nncp.h"
#include "nnctx.h"
#include "nnf.h"

namespace {

struct MetaType {
  const char* name;
  uint8_t syntax;
};

const MetaType kMetaTypes[] = {
    {"a.smd", NNGV_ADDR},    {"v1addr.npd.zmd", NNGV_ADDR}, {"txt.smd", NNGV_TEXT},   {"oct.smd", NNGV_OCTET},
    {"meta.smd", NNGV_META}, {"nv.smd", NNGV_NVSTR},        {"dn.smd", NNGV_DOMAIN},  {"ctxt.smd", NNGV_CTEXT},
};

AnswerStore* store_of(NamingAdapter* ad) {
  if (!ad->state) ad->state = new AnswerStore;
  return ad->state;
}

/* Parse "code flags" (decimal, one blank) for a META attribute. */
bool parse_meta(const std::string& text, unsigned* code, uint16_t* flags) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  *code = unsigned(strtoul(text.substr(0, blank).c_str(), nullptr, 10)) % 256;
  *flags = uint16_t(strtoul(text.substr(blank + 1).c_str(), nullptr, 10));
  return true;
}

int xkp_query(NetworkGlobalContext* ctx, NamingAdapter* ad, const char* name, size_t len, const char* const* types,
              int ntypes, uint16_t, uint16_t* ansflags, uint32_t* count, char* canon, size_t canonsize,
              size_t* canonlen) {
  const char* fn = __func__;
  AnswerStore* st = store_of(ad);
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "entry\n");
  if (len == 0) len = strlen(name);
  std::string nm(name, len);
  std::string addr(NNF_ADDRBUF, '\0');
  *ansflags = 0;
  st->pool.clear();
  st->answers.clear();
  st->readpos = 0;
  if (ntypes >= 1) {
    int rc = 0;
    st->pool.emplace_back(types[0]);
    const std::string& type = st->pool.back();
    uint8_t syntax = 0;
    size_t alen = 0;
    if ((rc = nnfcagmd(ctx, type.c_str(), type.size(), &syntax)) == 0 &&
        (rc = nnfotran(ctx, nm.c_str(), nm.size(), addr.data(), addr.size(), &alen)) != 0)
      rc = nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {nm});
    if (rc == 0) {
      addr.resize(alen);
      nnctx_trace(ctx, fn, NNTR_PROGRESS, "Using xkpnames.zul address %s for name %s\n", addr.c_str(), nm.c_str());
      rc = nnfcraa(ctx, ad->client, st, type.c_str(), type.size(), syntax, addr.c_str(), addr.size());
    }
    if (rc) {
      nnctx_trace(ctx, fn, NNTR_INFO, "Error querying %s of attribute %s errcode %d\n", nm.c_str(), type.c_str(), rc);
      return rc;
    }
  }
  *count = 1;
  if (canon && canonsize) {
    size_t n = len < canonsize ? len : canonsize - 1;
    memcpy(canon, name, n);
    canon[n] = '\0';
  }
  if (canonlen) *canonlen = len;
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "exit\n");
  return 0;
}

int xkp_answers(NetworkGlobalContext* ctx, NamingAdapter* ad, AnswerRecord* out, int max, int* count) {
  AnswerStore* st = store_of(ad);
  nnctx_trace(ctx, "nnftans", NNTR_PROGRESS, "entry\n");
  nnfcran(ctx, st, out, max, count);
  return max > 0 ? 0 : NNC_NOSUCHNAME;
}

int xkp_free(NetworkGlobalContext*, NamingAdapter* ad) {
  delete ad->state;
  ad->state = nullptr;
  return 0;
}

}  // namespace

/*
** Slot 6 of both adapters: mode 0 qualifies with the client's default
** domain; any other mode appends the configured default domain. Returns
** the callee's code.
*/
int nnfqual_qualify(NetworkGlobalContext* ctx, NamingAdapter* ad, char* name, size_t size, size_t* len, int mode) {
  if (mode == 0) return nncpqnm_qualify_name(ctx, name, size, len);
  NameServerClient* cl = ad->client;
  if (!cl || !cl->pb) return NNC_NOCLIENT;
  const CountedName& dom = cl->pb->cfgdomain;
  return nncpadn_append_domain(ctx, name, size, len, dom.text.c_str(), dom.len);
}

namespace {

/* The names files are read only: no delete, rename, update, iteration or domains. */
const NamingAdapterOps kXkpOps = {
    .query = xkp_query,
    .del = nullptr,
    .rename = nullptr,
    .update = nullptr,
    .answers = xkp_answers,
    .iterate = nullptr,
    .qualify = nnfqual_qualify,
    .checkdomain = nullptr,
    .setdomain = nullptr,
    .getdomain = nullptr,
    .free = xkp_free,
};

}  // namespace

/* Boot the names-file adapter: its operations and an empty answer store. */
int nnftboot(NetworkGlobalContext* ctx, NamingAdapter* ad) {
  nnctx_trace(ctx, "nnftboot", NNTR_PROGRESS, "entry\n");
  ad->ops = &kXkpOps;
  ad->state = nullptr;
  nnctx_trace(ctx, "nnftboot", NNTR_PROGRESS, "exit\n");
  return 0;
}

/*
** Look a name up in the local names file, then in the system names file.
** Returns 0 with the address in addr, NNC 406 (nothing left on the stack)
** when neither file holds the name, or the lookup's other code.
*/
int nnfotran(NetworkGlobalContext* ctx, const char* name, size_t len, char* addr, size_t addrsize, size_t* addrlen) {
  const char* fn = "nnfotran";
  NameServerClient* cl = nullptr;
  int rc = nncpcin_maybe_init(ctx, &cl, 0);
  if (rc) return rc;
  nlerstk* stk = nnctx_errors(ctx);
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Checking local xkpnames.zul file\n");
  rc = nncplkf_lookup_addrfile(cl, &cl->pb->localfile, name, len, addr, addrsize, addrlen);
  if (rc != NNC_NOSUCHNAME) return rc;
  nlerpop(stk);
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Checking system xkpnames.zul file\n");
  rc = nncplkf_lookup_addrfile(cl, &cl->pb->sysfile, name, len, addr, addrsize, addrlen);
  if (rc != NNC_NOSUCHNAME) return rc;
  nlerpop(stk);
  nnctx_trace(ctx, fn, NNTR_INFO, "xkpname.zul entry for name \"%.*s\" not found\n", int(len), name);
  return NNC_NOSUCHNAME;
}

/*
** Check an address answer and translate a version-1 address: a text that
** begins with "(" must parse; an ADDRESS whose PROTOCOL is STRANDV1 stands
** for its V1CONNECT value (without enclosing quotes). Returns 0 with the
** address in addr, NNC 406 (with the name) for a malformed address, NNC
** 404 when addr is too small.
*/
int nnfotrv1(NetworkGlobalContext* ctx, const NamingDataValue& value, const char* name, size_t namelen, char* addr,
             size_t addrsize, size_t* addrlen) {
  const char* fn = "nnfotrv1";
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "entry\n");
  std::string nm(name, namelen);
  const std::string& text = value.text;
  std::string out = text;
  nlnv* nv = nullptr;
  if (!text.empty() && text[0] == '(' && nlnvcrb(text.c_str(), text.size(), &nv) != 0) {
    nnctx_trace(ctx, fn, NNTR_INFO, "malformed XKP address %s for name \"%s\", returning no such name\n",
                text.c_str(), nm.c_str());
    return nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {nm});
  }
  const char* proto = nullptr;
  size_t plen = 0;
  if (nv && nlnvgap(nv, "ADDRESS/PROTOCOL", 0, &proto, &plen) == 0 && plen == 8 &&
      strncasecmp(proto, "STRANDV1", 8) == 0) {
    const char* v1 = nullptr;
    size_t v1len = 0;
    if (nlnvgap(nv, "ADDRESS/V1CONNECT", 0, &v1, &v1len) != 0) {
      nnctx_trace(ctx, fn, NNTR_INFO, "malformed V1 address %s for name \"%s\", returning no such name\n",
                  text.c_str(), nm.c_str());
      nlnvdeb(nv);
      return nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {nm});
    }
    out.assign(v1, v1len);
    if (out.size() >= 2 && (out.front() == '"' || out.front() == '\'') && out.back() == out.front())
      out = out.substr(1, out.size() - 2);
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "translated \"%s\" to V1 %s\n", nm.c_str(), out.c_str());
  } else {
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "translated \"%s\" to %s\n", nm.c_str(), out.c_str());
  }
  nlnvdeb(nv);
  *addrlen = out.size();
  if (addrsize < out.size() + 1) return nnerr(ctx, NLFAC_NNC, NNC_TOOSMALL, {addrsize, out.size() + 1});
  memcpy(addr, out.c_str(), out.size() + 1);
  return 0;
}

/*
** Hand out the next answers of a store, at most max; *count gets the number
** handed out (0 once all were). Returns 0.
*/
int nnfcran(NetworkGlobalContext* ctx, AnswerStore* store, AnswerRecord* out, int max, int* count) {
  int total = int(store->answers.size());
  nnctx_trace(ctx, "nnfcran", NNTR_DUMP, "%d rrs requested, %d remaining, %d total\n", max,
              total - int(store->readpos), total);
  int n = 0;
  while (n < max && int(store->readpos) + n < total) {
    out[n] = store->answers[store->readpos + size_t(n)];
    n++;
  }
  store->readpos += size_t(n);
  *count = n;
  return 0;
}

/*
** Append one answer whose value is built from attribute text according to
** the syntax. Returns 0, or the NNC code of a refusal (414, 424, 428, 412;
** 423 for syntax 0, 3 or above 8), the record then not kept.
*/
int nnfcraa(NetworkGlobalContext* ctx, NameServerClient* client, AnswerStore* store, const char* type, size_t typelen,
            uint8_t syntax, const char* text, size_t textlen) {
  nnctx_trace(ctx, "nnfcraa", NNTR_PROGRESS, "entry\n");
  AnswerRecord rec;
  rec.type = type;
  rec.typelen = uint32_t(typelen);
  int rc = 0;
  std::string t(text, textlen);
  switch (syntax) {
    case NNGV_TEXT:
    case NNGV_NVSTR:
    case NNGV_CTEXT:
      rc = nncpmtv_make_text_value(client, syntax, t.c_str(), t.size(), &rec.value);
      break;
    case NNGV_OCTET:
      rc = nncpmov_make_octet_value(client, t.data(), t.size(), &rec.value);
      break;
    case NNGV_ADDR:
      rc = nncpmav_make_address_value(client, t.c_str(), t.size(), &rec.value);
      break;
    case NNGV_META: {
      unsigned code = 0;
      uint16_t flags = 0;
      rc = parse_meta(t, &code, &flags) ? nncpmmv_make_meta_value(client, code, flags, &rec.value)
                                        : nnerr(ctx, NLFAC_NNC, NNC_BADMETA, {t});
      break;
    }
    case NNGV_DOMAIN:
      rc = nncpmdv_make_domain_value(client, t.c_str(), t.size(), &rec.value);
      break;
    default:
      rc = nnerr(ctx, NLFAC_NNC, NNC_BADSYNTAX, {unsigned(syntax)});
      break;
  }
  if (rc == 0) store->answers.push_back(rec);
  return rc;
}

/*
** The syntax of a predefined meta type (compared without regard to case;
** len 0: the name's own length). Returns 0 with *syntax, or NNC 426
** recorded for any other type name.
*/
int nnfcagmd(NetworkGlobalContext* ctx, const char* type, size_t len, uint8_t* syntax) {
  const char* fn = "nnfcagmd";
  if (len == 0) len = strlen(type);
  std::string t(type, len);
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Attempting to find metadata for type %s \n", t.c_str());
  for (const MetaType& m : kMetaTypes) {
    if (strlen(m.name) == len && strncasecmp(m.name, type, len) == 0) {
      nnctx_trace(ctx, fn, NNTR_PROGRESS, "Attribute name %s is a predefined meta type, syntax is %d.\n", t.c_str(),
                  int(m.syntax));
      *syntax = m.syntax;
      return 0;
    }
  }
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Attribute name %s is not a predefined meta type.\n", t.c_str());
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "No adapter callback, attribute %s is invalid.\n", t.c_str());
  return nnerr(ctx, NLFAC_NNC, NNC_UNKNOWNTYPE, {t});
}
