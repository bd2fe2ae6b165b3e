/*
** The name-server adapter ZNAMES. Its requests go to the name-server
** client's request engine; a client with no server to ask reports every
** name as not found (NNC 406 with the name), which is what a process
** without configured or reachable name servers sees.
*/
#include <cstring>
#include <string>

#include "nncp.h"
#include "nnctx.h"
#include "nnf.h"

namespace {

/* A request that no name server can answer: NNC 406 with the name. */
int no_server(NetworkGlobalContext* ctx, const char* name, size_t len) {
  if (len == 0 && name) len = strlen(name);
  nnctx_trace(ctx, "nnfoqnm", NNTR_INFO, "no name server to ask for %.*s\n", int(len), name ? name : "");
  return nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {std::string(name ? name : "", len)});
}

int zn_query(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, const char* const*, int,
             uint16_t, uint16_t* ansflags, uint32_t* count, char*, size_t, size_t*) {
  *ansflags = 0;
  *count = 0;
  return no_server(ctx, name, len);
}

int zn_delete(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, uint16_t, uint16_t* ansflags) {
  *ansflags = 0;
  return no_server(ctx, name, len);
}

int zn_rename(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, const char*, size_t, uint16_t,
              uint16_t* ansflags) {
  *ansflags = 0;
  return no_server(ctx, name, len);
}

int zn_update(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len, void*, uint16_t,
              uint16_t* ansflags, char*, size_t, size_t*) {
  *ansflags = 0;
  return no_server(ctx, name, len);
}

int zn_answers(NetworkGlobalContext*, NamingAdapter*, AnswerRecord*, int max, int* count) {
  *count = 0;
  return max > 0 ? 0 : NNC_NOSUCHNAME;
}

int zn_iterate(NetworkGlobalContext*, NamingAdapter*, int, NnfAnswerCallback, void*) { return 0; }

int zn_checkdomain(NetworkGlobalContext* ctx, NamingAdapter*, const char* name, size_t len) {
  if (nngvcdn_check_domain_name(name, len ? len : strlen(name))) return 0;
  return nnerr(ctx, NLFAC_NNC, NNC_BADDOMVAL, {std::string(name, len ? len : strlen(name))});
}

int zn_setdomain(NetworkGlobalContext* ctx, NamingAdapter* ad, const char* name, size_t len) {
  if (!ad->client || !ad->client->pb) return NNC_NOCLIENT;
  if (nngvsdn_set_domain_name(name, len, &ad->client->pb->curdomain)) return 0;
  return nnerr(ctx, NLFAC_NNC, NNC_BADDOMAIN, {std::string(name, len ? len : strlen(name))});
}

int zn_getdomain(NetworkGlobalContext* ctx, NamingAdapter* ad, char* buf, size_t size, size_t* len) {
  if (!ad->client || !ad->client->pb) return NNC_NOCLIENT;
  const CountedName& d = ad->client->pb->cfgdomain;
  if (size < d.len + 1) return nnerr(ctx, NLFAC_NNC, NNC_TOOSMALL, {size, d.len + 1});
  memcpy(buf, d.text.c_str(), d.len + 1);
  *len = d.len;
  return 0;
}

int zn_free(NetworkGlobalContext*, NamingAdapter*) { return 0; }

const NamingAdapterOps kZnamesOps = {
    zn_query,  zn_delete,      zn_rename,    zn_update,    zn_answers, zn_iterate,
    nnfqual_qualify, zn_checkdomain, zn_setdomain, zn_getdomain, zn_free,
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
