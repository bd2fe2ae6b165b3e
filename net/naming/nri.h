/*
** The routing client: the routed call nricall, which opens every outgoing
** session directly or through interchanges, the routing configuration read
** from xkpnav.zul and intchg.zul into the per-process RoutingGlobal, and
** route selection.
**
** A result record (NsResultRecord) carries the routing result code in word
** 2 (nrres) beside the session error in word 3 (nsresn).
*/
#ifndef ZULMAR_NAMING_NRI_H
#define ZULMAR_NAMING_NRI_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "nlnv.h"
#include "wsnt.h"

struct NetworkGlobalContext;

/* Routing result codes. */
enum : uint32_t {
  NRE_BADDESC = 12196,      /* the connect descriptor does not parse or has no address */
  NRE_BINDING = 12197,      /* a binding operation failed */
  NRE_NOROUTE = 12198,      /* no route */
  NRE_BADROUTE = 12199,     /* bad route (navigator route, redirect) */
  NRE_NOMEM = 12200,
  NRE_TOOSMALL = 12201,     /* returned data or rewritten descriptor does not fit */
  NRE_NOCOMPONENT = 12202,  /* failed-address list or hop address lacks a component */
  NRE_NOADDRESS = 12203,    /* no address left, community failed, direct call failed */
  NRE_APPREFUSE = 12204,    /* refused by the application, or malformed interchange reply */
  NRE_SESSION = 12206,      /* session error outside the known classes */
  NRE_NOFILE = 12208,       /* xkpnav.zul absent or empty */
  NRE_NOGLOBAL = 12209,
  NRE_NAVADDR = 12210,
  NRE_NONAV = 12211,
  NRE_NOCMNAME = 12212,
  NRE_NOCMADDR = 12213,
  NRE_LOCALCOM = 12214,
  NRE_BADNAV = 12215,
  NRE_BADCM = 12216,
  NRE_NAVUNREACH = 12217,
  NRE_ALREADYFAILED = 12218,
  NRE_NOCOMMUNITY = 12219,
  NRE_REFNETWORK = 12230,
  NRE_REFNOCONN = 12231,
  NRE_REFACPTFAIL = 12233,
  NRE_REFOTHER = 12234,     /* the interchange redirects */
  NRE_REFREDFAIL = 12235
};

enum : int {
  NRI_MAXFAILURES = 5,
  NRI_BUFSIZE = 2048,
  NRI_MAXREDIRECTS = 32, /* redirects followed in one routed call */
  NRI_MAXATTEMPTS = 64,  /* session calls made in one routed call */
  NRI_MAXNETRETRY = 2    /* repeats of an interchange that reports a network error */
};

struct RoutingGlobal {
  uint16_t flags = 0;          /* bit 0: client-side load balancing disabled */
  nlnv* pref = nullptr;        /* (ADDRESS_LIST=...) of preferred interchange addresses */
  nlnv* navlist = nullptr;     /* (NAVIGATOR_LIST=...) */
  nlnv* redirect = nullptr;    /* (DESCRIPTION=...) the address an interchange redirected to */
  nlnv* pending = nullptr;     /* (ADDRESS_LIST=...) destination addresses in local communities */
  nlnv* localcom = nullptr;    /* (COMMUNITY_LIST=...) */
  nlnv* fadrl = nullptr;       /* (FADRL=(FC=...)(FG=...)(COMMUNITY_LIST=...)) */
  nlnv* tmpfail = nullptr;     /* (FADRL=(TMP=)...) pairs that redirected a call */
  int32_t examined = 0;        /* preferred interchange candidates taken */
  int32_t balstart = 0;        /* load-balancing start index */
  int32_t prefcount = 0;       /* addresses in the preferred interchange list */
  int32_t localcount = 0;      /* local communities */
  bool srcrouted = false;      /* a source route hop was taken in this call */
  int32_t direct = 0;          /* direct attempts in this call */
  int32_t failidx = -1;        /* index of the next failure record */
  uint8_t navdisabled = 1;
  uint8_t navconnected = 0;
  NsConnection navcxd;         /* session to the navigator */
  NsResultRecord failures[NRI_MAXFAILURES] = {};
  std::string failnames[NRI_MAXFAILURES]; /* interchange names, at most 64 bytes */
  int32_t redirects = 0;       /* redirects followed in this call */
  int32_t attempts = 0;        /* session calls made in this call */
  int32_t netretry = 0;        /* repeats of the current interchange after network errors */
};

/* The routed call. */
int nricall(NsGlobal* gbl, NsConnection* cxd, NsDesc* addr, NsDesc* retdata, NsCallOptions* opts,
            NsResultRecord* res);
int nricsn_strip_cmanager_names(NetworkGlobalContext* ctx, char* text, NsDesc* desc);
void nricmse(NetworkGlobalContext* ctx, NsResultRecord* res);
void nricie(NetworkGlobalContext* ctx, RoutingGlobal* rg, NsResultRecord* res);

/* Routing configuration. */
uint32_t nrigbi(NetworkGlobalContext* ctx);
uint32_t nrigbni(NetworkGlobalContext* ctx, const char* file, size_t len, int intchg);
void nrigbd(NetworkGlobalContext* ctx);
int nriwrl_wrap_list(nlnv** nv, const char* listpath, const char* element, const char* emptytext);

/* Route selection. */
int nric2a(NetworkGlobalContext* ctx, NsGlobal* gbl, nlnv* cb, nlnv* rb, NsResultRecord* res);
int nridsr(NetworkGlobalContext* ctx, RoutingGlobal* rg, nlnv* cb, nlnv* pathlist, nlnv* rb, NsResultRecord* res);
int nriglp(NetworkGlobalContext* ctx, RoutingGlobal* rg, nlnv* rb, NsResultRecord* res);
int nrigla(NetworkGlobalContext* ctx, RoutingGlobal* rg, nlnv* cb, nlnv* target, const nlnv* communities,
           nlnv* fadrl, NsResultRecord* res);
int nrimlc(NetworkGlobalContext* ctx, RoutingGlobal* rg, const std::string& dest, const nlnv* communities,
           const nlnv* fc, NsResultRecord* res);
int nridst(NetworkGlobalContext* ctx, nlnv* cb, nlnv* fadrl, nlnv** dcnmes, nlnv* rb, NsResultRecord* res);

/* Navigator exchange: a route for the destination communities. */
int nrgusr(NetworkGlobalContext* ctx, NsConnection* cxd, uint8_t msgno, const char* arg, size_t len, uint16_t recvsize);
int nrgupr(NetworkGlobalContext* ctx, NsConnection* cxd, size_t* len, uint8_t* respno, char* data);
int nrigcn(NetworkGlobalContext* ctx, NsGlobal* gbl, RoutingGlobal* rg);
uint32_t nrignr(NetworkGlobalContext* ctx, NsGlobal* gbl, unsigned type, const char* text, size_t len, nlnv** reply,
                NsResultRecord* res);
uint32_t nrigrt(NetworkGlobalContext* ctx, NsGlobal* gbl, NsResultRecord* res, unsigned type, const nlnv* origin,
                const nlnv* dest, const nlnv* fadrl, nlnv** route);

/* Helpers over bindings shared by the routing files. */
nlnv* nri_find(nlnv* nv, const char* path);
const nlnv* nri_find(const nlnv* nv, const char* path);
bool nri_atom(const nlnv* nv, const char* path, std::string* out);
nlnv* nri_parse(const std::string& text);
int nri_add(nlnv* target, const nlnv* child);

#endif
