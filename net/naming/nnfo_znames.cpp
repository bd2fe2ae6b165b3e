/*
** The name-server adapter ZNAMES: every slot hands its request to the
** name-server client's verbs.
*/
#include <cstring>
#include <string>

#include "nncp.h"
#include "nnctx.h"
#include "nnf.h"

namespace {

// Adapts the framework's operations table to client calls that find their state through the
// context, so among the functions here only zn_getdomain reads its adapter argument. nnfoboot
// installs the table; a lookup then runs qualify and query from nnfgrwsp, and nnfun2a collects the
// records through answers. No answer is kept here between those steps.
int zn_query(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, const char* const* types,
             int ntypes, uint16_t flags, uint16_t* ansflags, uint32_t* count, char* canon, size_t size,
             size_t* canonlen) {
  // The query slot has no parameter for a time to live, so the value is received here and dropped.
  uint32_t ttl = 0;
  return nncpqry_query(ctx, name, len, types, ntypes, flags, ansflags, count, &ttl, canon, size, canonlen);
}

int zn_delete(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, uint16_t flags,
              uint16_t* ansflags) {
  return nncpdel_delete(ctx, name, len, flags, ansflags);
}

int zn_rename(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, const char* newname,
              size_t newlen, uint16_t flags, uint16_t* ansflags) {
  return nncpren_rename(ctx, name, len, newname, newlen, 0, flags, ansflags);
}

int zn_update(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, void* mods, uint16_t flags,
              uint16_t* ansflags, char* canon, size_t size, size_t* canonlen) {
  // The slot passes mods untyped and the cast is unchecked: callers must supply NncpModification
  // data.
  return nncpupd_update(ctx, name, len, 0, static_cast<const NncpModification*>(mods), flags, ansflags, canon, size,
                        canonlen);
}

int zn_answers(NetworkGlobalContext* ctx, NamingAdapter*, AnswerRecord* out, int max, int* count) {
  return nncpans_answers(ctx, out, max, count);
}

/* The caller's callback and data, handed every answer of every set. */
struct IterateWrap {
  NnfAnswerCallback cb;
  void* data;
};

// A nonzero callback result ends the loop at once and is returned, so later records of this set
// are not delivered.
int each_set(void* data, int, const char*, size_t, uint32_t, const AnswerRecord* recs, int count) {
  auto* w = static_cast<IterateWrap*>(data);
  for (int i = 0; i < count; i++)
    if (int rc = w->cb(w->data, &recs[i])) return rc;
  return 0;
}

int zn_iterate(NetworkGlobalContext* ctx, NamingAdapter*, int section, NnfAnswerCallback cb, void* data) {
  IterateWrap w{cb, data};
  return nncpian_iterate_answers(ctx, section, each_set, &w);
}

int zn_checkdomain(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len) {
  return nncpchk_check_domain(ctx, name, len);
}

int zn_setdomain(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len) {
  return nncpsdd_set_default_domain(ctx, name, len);
}

int zn_getdomain(NetworkGlobalContext* ctx, NamingAdapter* ad, char* buf, size_t size, size_t* len) {
  // The client pointer stays null until nnfgiinit has booted every adapter; this code is returned
  // without an error stack entry.
  if (!ad->client || !ad->client->pb) return NNC_NOCLIENT;
  const CountedName& d = ad->client->pb->cfgdomain;
  // The size must cover the NUL, which *len leaves out: an 11-character domain needs 12 bytes.
  if (size < d.len + 1) return nnerr(ctx, NLFAC_NNC, NNC_TOOSMALL, {size, d.len + 1});
  memcpy(buf, d.text.c_str(), d.len + 1);
  *len = d.len;
  return 0;
}

// Nothing to release: the adapter has no state, and nnfgend ends the shared client separately.
int zn_free(NetworkGlobalContext*, NamingAdapter*) { return 0; }

const NamingAdapterOps kZnamesOps = {
    .query = zn_query,
    .del = zn_delete,
    .rename = zn_rename,
    .update = zn_update,
    .answers = zn_answers,
    .iterate = zn_iterate,
    .qualify = nnfqual_qualify,
    .checkdomain = zn_checkdomain,
    .setdomain = zn_setdomain,
    .getdomain = zn_getdomain,
    .free = zn_free,
};

}  // namespace

/* Boot the name-server adapter: all eleven slots, no adapter state. */
int nnfoboot(NetworkGlobalContext* ctx, NamingAdapter* ad) {
  nnctx_trace(ctx, "nnfoboot", NNTR_PROGRESS, "entry\n");
  ad->ops = &kZnamesOps;
  ad->state = nullptr;
  nnctx_trace(ctx, "nnfoboot", NNTR_PROGRESS, "exit\n");
  return 0;
}
