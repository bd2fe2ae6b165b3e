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

#include "nngv.h"

struct NetworkGlobalContext;
struct nlpatbl;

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
  NNC_BADSYNTAX = 423,
  NNC_BADADDR = 424,
  NNC_UNKNOWNTYPE = 426,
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
  void* lastreply = nullptr; /* the last reply, owned by the request engine */
  uint32_t retrytmo = 0;     /* initial retry time-out, hundredths */
  ServerAddressEntry srv[NNCP_MAXSERVERS];
  NamesFileState localfile;
  NamesFileState sysfile;
  uint32_t maxconn = 0;  /* names.max_open_connections as read */
  uint32_t poolsize = 0; /* names.message_pool_start_size as read */
};

/* The per-process client, kept in the network context. The stream table,
** message pool, remote-call context and well-known list belong to the
** request engine and stay empty here. */
struct NameServerClient {
  int uses = 0;
  void* streams = nullptr;
  void* pool = nullptr;
  NetworkGlobalContext* owner = nullptr;
  uint32_t stamp = 0;
  void* rpcctx = nullptr;
  void* wellknown = nullptr;
  std::mutex lock;
  NameServerProtocolBlock* pb = nullptr;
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
