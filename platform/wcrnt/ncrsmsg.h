/*
** The remote-call message format. One message travels as one session
** message. Every message starts with an 8-byte header, little-endian:
**     0  u16  marker 0x4352 (the bytes "RC")
**     2  u8   kind (NCRSMK_*)
**     3  u8   flags: NCRSMF_ORIGIN when the call was begun by the sender
**             of this message; no other bit may be set
**     4  u32  call id, chosen by the side that began the call
** and the body follows:
**     CALL    u16 version, u16 procedure, u16 flags, u16 class, u16 mode,
**             u8 identifier length (1..64), the interface identifier
**             (printable ASCII without blanks); nothing after it
**     ARGS    the encoded arguments (from the caller)
**     STATUS  u32 status answered before the reply (from the called side)
**     REPLY   the encoded reply (from the called side)
**     FAULT   u32 non-zero status: the called side could not reply
**     PIECE   1..8192 bytes of a stream
**     END     u32 status ending a stream: 0 complete, else the sender failed
** CALL and ARGS carry NCRSMF_ORIGIN, STATUS, REPLY and FAULT do not; PIECE
** and END carry it when the stream belongs to the caller's arguments.
*/
#ifndef ZULMAR_WCRNT_NCRSMSG_H
#define ZULMAR_WCRNT_NCRSMSG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
  NCRSMK_CALL = 1,
  NCRSMK_ARGS = 2,
  NCRSMK_STATUS = 3,
  NCRSMK_REPLY = 4,
  NCRSMK_FAULT = 5,
  NCRSMK_PIECE = 6,
  NCRSMK_END = 7
};
enum : uint8_t { NCRSMF_ORIGIN = 0x01 };
enum : uint32_t { NCRSM_HDRLEN = 8, NCRSM_MARKER = 0x4352 };

/* A received message after its header was checked. */
struct ncrsmsg {
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint32_t callid = 0;
  std::vector<uint8_t> body;
};

/* The call header as it travels. */
struct ncrsmcall {
  uint16_t version = 0, proc = 0, flags = 0, cls = 0, mode = 0;
  std::string ifid;
};

void ncrsm_put16(std::vector<uint8_t>& out, uint16_t v);
void ncrsm_put32(std::vector<uint8_t>& out, uint32_t v);
uint16_t ncrsm_get16(const uint8_t* p);
uint32_t ncrsm_get32(const uint8_t* p);

/* Start a message of kind for a call in out (cleared first). */
void ncrsm_start(std::vector<uint8_t>& out, uint8_t kind, uint8_t flags, uint32_t callid);

/* A complete message carrying one status word (STATUS, FAULT, END). */
std::vector<uint8_t> ncrsm_status(uint8_t kind, uint8_t flags, uint32_t callid, uint32_t status);

/* Append a CALL body. Returns 0, or NCRSE_BADARG for an unusable identifier. */
int ncrsm_put_call(std::vector<uint8_t>& out, const ncrsmcall& call);

/* A valid interface identifier: 1..64 printable characters without blanks. */
bool ncrsm_ifid_ok(const char* text, size_t len);

/*
** Check a whole received message (header and body rules above) and split
** it into msg. Returns 0 or NCRSE_BADMSG.
*/
int ncrsm_parse(const uint8_t* data, size_t len, ncrsmsg* msg);

/* Read the status word of a STATUS, FAULT or END message that ncrsm_parse passed. */
uint32_t ncrsm_status_of(const ncrsmsg& msg);

/* Decode the body of a CALL message that ncrsm_parse passed. */
void ncrsm_get_call(const ncrsmsg& msg, ncrsmcall* call);

#endif
