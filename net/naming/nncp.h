/*
** The name-server client: its per-process record, start-up from the names.
** parameters, the local and system names files, and name qualification.
**
** Errors go to the context's error stack under facility 8 (NNC); every call
** returns 0 or its NNC code.
*/
#ifndef ZULMAR_NAMING_NNCP_H
#define ZULMAR_NAMING_NNCP_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "nngs.h"
#include "nngv.h"

struct NetworkGlobalContext;
struct nlpatbl;
struct AnswerRecord;
struct MessagePool;
struct RpcContext;

/* NNC codes. */
enum : int {
  NNC_OPENFAIL = 3,
  NNC_NOMEM = 400,
  NNC_INITFAIL = 401,
  NNC_TERMFAIL = 402,
  NNC_NOCLIENT = 403,
  NNC_TOOSMALL = 404,
  NNC_NOREPLY = 405,
  NNC_NOSUCHNAME = 406,
  NNC_ALIASLOOP = 407,
  NNC_NODATA = 408,
  NNC_SERVERFAIL = 409,
  NNC_BADSERVERS = 410,
  NNC_BADDOMAIN = 411,
  NNC_BADDOMVAL = 412,
  NNC_CONTENT = 413,
  NNC_BADTEXT = 414,
  NNC_BADSECTION = 415,
  NNC_CALLBACK = 416,
  NNC_NAMEEXISTS = 417,
  NNC_NOTLEAF = 418,
  NNC_NOTAUTH = 419,
  NNC_NOTALLOWED = 420,
  NNC_BADMOD = 421,
  NNC_BADTYPENAME = 422,
  NNC_BADSYNTAX = 423,
  NNC_BADADDR = 424,
  NNC_METAVIOL = 425,
  NNC_UNKNOWNTYPE = 426,
  NNC_VERSKEW = 427,
  NNC_BADMETA = 428,
  NNC_RANGEWARN = 501
};

enum : uint32_t { NNCP_MAXSERVERS = 10, NNCP_MAXSRVADDR = 511, NNCP_MAXPATH = 256 };

/* One server of the list. */
struct ServerAddressEntry {
  uint8_t flags = 0;     /* bit 0: stream came from the cache; bit 1: in use */
  uint32_t timeout = 0;  /* hundredths of a second */
  std::string address;   /* connect descriptor text, at most 511 characters */
};

/* A names file and what was last loaded from it. */
struct NamesFileState {
  uint32_t lastload = 0;   /* clock of the last load attempt, 0 before the first */
  int64_t changed = 0;     /* the file's change time as of that attempt */
  nlpatbl* table = nullptr; /* absent when none was loaded */
  std::string path;        /* empty: the file is disabled */
};

struct NameServerProtocolBlock {
  uint8_t retries = 0;
  uint8_t servers = 0;
  uint16_t requestid = 0;
  uint32_t answers = 0;
  uint32_t ttl = 0;
  CountedName curdomain;
  CountedName cfgdomain;
  NameServerMessage* lastreply = nullptr; /* the last reply, until the next request */
  uint32_t retrytmo = 0;     /* initial retry time-out, hundredths */
  ServerAddressEntry srv[NNCP_MAXSERVERS];
  NamesFileState localfile;
  NamesFileState sysfile;
  uint32_t maxconn = 0;  /* names.max_open_connections as read */
  uint32_t poolsize = 0; /* names.message_pool_start_size as read */
};

/* The per-process client, kept in the network context. */
struct NameServerClient {
  int uses = 0;
  StreamTable* streams = nullptr;
  MessagePool* pool = nullptr;
  NetworkGlobalContext* owner = nullptr;
  uint32_t stamp = 0; /* raised at every message, copied into the stream used */
  RpcContext* rpcctx = nullptr;
  std::vector<WellKnownGroup>* wellknown = nullptr;
  std::mutex lock;
  NameServerProtocolBlock* pb = nullptr;
  std::vector<PendingCall> pending; /* incoming calls awaiting a response, newest first */
};

