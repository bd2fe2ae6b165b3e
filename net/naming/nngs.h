/*
** Name-server streams: session connections opened through the routed call,
** each speaking BER or, for servers whose address asks for it, remote
** calls; the stream table with its cache and least-recently-used eviction;
** the well-known name servers; and the messages in remote-call form.
**
** Every read from a stream is bounded by the stream's deadline (set by the
** request engine for each attempt), so a peer that stalls mid-message
** cannot hold the caller past it.
*/
#ifndef ZULMAR_NAMING_NNGS_H
#define ZULMAR_NAMING_NNGS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "wsnt.h"

struct NameServerClient;
struct NetworkGlobalContext;
struct BerContext;
struct NameServerMessage;
struct ncrscctx;
struct ncrscall;

enum : uint8_t { NNGS_CONNECTED = 0x02, NNGS_READY = 0x04, NNGS_RPC = 0x10 };
enum : uint32_t { NNGS_MAXSLOTS = 64, NNGS_ADDRCAP = 1060 };

/* Internal errors of the stream table. */
enum : int { NNC_NOTABLE = 1101, NNC_NOSLOTS = 1102, NNC_ZEROSLOTS = 1104 };

using NngsClock = std::chrono::steady_clock;

struct StreamCacheEntry {
  uint8_t flags = 0;
  uint32_t uses = 0;
  uint8_t peerver = 0;
  uint32_t stamp = 0; /* the client's use stamp at the last message */
  uint32_t uid = 0;
  NameServerClient* owner = nullptr;
  std::string address;
  BerContext* ber = nullptr;
  NsConnection cxd;
  ncrscctx* cc = nullptr; /* remote-call form: the call context */
  NngsClock::time_point deadline{}; /* reads give up at this time */
};

struct StreamTable {
  NsGlobal* gbl = nullptr;
  uint32_t count = 0;
  uint32_t uid = 0;
  std::vector<StreamCacheEntry> slots;
};

/* A protocol group of the well-known list. */
struct WellKnownGroup {
  std::string protocol;
  std::vector<std::string> addresses;
};

/* An incoming call answered later by a response (remote-call form). */
struct PendingCall {
  ncrscall* call = nullptr;
  ncrscctx* cc = nullptr;
  NameServerMessage* msg = nullptr;
  uint16_t reqid = 0;
};

int nngsini_init_streams(NameServerClient* client, uint32_t count);
void nngsdei_deinit_streams(NameServerClient* client);
int nngsget_get_stream(NameServerClient* client, const std::string& address, StreamCacheEntry** out);
int nngsicd_is_cached(NameServerClient* client, const std::string& address);
int nngswfr_wait_for_reply(NameServerClient* client, StreamCacheEntry* stream, uint32_t timeout);
void nngscls_close_stream(NameServerClient* client, StreamCacheEntry* stream);
int nngsrci_init_rpc(NameServerClient* client);
int nngsadp_adopt_stream(NameServerClient* client, StreamCacheEntry* stream, bool rpc);
bool nngswrp_wants_rpc(const std::string& text);

/* Set the time after which reads from the stream give up. */
void nngsdln_set_deadline(StreamCacheEntry* stream, NngsClock::time_point deadline);

/* The well-known list: one group per installed protocol that has a row
** (the list runs in reverse order of installation). Returns 0 when it is
** not empty, -1 otherwise. */
int nngwkmwktab(NetworkGlobalContext* ctx, std::vector<WellKnownGroup>* out, int ping);

/* Send and receive one message in the stream's form (BER or remote call).
** Receiving returns none on failure with the NNC code in *err; a stream
** found broken is closed. */
int nngtpms_put_msg(NameServerClient* client, StreamCacheEntry* stream, NameServerMessage* msg);
NameServerMessage* nngtgms_get_msg(NameServerClient* client, StreamCacheEntry* stream, int* err);

/* The two forms on their own. */
int nngtpma_put_msg_asn(NameServerClient* client, StreamCacheEntry* stream, NameServerMessage* msg);
NameServerMessage* nngtgma_get_msg_asn(NameServerClient* client, StreamCacheEntry* stream, int* err,
                                       uint16_t* flags, uint16_t* reqid);
int nngtpmr_put_msg_rpc(NameServerClient* client, StreamCacheEntry* stream, NameServerMessage* msg);
NameServerMessage* nngtgmr_get_msg_rpc(NameServerClient* client, StreamCacheEntry* stream, int* err,
                                       uint16_t* flags, uint16_t* reqid);

/* Release a message of the client's pool; a response that answers a pending
** call frees that call. */
void nngtrel_release(NameServerClient* client, NameServerMessage* msg);

#endif
