/*
** The naming adapter framework: a service name becomes a connect address
** through the adapters of the read path (the names-file adapter XKPNAMES
** and the name-server adapter ZNAMES), asked in order until one answers.
** Every adapter offers the same eleven operations in a fixed slot order.
**
** Errors go to the context's error stack under facility 23 (NNF) or 8
** (NNC); the code is returned.
*/
#ifndef ZULMAR_NAMING_NNF_H
#define ZULMAR_NAMING_NNF_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "nngv.h"

struct NetworkGlobalContext;
struct NameServerClient;
struct NamingAdapter;

/* NNF codes. */
enum : int { NNF_NOTADDR = 1, NNF_NOCONTEXT = 2, NNF_NOADAPTER = 3, NNF_NOSLOT = 4 };
enum : int { NNF_NOPATH = 413 };
enum : uint32_t { NNF_VALID = 0x5AA59696u, NNF_MAXANSWERS = 64, NNF_ADDRBUF = 4096 };

/* One answer handed out by an adapter. */
struct AnswerRecord {
  const char* type = nullptr; /* type name, owned by the adapter */
  uint32_t typelen = 0;
  NamingDataValue value;
};

using NnfAnswerCallback = int (*)(void* data, const AnswerRecord* answer);

/* The operations vector: slot order is fixed. */
struct NamingAdapterOps {
  int (*query)(NetworkGlobalContext*, NamingAdapter*, const char* name, size_t len, const char* const* types,
               int ntypes, uint16_t reqflags, uint16_t* ansflags, uint32_t* count, char* canon, size_t canonsize,
               size_t* canonlen);
  int (*del)(NetworkGlobalContext*, NamingAdapter*, const char* name, size_t len, uint16_t reqflags,
             uint16_t* ansflags);
  int (*rename)(NetworkGlobalContext*, NamingAdapter*, const char* name, size_t len, const char* newname,
                size_t newlen, uint16_t reqflags, uint16_t* ansflags);
  int (*update)(NetworkGlobalContext*, NamingAdapter*, const char* name, size_t len, void* mods, uint16_t reqflags,
                uint16_t* ansflags, char* canon, size_t canonsize, size_t* canonlen);
  int (*answers)(NetworkGlobalContext*, NamingAdapter*, AnswerRecord* out, int max, int* count);
  int (*iterate)(NetworkGlobalContext*, NamingAdapter*, int section, NnfAnswerCallback cb, void* data);
  int (*qualify)(NetworkGlobalContext*, NamingAdapter*, char* name, size_t size, size_t* len, int mode);
  int (*checkdomain)(NetworkGlobalContext*, NamingAdapter*, const char* name, size_t len);
  int (*setdomain)(NetworkGlobalContext*, NamingAdapter*, const char* name, size_t len);
  int (*getdomain)(NetworkGlobalContext*, NamingAdapter*, char* buf, size_t size, size_t* len);
  int (*free)(NetworkGlobalContext*, NamingAdapter*);
};

using NnfBoot = int (*)(NetworkGlobalContext*, NamingAdapter*);

struct AdapterRegistryRow {
  const char* name;
  NnfBoot boot;
};

/* The names-file adapter's answers: a pool of type names and the list. */
struct AnswerStore {
  std::deque<std::string> pool; /* a deque keeps the texts in place as it grows */
  std::vector<AnswerRecord> answers;
  size_t readpos = 0;
};

struct NamingAdapter {
  const AdapterRegistryRow* row = nullptr;
  uint32_t namelen = 0;
  NnfBoot boot = nullptr;
  const NamingAdapterOps* ops = nullptr;
  AnswerStore* state = nullptr;
  NameServerClient* client = nullptr;
};

struct NamingGlobal {
  uint32_t valid = 0;
  std::vector<NamingAdapter> adapters;
  NamingAdapter* current = nullptr;
  std::vector<NamingAdapter*> path; /* the read path; empty until first needed */
  bool pathset = false;
  NameServerClient* client = nullptr;
};

extern const AdapterRegistryRow nnfgreg_registry[];
extern const int nnfgreg_count;

int nnfan2a(NetworkGlobalContext* ctx, char* name, size_t namesize, size_t* namelen, char* addr,
            size_t addrsize, size_t* addrlen, char* canon, size_t canonsize, size_t* canonlen);
int nnfun2a(NetworkGlobalContext* ctx, char* name, size_t namesize, size_t* namelen, char* addr,
            size_t addrsize, size_t* addrlen, char* canon, size_t canonsize, size_t* canonlen);
void nnfgend(NetworkGlobalContext* ctx);
int nnfgget(NetworkGlobalContext* ctx, NamingGlobal** out);
int nnfgrwsp(NetworkGlobalContext* ctx, char* name, size_t namesize, size_t* namelen, const char* const* types,
             int ntypes, uint16_t reqflags, uint16_t* ansflags, uint32_t* count, char* canon, size_t canonsize,
             size_t* canonlen);
int nnfgsrsp(NetworkGlobalContext* ctx);
int nnfgspd(NetworkGlobalContext* ctx, NamingGlobal* g);
int nnfgsrdp(NetworkGlobalContext* ctx, NamingGlobal* g, const std::vector<std::string>& names);

/* Adapters (names-file adapter and name-server adapter). */
int nnftboot(NetworkGlobalContext* ctx, NamingAdapter* ad);
int nnfoboot(NetworkGlobalContext* ctx, NamingAdapter* ad);
int nnfotran(NetworkGlobalContext* ctx, const char* name, size_t len, char* addr, size_t addrsize, size_t* addrlen);
int nnfotrv1(NetworkGlobalContext* ctx, const NamingDataValue& value, const char* name, size_t namelen, char* addr,
             size_t addrsize, size_t* addrlen);
int nnfcran(NetworkGlobalContext* ctx, AnswerStore* store, AnswerRecord* out, int max, int* count);
int nnfcraa(NetworkGlobalContext* ctx, NameServerClient* client, AnswerStore* store, const char* type,
            size_t typelen, uint8_t syntax, const char* text, size_t textlen);
int nnfqual_qualify(NetworkGlobalContext* ctx, NamingAdapter* ad, char* name, size_t size, size_t* len, int mode);
int nnfcagmd(NetworkGlobalContext* ctx, const char* type, size_t len, uint8_t* syntax);

#endif