int nncpcin_maybe_init(NetworkGlobalContext* ctx, NameServerClient** out, int connections);
int nncptrm_terminate(NetworkGlobalContext* ctx);
int nncpqnm_qualify_name(NetworkGlobalContext* ctx, char* name, size_t size, size_t* len);
int nncpadn_append_domain(NetworkGlobalContext* ctx, char* buf, size_t size, size_t* len,
                          const char* domain, size_t domlen);
int nncplkf_lookup_addrfile(NameServerClient* client, NamesFileState* file, const char* name,
                            size_t namelen, char* value, size_t size, size_t* vallen);
int nncpldf_load_addrfile(NameServerClient* client, NamesFileState* file);
int nncpmlf_make_local_addrfile(NameServerClient* client, NamesFileState* file);
int nncpmsf_make_sys_addrfile(NameServerClient* client, NamesFileState* file);

/* The request engine: one request to the servers of the list. */
int nncpsrq_send_request(NameServerClient* client, NameServerMessage* req, char* canon, size_t canonsize,
                         size_t* canonlen, uint16_t* outflags);

/* Caller flags of the request verbs. */
enum : uint16_t {
  NNCP_AUTHREQUIRED = 0x01, /* Query, Update */
  NNCP_NOFORWARD = 0x02,
  NNCP_CNAMEDEREF = 0x04, /* Update */
  NNCP_CREATENOTFOUND = 0x08, /* Update */
  NNCP_TRACE = 0x10
};

/* One modification of an Update. */
struct NncpModification {
  int32_t type = 0; /* 1 Remove, 2 Add, 3 Replace, 4 Insert-replace, 5 No-op */
  const char* tname = nullptr;
  size_t tnlen = 0;
  const NamingDataValue* data = nullptr;
  const NamingDataValue* repl = nullptr;
};

/* Called once per record set by nncpian_iterate_answers; non-zero stops. */
using NncpSetCallback = int (*)(void* data, int index, const char* owner, size_t ownerlen, uint32_t ttl,
                                const AnswerRecord* recs, int count);

/* The request verbs (names of length 0 take their own length). */
int nncpqry_query(NetworkGlobalContext* ctx, const char* name, size_t len, const char* const* types, int ntypes,
                  uint16_t caller, uint16_t* outflags, uint32_t* count, uint32_t* ttl, char* canon, size_t size,
                  size_t* canonlen);
int nncpren_rename(NetworkGlobalContext* ctx, const char* name, size_t len, const char* newname, size_t newlen,
                   uint32_t ttl, uint16_t caller, uint16_t* outflags);
int nncpdel_delete(NetworkGlobalContext* ctx, const char* name, size_t len, uint16_t caller, uint16_t* outflags);
int nncpupd_update(NetworkGlobalContext* ctx, const char* name, size_t len, uint32_t ttl,
                   const NncpModification* mod, uint16_t caller, uint16_t* outflags, char* canon, size_t size,
                   size_t* canonlen);
int nncpans_answers(NetworkGlobalContext* ctx, AnswerRecord* out, int capacity, int* count);
int nncpian_iterate_answers(NetworkGlobalContext* ctx, int selector, NncpSetCallback cb, void* data);
int nncpchk_check_domain(NetworkGlobalContext* ctx, const char* name, size_t len);
int nncpsdd_set_default_domain(NetworkGlobalContext* ctx, const char* name, size_t len);
int nncpfre_free(void* block);

/* Value makers: a refused text becomes the maker's NNC error. */
int nncpmav_make_address_value(NameServerClient* client, const char* text, size_t len,
                               NamingDataValue* v);
int nncpmmv_make_meta_value(NameServerClient* client, unsigned syntax, uint16_t flags,
                            NamingDataValue* v);
int nncpmov_make_octet_value(NameServerClient* client, const void* bytes, size_t count,
                             NamingDataValue* v);
int nncpmtv_make_text_value(NameServerClient* client, uint8_t syntax, const char* text,
                            size_t len, NamingDataValue* v);
int nncpmdv_make_domain_value(NameServerClient* client, const char* text, size_t len,
                              NamingDataValue* v);

#endif
