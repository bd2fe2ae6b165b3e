/*
** Name-server messages: the NameServerMessage record and its parts, the
** client's pool of messages, the BER form in which messages travel with the
** checks a received message must pass, and the trace dump of a message.
**
** Failures are NNC codes (facility 8).
*/
#ifndef ZULMAR_NAMING_NNGT_H
#define ZULMAR_NAMING_NNGT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "nngv.h"

struct NetworkGlobalContext;
struct BerContext;

/* Message types. */
enum : uint8_t {
  NNGT_QUERY = 100,
  NNGT_RENAME = 101,
  NNGT_DELETE = 102,
  NNGT_UPDATE = 103,
  NNGT_EMPTY = 104,
  NNGT_SCAN = 105
};

/* Message flags. */
enum : uint16_t {
  NNGTF_REQUEST = 0x01,
  NNGTF_FWDAVAIL = 0x02,
  NNGTF_FWDDESIRED = 0x04,
  NNGTF_AUTHANSWER = 0x08,
  NNGTF_AUTHREQUIRED = 0x10,
  NNGTF_TRACE = 0x20
};
/* Internal flags (never sent). */
enum : uint16_t { NNGTI_INUSE = 0x01, NNGTI_INIT = 0x02 };
/* Record and object flags. */
enum : uint16_t { NNGT_NACK = 0x01, NNGT_AUTHORITATIVE = 0x02 };
/* Update flags and modification types. */
enum : int32_t { NNGTU_CREATENOTFOUND = 0x01, NNGTU_CNAMEDEREF = 0x02 };
enum : int32_t { NNGTM_REMOVE = 1, NNGTM_ADD = 2, NNGTM_REPLACE = 3, NNGTM_INSREPLACE = 4, NNGTM_NOOP = 5 };

/* NNC codes of the message layer. */
enum : int {
  NNC_NOTREADY = 4,    /* stream not ready; closing or flushing a message failed */
  NNC_BADELEMENT = 50, /* unexpected type, name or value element */
  NNC_BADCONTENT = 51, /* a received message fails the content checks */
  NNC_BADVERSION = 52, /* a received version other than 4 or 5 */
  NNC_BADREAD = 53,    /* an element could not be read or written, or content was left over */
  NNC_MSGNOTINUSE = 1002,
  NNC_MSGTYPE = 1003,
  NNC_SENDFAIL = 1004,
  NNC_VALSYNTAX = 1132,
  NNC_READSYNTAX = 1133,
  NNC_DUMPNOTINUSE = 1019
};

/* Sections of a message, in wire order. */
enum : int { NNGT_SEC_NS = 0, NNGT_SEC_ADDL = 1, NNGT_SEC_ALIAS = 2, NNGT_SEC_FWD = 3, NNGT_NSECTIONS = 4 };

struct TypeCode {
  uint8_t code = 0;
  CountedName name; /* used only with code 7 */
};

struct ResourceRecord {
  uint16_t flags = 0;
  TypeCode type;
  NamingDataValue value;
};

struct NamingObject {
  CountedName owner;
  std::vector<ResourceRecord> records;
  uint32_t ttl = 0;
  int32_t flags = 0;
};

struct MessageSection {
  std::vector<NamingObject> objects;
};

struct MessagePoolNode;

struct NameServerMessage {
  uint8_t myver = 0;
  uint8_t lowver = 0;
  uint8_t type = 0;
  uint8_t rc = 0;
  uint16_t reqid = 0;
  uint16_t flags = 0;
  uint16_t iflags = 0;
  MessagePoolNode* node = nullptr;
  CountedName name;
  MessageSection sections[NNGT_NSECTIONS];
  /* Query and Scan. */
  std::vector<TypeCode> desired;
  MessageSection answers;
  /* Rename. */
  CountedName newname;
  uint32_t newttl = 0;
  /* Update. */
  int32_t updflags = 0;
  int32_t modtype = 0;
  uint32_t updttl = 0;
  ResourceRecord data;
  NamingDataValue repl;
};

struct MessagePoolNode {
  uint32_t used = 0;
  std::vector<NameServerMessage> msgs; /* fixed at creation */
};

struct MessagePool {
  uint32_t start = 0;
  uint32_t inuse = 0;
  uint32_t total = 0;
  std::deque<MessagePoolNode> nodes;
};

/* The pool. */
MessagePool* nngtini_init_msg(uint32_t start);
void nngtdei_deinit_msg(MessagePool* pool);
NameServerMessage* nngtnms_new_msg(MessagePool* pool, uint16_t reqid, uint8_t type, uint8_t rc, uint16_t flags);
void nngtrms_release_msg(MessagePool* pool, NameServerMessage* msg);

/* Texts of the trace dump. */
const char* nngt_type_text(unsigned type);
const char* nngt_rc_text(unsigned rc);
const char* nngt_modtype_text(int type);
std::string nngt_time_text(uint32_t seconds);

/*
** The trace dump of a message (direction 1 sent, 0 received; peer the
** stream's server address or empty), as its lines; level 6 or more adds
** the IDs, versions and bodies.
*/
std::string nngtoms_format_msg(const NameServerMessage& msg, int direction, const std::string& peer, int level);

/*
** Encode a message in BER form onto bc and flush it. myver is the version
** the peer speaks (4 or 5). Returns 0 or NNC 4, 53, 1002, 1003, 1004, 1132.
*/
int nngtemb_encode_msg(NetworkGlobalContext* ctx, BerContext* bc, NameServerMessage* msg, uint8_t myver);

/*
** Decode one message in BER form from bc into a message of the pool. The
** sender's version goes to *peerver as soon as it is read. On failure
** returns none with the NNC code in *err (50-53, 1133) and *keep set when
** the stream may stay open (a request refused by the content or version
** checks); the decoder is then ready for the next message. The error stack
** is left as it was found.
*/
NameServerMessage* nngtdmb_decode_msg(NetworkGlobalContext* ctx, BerContext* bc, MessagePool* pool, int* err,
                                      bool* keep, uint8_t* peerver);

/* The content checks of a received message: 0 or NNC 51. */
int nngtchk_check_msg(const NameServerMessage& msg);

#endif
