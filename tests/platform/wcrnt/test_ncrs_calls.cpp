// Remote calls over a socketpair: records by descriptor both ways, status
// answers and faults, streams, calls in both directions on one connection,
// and messages that break the format, sent as raw session messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ncrsmsg.h"
#include "session_pair.h"
#include "wcrnt.h"
#include "wsnt.h"

namespace {

// Each table entry here gives a type, a count and the table of what it points at; the last two
// fields stay 0.
#define FD(t, c, e) \
  { t, c, e, 0, 0 }

// Describes text reached through a pointer. It has no BEGINX/END pair because the target is plain
// characters and not a struct; NCRST_NONE closes it.
const ncrsfd kText[] = {FD(NCRST_CHAR, 1, nullptr), FD(NCRST_NONE, 0, nullptr)};

struct Inner {
  uint8_t kind;
  char* text;
};
// Entries must follow the fields of Inner in declaration order, since nothing else ties the table
// to the struct.
const ncrsfd kInner[] = {FD(NCRST_BEGINX, 0, nullptr), FD(NCRST_U8, 1, nullptr), FD(NCRST_PTR, 0, kText),
                         FD(NCRST_END, 0, nullptr)};

struct When {
  uint16_t year;
  uint8_t month, day;
};

// Any change to the fields here needs the same change in kRec, and in the hand-encoded body of the
// malformed-argument test.
struct Rec {
  uint32_t id;
  char* name;
  uint16_t count;
  Inner* items;
  Inner* one;
  When when;
  uint8_t sev;
  uint32_t words[3];
  void* handle;
};
// A pointer with count -1 takes its element count from the integer just before it, so NCRST_U16
// for count must stay directly ahead of items. Count 1 is a single element. The inner BEGIN/END
// pair covers When, which lies inside the record. The last pointer has no table, which makes
// handle an opaque slot.
const ncrsfd kRec[] = {
    FD(NCRST_BEGINX, 0, nullptr), FD(NCRST_U32, 1, nullptr),  FD(NCRST_PTR, 0, kText),
    FD(NCRST_U16, 1, nullptr),    FD(NCRST_PTR, -1, kInner),  FD(NCRST_PTR, 1, kInner),
    FD(NCRST_BEGIN, 0, nullptr),  FD(NCRST_U16, 1, nullptr),  FD(NCRST_U8, 1, nullptr),
    FD(NCRST_U8, 1, nullptr),     FD(NCRST_END, 0, nullptr),  FD(NCRST_U8, 1, nullptr),
    FD(NCRST_U32, 3, nullptr),    FD(NCRST_PTR, 1, nullptr),  FD(NCRST_END, 0, nullptr)};

// One function serves every direction: the same call encodes under PUTARGS, decodes under GETARGS
// and frees under RELEASE, so the two ends cannot disagree about the layout.
int marshal_rec(ncrsmctx* m, void* data) { return ncrsget<NCRS_RECORD>()(m, data, sizeof(Rec), kRec); }
// States a size that disagrees with what kRec adds up to. With 8-byte pointers that is 64 instead
// of 72.
int marshal_rec_wrong_size(ncrsmctx* m, void* data) {
  return ncrsget<NCRS_RECORD>()(m, data, sizeof(Rec) - 8, kRec);
}
int marshal_u32(ncrsmctx* m, void* data) { return ncrsget<NCRS_U32>()(m, static_cast<uint32_t*>(data)); }
// Fails without touching the message. The value 77 is distinctive, so a test can follow it to the
// other end.
int fail_with_77(ncrsmctx*, void*) { return 77; }

const char* kIfid = "D2D9F95C82BF-05ED-E000-7230083159B0";
// Only proc varies between tests. The ifid pointer refers to the static kIfid text, so the header
// can be returned by value.
ncrshdr header(uint16_t proc) {
  ncrshdr h{};
  h.ifid = kIfid;
  h.version = 1;
  h.proc = proc;
  h.flags = 0x80;
  h.cls = 1;
  h.mode = 1;
  return h;
}

// A library context and one call context on each end of a session pair.
struct Rpc {
  // The contexts are bound to the addresses of these two ends. Members are destroyed after the
  // destructor body, so the pair outlives both contexts.
  zt::SessionPair pair;
  // Both ends are opened from this one context. Tests change its limits after construction and
  // expect the change to take effect on the open connection.
  RpcContext* lib = nullptr;
  ncrscctx* client = nullptr;
  ncrscctx* server = nullptr;
  // The options reach the client only; the server learns of their effect from the header of each
  // call. EXPECT is used because the ASSERT macros return from the function, which a constructor
  // does not allow.
  explicit Rpc(const ncrsopts* copts = nullptr) {
    EXPECT_EQ(ncrsget<NCRS_CTXINI>()(0, &lib, nullptr, nullptr), 0);
    // Bounds the waits, so a test whose peer sends too little ends in NCRSE_TIMEOUT and does not
    // hang.
    lib->rcvtmo = 200;
    lib->msgtmo = 400;
    ncrsbind ca{"GNS", &pair.a, 1, 0, 0}, sb{"GNS", &pair.b, 1, 0, 0};
    EXPECT_EQ(ncrsget<NCRS_OPEN>()(lib, &client, copts, &ca), 0);
    EXPECT_EQ(ncrsget<NCRS_OPEN>()(lib, &server, nullptr, &sb), 0);
  }
  // Both call contexts go before the library context they were opened from.
  ~Rpc() {
    ncrsget<NCRS_FREE>()(client);
    ncrsget<NCRS_FREE>()(server);
    ncrsget<NCRS_CTXTRM>()(lib);
  }
  // Client side up to the arguments sent.
  ncrscall* call(uint16_t proc, ncrsmfn fn, void* args) {
    ncrscall* c = nullptr;
    ncrshdr h = header(proc);
    EXPECT_EQ(ncrsget<NCRS_BEGIN>()(client, &c, &h), 0);
    // Sends the call header ahead of the arguments. The messages are small enough for the socket
    // to hold, which lets one thread play client and server in turn; the stream tests need a
    // second thread.
    EXPECT_EQ(ncrsget<NCRS_SEND>()(client), 0);
    if (fn) {
      EXPECT_EQ(ncrsget<NCRS_PUTARGS>()(c, fn, args), 0);
    }
    EXPECT_EQ(ncrsget<NCRS_SEND>()(client), 0);
    return c;
  }
  // A raw session message into the server's stream.
  void raw(const std::vector<uint8_t>& bytes) {
    size_t n = bytes.size();
    // Writes at the client's end but past the client context, so the server gets a properly framed
    // session message whose content no remote-call code has checked.
    ASSERT_EQ(nsdo(&pair.a, NSDO_SEND, const_cast<uint8_t*>(bytes.data()), &n, nullptr, 0, 0), 0);
  }
};

// The record points into the strings of keep and into static items, so keep must outlive the
// record and stay unchanged, and a second call overwrites the items of the first.
Rec sample(std::vector<std::string>& keep) {
  keep = {"alpha", "", "first", "second"};
  static Inner items[3];
  items[0] = {1, keep[2].data()};
  // A null text here and an empty one in the next item: the receiver must be able to tell them
  // apart.
  items[1] = {2, nullptr};
  items[2] = {3, keep[1].data()};
  static Inner one = {9, keep[3].data()};
  Rec r{};
  // Four different bytes, so a mistake in byte order would show.
  r.id = 0xA1B2C3D4;
  r.name = keep[0].data();
  r.count = 3;
  r.items = items;
  r.one = &one;
  r.when = {2024, 5, 31};
  r.sev = 2;
  r.words[0] = 1;
  r.words[1] = 0xFFFFFFFF;
  r.words[2] = 7;
  // Not null on purpose: the null found on the receiving side then proves that the slot was not
  // carried.
  r.handle = &one;
  return r;
}

TEST(RemoteCall, RecordTravelsWholeAndTheHeaderArrivesAsSent) {
  Rpc rpc;
  std::vector<std::string> keep;
  Rec in = sample(keep);
  ncrscall* c = rpc.call(101, marshal_rec, &in);

  ncrscall* s = nullptr;
  ncrshdr got{};
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, &got), 0);
  EXPECT_STREQ(got.ifid, kIfid);
  EXPECT_EQ(got.proc, 101);
  EXPECT_EQ(got.version, 1);
  EXPECT_EQ(got.cls, 1);
  EXPECT_EQ(got.mode, 1);
  EXPECT_EQ(got.flags, 0x80 | NCRSH_STATUSFIRST);  // asked for a status answer by default
  // The header asked for a status answer, so the server gives one before its reply; 0 accepts the
  // call.
  ASSERT_EQ(ncrsget<NCRS_STATUS>()(s, 0), 0);
  Rec out{};
  ASSERT_EQ(ncrsget<NCRS_GETARGS>()(s, marshal_rec, &out), 0);
  EXPECT_EQ(out.id, in.id);
  EXPECT_STREQ(out.name, "alpha");
  ASSERT_EQ(out.count, 3);
  EXPECT_EQ(out.items[0].kind, 1);
  EXPECT_STREQ(out.items[0].text, "first");
  EXPECT_EQ(out.items[1].text, nullptr);
  EXPECT_STREQ(out.items[2].text, "");
  EXPECT_EQ(out.one->kind, 9);
  EXPECT_STREQ(out.one->text, "second");
  EXPECT_EQ(out.when.year, 2024);
  EXPECT_EQ(out.when.month, 5);
  EXPECT_EQ(out.when.day, 31);
  EXPECT_EQ(out.sev, 2);
  EXPECT_EQ(out.words[1], 0xFFFFFFFFu);
  EXPECT_EQ(out.handle, nullptr);  // an opaque slot does not travel

  uint32_t reply = 42;
  ASSERT_EQ(ncrsget<NCRS_PUTREPLY>()(s, marshal_u32, &reply), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(rpc.server), 0);
  // Runs the marshal function once more over the decoded record to free what GETARGS allocated,
  // and clears the pointers. It needs the call, so it comes before NCRS_END.
  EXPECT_EQ(ncrsget<NCRS_RELEASE>()(s, marshal_rec, &out), 0);
  EXPECT_EQ(out.name, nullptr);
  ncrsget<NCRS_END>()(s);

  uint32_t back = 0;
  // Takes in the status answer of 0 as well as the reply behind it.
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(c, marshal_u32, &back), 0);
  EXPECT_EQ(back, 42u);
  ncrsget<NCRS_END>()(c);
}

TEST(RemoteCall, AbsentArrayArrivesWithCountZero) {
  Rpc rpc;
  Rec in{};
  in.count = 5;  // claims elements but has none
  rpc.call(7, marshal_rec, &in);
  ncrscall* s = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  Rec out{};
  ASSERT_EQ(ncrsget<NCRS_GETARGS>()(s, marshal_rec, &out), 0);
  EXPECT_EQ(out.items, nullptr);
  // The sender's 5 is replaced by 0, so a receiver that loops up to count never follows the null
  // items pointer.
  EXPECT_EQ(out.count, 0);
}

TEST(RemoteCall, DescriptorThatDoesNotFitTheRecordIsRefused) {
  Rpc rpc;
  Rec in{};
  ncrscall* c = nullptr;
  ncrshdr h = header(1);
  ASSERT_EQ(ncrsget<NCRS_BEGIN>()(rpc.client, &c, &h), 0);
  // The mismatch is found on the sending side, while encoding; the server takes no part.
  EXPECT_EQ(ncrsget<NCRS_PUTARGS>()(c, marshal_rec_wrong_size, &in), NCRSE_BADDESC);
}

TEST(RemoteCall, StatusAnswerRefusesAndFaultReportsTheReplyFailure) {
  Rpc rpc;
  ncrscall* c1 = rpc.call(1, nullptr, nullptr);
  ncrscall* s = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  // A status other than 0 ends the call: the server sends no reply, and the client gets 129 as the
  // result of GETREPLY.
  ASSERT_EQ(ncrsget<NCRS_STATUS>()(s, 129), 0);
  ncrsget<NCRS_END>()(s);
  uint32_t v;
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(c1, marshal_u32, &v), 129);
  ncrsget<NCRS_END>()(c1);

  ncrscall* c2 = rpc.call(2, nullptr, nullptr);
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  ASSERT_EQ(ncrsget<NCRS_STATUS>()(s, 0), 0);
  // The marshal function's code comes back to the server and also travels to the client as a
  // fault. No NCRS_SEND follows, so PUTREPLY itself must send the fault.
  EXPECT_EQ(ncrsget<NCRS_PUTREPLY>()(s, fail_with_77, nullptr), 77);
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(c2, marshal_u32, &v), 77);
}

TEST(RemoteCall, WithoutStatusFirstTheReplyComesAlone) {
  ncrsopts o{};
  o.flags = NCRSO_NOSTATUS;
  Rpc rpc(&o);
  ncrscall* c = rpc.call(3, nullptr, nullptr);
  ncrscall* s = nullptr;
  ncrshdr h{};
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, &h), 0);
  EXPECT_EQ(h.flags & NCRSH_STATUSFIRST, 0);
  uint32_t r = 5, v = 0;
  // No NCRS_STATUS precedes this reply, because the header did not ask for one.
  ASSERT_EQ(ncrsget<NCRS_PUTREPLY>()(s, marshal_u32, &r), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(rpc.server), 0);
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(c, marshal_u32, &v), 0);
  EXPECT_EQ(v, 5u);
}

TEST(RemoteCall, SilentPeerEndsInATimeOut) {
  Rpc rpc;
  rpc.lib->rcvtmo = 20;
  ncrscall* c = rpc.call(4, nullptr, nullptr);
  uint32_t v;
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(c, marshal_u32, &v), NCRSE_TIMEOUT);
  // The context is out of step from now on.
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(c, marshal_u32, &v), NCRSE_BROKEN);
  ncrscall* c2 = nullptr;
  ncrshdr h = header(5);
  // The broken state belongs to the context and not just to the call that timed out, so new calls
  // are refused too.
  EXPECT_EQ(ncrsget<NCRS_BEGIN>()(rpc.client, &c2, &h), NCRSE_BROKEN);
}

TEST(RemoteCall, CallsRunInBothDirectionsOnOneConnection) {
  Rpc rpc;
  uint32_t x = 11, y = 22;
  ncrscall* cx = rpc.call(10, marshal_u32, &x);  // client -> server
  // The server calls the client before it answers.
  ncrscall* cy = nullptr;
  ncrshdr h = header(20);
  // The server starts its own call while the client's call 10 is still unread on its side.
  ASSERT_EQ(ncrsget<NCRS_BEGIN>()(rpc.server, &cy, &h), 0);
  ASSERT_EQ(ncrsget<NCRS_PUTARGS>()(cy, marshal_u32, &y), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(rpc.server), 0);

  int kind = 0;
  ncrscall* sx = nullptr;
  // WAIT tells what has arrived without using it up: the RECVCALL below returns the same call
  // object.
  ASSERT_EQ(ncrsget<NCRS_WAIT>()(rpc.server, &kind, &sx), 0);
  EXPECT_EQ(kind, NCRSK_CALL);
  ncrshdr got{};
  ncrscall* sx2 = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &sx2, &got), 0);
  EXPECT_EQ(sx2, sx);
  EXPECT_EQ(got.proc, 10);
  ASSERT_EQ(ncrsget<NCRS_STATUS>()(sx, 0), 0);
  uint32_t v = 0;
  ASSERT_EQ(ncrsget<NCRS_GETARGS>()(sx, marshal_u32, &v), 0);
  EXPECT_EQ(v, 11u);
  uint32_t r = 111;
  ASSERT_EQ(ncrsget<NCRS_PUTREPLY>()(sx, marshal_u32, &r), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(rpc.server), 0);

  // The client reads its reply; the server's call waits in the queue.
  ASSERT_EQ(ncrsget<NCRS_GETREPLY>()(cx, marshal_u32, &v), 0);
  // Call 20 was sent before this reply, so the client had to set it aside to reach the 111.
  EXPECT_EQ(v, 111u);
  ncrscall* cy_in = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.client, &cy_in, &got), 0);
  EXPECT_EQ(got.proc, 20);
  ASSERT_EQ(ncrsget<NCRS_STATUS>()(cy_in, 0), 0);
  ASSERT_EQ(ncrsget<NCRS_GETARGS>()(cy_in, marshal_u32, &v), 0);
  EXPECT_EQ(v, 22u);
  r = 222;
  ASSERT_EQ(ncrsget<NCRS_PUTREPLY>()(cy_in, marshal_u32, &r), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(rpc.client), 0);
  // The server now collects the answer to the call it began before serving the client's.
  ASSERT_EQ(ncrsget<NCRS_GETREPLY>()(cy, marshal_u32, &v), 0);
  EXPECT_EQ(v, 222u);
}

// ---- streams ----

struct Source {
  std::string data;
  // Advanced by src_read; the next piece starts here.
  size_t pos = 0;
  size_t fail_at = SIZE_MAX;  // read fails once this many bytes were handed over
  // The size of each piece handed over, in order, for the check against 8192.
  std::vector<size_t> pieces;
  // Stays -1 until the close callback stores its complete flag, so "never closed" differs from
  // "closed incomplete" (0).
  int closed = -1;
};
int src_read(void* a, uint8_t* buf, size_t cap, size_t* got, int* eof) {
  auto* s = static_cast<Source*>(a);
  // Tested before reading, so a piece may run past fail_at and only the next read fails. With
  // fail_at 8192 and a cap of 8192, the first read succeeds and the second returns -1.
  if (s->pos >= s->fail_at) return -1;
  // Empty data gives a piece of 0 bytes with end of file already set on the first read.
  size_t n = std::min(cap, s->data.size() - s->pos);
  memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  s->pieces.push_back(n);
  *got = n;
  *eof = s->pos == s->data.size();
  return 0;
}
struct Sink {
  std::string data;
  bool fail = false;
  int writes = 0;
  int closed = -1;
};
int sink_write(void* a, const uint8_t* buf, size_t len) {
  auto* s = static_cast<Sink*>(a);
  // Counted before the failure check, so a refused write still shows up as 1.
  s->writes++;
  if (s->fail) return -1;
  s->data.append(reinterpret_cast<const char*>(buf), len);
  return 0;
}
// The pointer is cast unchecked, so each close function must be paired with its own struct in the
// ncrsstream.
void src_close(void* a, int complete) { static_cast<Source*>(a)->closed = complete; }
void sink_close(void* a, int complete) { static_cast<Sink*>(a)->closed = complete; }

struct WithStream {
  uint32_t tag;
  ncrsstream s;
};
// The stream is one more field of the record, so tag and stream go through a single PUTARGS or
// GETARGS call.
const ncrsfd kWithStream[] = {FD(NCRST_BEGINX, 0, nullptr), FD(NCRST_U32, 1, nullptr), FD(NCRST_STREAM, 0, nullptr),
                              FD(NCRST_END, 0, nullptr)};
int marshal_ws(ncrsmctx* m, void* d) { return ncrsget<NCRS_RECORD>()(m, d, sizeof(WithStream), kWithStream); }

// One transfer and its expected outcome; complete is the flag that the sink's close callback must
// receive.
struct StreamCase {
  size_t size;
  size_t fail_at;
  bool sink_fails;
  int sender_rc, receiver_rc, complete;
};

class RemoteCallStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RemoteCallStream, PiecesOfAtMost8192) {
  const StreamCase& k = GetParam();
  Rpc rpc;
  Source src;
  // The letters repeat every 26 bytes, which does not divide 8192: the second piece starts at 'c'
  // (8192 % 26 is 2), so lost or swapped pieces change the result.
  for (size_t i = 0; i < k.size; i++) src.data.push_back(char('a' + i % 26));
  src.fail_at = k.fail_at;
  Sink sink;
  sink.fail = k.sink_fails;
  int sender_rc = -99;
  // The sender needs its own thread: it could block on a full socket while the reader waited its
  // turn on the same thread.
  std::thread client([&] {
    ncrscall* c = nullptr;
    ncrshdr h = header(305);
    ncrsget<NCRS_BEGIN>()(rpc.client, &c, &h);
    ncrsget<NCRS_SEND>()(rpc.client);
    // The sending side fills the read slot and the receiving side the write slot; the other one
    // stays null.
    WithStream ws{77, {src_read, nullptr, src_close, &src}};
    sender_rc = ncrsget<NCRS_PUTARGS>()(c, marshal_ws, &ws);
    ncrsget<NCRS_SEND>()(rpc.client);
  });
  ncrscall* s = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  WithStream in{0, {nullptr, sink_write, sink_close, &sink}};
  int receiver_rc = ncrsget<NCRS_GETARGS>()(s, marshal_ws, &in);
  // The join must come before sender_rc and src are examined, since the thread writes both.
  client.join();
  EXPECT_EQ(sender_rc, k.sender_rc);
  EXPECT_EQ(receiver_rc, k.receiver_rc);
  // The plain field arrives even when the stream after it fails.
  EXPECT_EQ(in.tag, 77u);
  EXPECT_EQ(sink.closed, k.complete);
  for (size_t p : src.pieces) EXPECT_LE(p, 8192u);
  if (k.complete) {
    EXPECT_EQ(sink.data, src.data);
  }
  if (k.sink_fails) {
    EXPECT_EQ(sink.writes, 1);  // the rest was drained, not written
  }
}

// A failing source is reported to both ends as NCRSE_STREAM. A failing sink leaves both return
// codes 0, and only the complete flag of 0 tells the receiver that its data is short.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCallStream,
    ::testing::Values(StreamCase{20000, SIZE_MAX, false, 0, 0, 1},        // 8192, 8192, 3616
                      StreamCase{0, SIZE_MAX, false, 0, 0, 1},            // empty file
                      StreamCase{20000, 8192, false, NCRSE_STREAM, NCRSE_STREAM, 0},  // source fails
                      StreamCase{20000, SIZE_MAX, true, 0, 0, 0}));       // sink fails, stream drained

TEST(RemoteCallStreamLimit, OverlongStreamIsCut) {
  Rpc rpc;
  // With pieces of 8192 the first fits, and the second would bring the total to 16384, past the
  // limit.
  rpc.lib->maxstream = 10000;
  Source src;
  src.data.assign(30000, 'x');
  Sink sink;
  std::thread client([&] {
    ncrscall* c = nullptr;
    ncrshdr h = header(305);
    ncrsget<NCRS_BEGIN>()(rpc.client, &c, &h);
    ncrsget<NCRS_SEND>()(rpc.client);
    WithStream ws{1, {src_read, nullptr, src_close, &src}};
    // The sender's result is not checked; the test is about what the receiver does.
    ncrsget<NCRS_PUTARGS>()(c, marshal_ws, &ws);
  });
  ncrscall* s = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  WithStream in{0, {nullptr, sink_write, sink_close, &sink}};
  EXPECT_EQ(ncrsget<NCRS_GETARGS>()(s, marshal_ws, &in), NCRSE_LIMIT);
  EXPECT_EQ(sink.closed, 0);
  client.join();
}

// ---- malformed input ----

std::vector<uint8_t> msg(uint8_t kind, uint8_t flags, uint32_t id, std::vector<uint8_t> body) {
  std::vector<uint8_t> m;
  ncrsm_start(m, kind, flags, id);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// Builds a CALL whose identifier may break the rules. It encodes the one-letter identifier "X",
// cuts that letter off, overwrites the length byte now at the end, and appends the wanted text.
// For 65 letters the message ends in the byte 65 and then the letters. The length is one byte, so
// texts over 255 would wrap.
std::vector<uint8_t> call_msg(uint32_t id, const std::string& ifid) {
  std::vector<uint8_t> m;
  ncrsm_start(m, NCRSMK_CALL, NCRSMF_ORIGIN, id);
  ncrsmcall c;
  c.version = 1;
  c.proc = 7;
  c.cls = 1;
  c.mode = 1;
  c.ifid = "X";
  ncrsm_put_call(m, c);
  m.resize(m.size() - 1);
  m.back() = uint8_t(ifid.size());
  m.insert(m.end(), ifid.begin(), ifid.end());
  return m;
}

// Low byte first: le32(10) gives 10, 0, 0, 0.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct BadCall {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Messages that break the format where a CALL is expected.
TEST(RemoteCallMalformed, BrokenCallMessagesAreRefused) {
  // In the case of the overlong identifier, the length byte says 200 but a single byte follows.
  const std::vector<BadCall> cases = {
      {"short header", {0x52, 0x43, 1}},
      {"wrong marker", {0, 0, 1, 1, 1, 0, 0, 0}},
      {"unknown kind", msg(99, 1, 1, {})},
      {"unknown flag", msg(NCRSMK_CALL, 0x81, 1, {})},
      {"call without origin", msg(NCRSMK_CALL, 0, 1, std::vector<uint8_t>(12, 'A'))},
      {"identifier longer than its message", cat({msg(NCRSMK_CALL, 1, 1, std::vector<uint8_t>(10, 0)), {200}, {'A'}})},
      {"blank in identifier", call_msg(1, "D2D9 F95C")},
      {"identifier over 64", call_msg(1, std::string(65, 'A'))},
      {"empty identifier", call_msg(1, "")},
      {"reply where a call is due", msg(NCRSMK_REPLY, 0, 1, {})},
      {"fault with status 0", msg(NCRSMK_FAULT, 0, 1, le32(0))},
  };
  for (const BadCall& k : cases) {
    SCOPED_TRACE(k.name);
    // A new connection for each case, so nothing left behind by one bad message can affect the
    // next.
    Rpc rpc;
    rpc.raw(k.bytes);
    ncrscall* s = nullptr;
    int rc = ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr);
    EXPECT_TRUE(rc == NCRSE_BADMSG || rc == NCRSE_PROTOCOL) << rc;
    // A refused message must not leave the caller with a call object.
    EXPECT_EQ(s, nullptr);
  }
}

// Argument bodies that break the record's encoding: each is refused and
// nothing the peer claims is allocated.
TEST(RemoteCallMalformed, BrokenArgumentsAreRefusedWithoutTrustingLengths) {
  auto args = [](std::vector<uint8_t> body) { return msg(NCRSMK_ARGS, NCRSMF_ORIGIN, 1, std::move(body)); };
  // A well-formed Rec body, to cut and bend.
  std::vector<uint8_t> good = cat({le32(1), {1}, le32(1), {'n'}, {2, 0}, {1}, {1, 0}, {1, 0}, {0}, {0, 8, 5, 1}, {3},
                                   le32(1), le32(2), le32(3)});
  // Most bodies copy the start of the good one and go wrong at one field. The array case claims
  // 65535 elements (0xff, 0xff) with three bytes left in the message.
  const std::vector<BadCall> cases = {
      {"truncated", args(std::vector<uint8_t>(good.begin(), good.end() - 3))},
      {"trailing bytes", args(cat({good, {0}}))},
      {"text longer than the message", args(cat({le32(1), {1}, le32(0x7fffffff), {'n'}}))},
      {"text with NUL", args(cat({le32(1), {1}, le32(3), {'a', 0, 'b'}}))},
      {"presence byte 2", args(cat({le32(1), {2}}))},
      {"array count beyond the message", args(cat({le32(1), {0}, {0xff, 0xff}, {1}, {1, 0}}))},
      {"args for another call", msg(NCRSMK_ARGS, NCRSMF_ORIGIN, 9, good)},
      {"piece before the arguments", msg(NCRSMK_PIECE, NCRSMF_ORIGIN, 1, {1, 2, 3})},
  };
  for (const BadCall& k : cases) {
    SCOPED_TRACE(k.name);
    Rpc rpc;
    // The call itself is well formed, so RECVCALL succeeds and the fault is met by GETARGS.
    rpc.raw(call_msg(1, kIfid));
    rpc.raw(k.bytes);
    ncrscall* s = nullptr;
    ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
    Rec out{};
    int rc = ncrsget<NCRS_GETARGS>()(s, marshal_rec, &out);
    // A timeout is accepted too, since arguments that carry another call's id may leave call 1
    // waiting for its own.
    EXPECT_TRUE(rc == NCRSE_BADMSG || rc == NCRSE_PROTOCOL || rc == NCRSE_TIMEOUT) << rc;
  }
  // The good body itself passes.
  Rpc rpc;
  rpc.raw(call_msg(1, kIfid));
  rpc.raw(args(good));
  ncrscall* s = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  Rec out{};
  ASSERT_EQ(ncrsget<NCRS_GETARGS>()(s, marshal_rec, &out), 0);
  EXPECT_STREQ(out.name, "n");
  // The body holds the bytes 2, 0 for count, then a presence byte and two items of kind 1 without
  // text.
  EXPECT_EQ(out.count, 2);
}

TEST(RemoteCallMalformed, OversizedMessageIsRefusedBeforeItIsRead) {
  Rpc rpc;
  rpc.lib->maxmsg = 1000;
  rpc.raw(call_msg(1, kIfid));
  rpc.raw(msg(NCRSMK_ARGS, NCRSMF_ORIGIN, 1, std::vector<uint8_t>(5000, 1)));
  ncrscall* s = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  uint32_t v;
  // A uint32_t needs 4 bytes, so it is the size of the message, over 5000 against a limit of 1000,
  // that gets it refused.
  EXPECT_EQ(ncrsget<NCRS_GETARGS>()(s, marshal_u32, &v), NCRSE_LIMIT);
}

TEST(RemoteCallMalformed, AllocationBudgetBoundsWhatOneCallMayTake) {
  Rpc rpc;
  rpc.lib->maxalloc = 100;
  // 60 texts of 10 bytes each fit the message but not the budget.
  std::vector<uint8_t> body = {60, 0, 1};
  // Each element is 16 bytes: kind, presence byte, four bytes of length and ten of text. With the
  // three leading bytes the body comes to 963.
  for (int i = 0; i < 60; i++) body = cat({body, {1}, {1}, le32(10), std::vector<uint8_t>(10, 'x')});
  rpc.raw(call_msg(1, kIfid));
  rpc.raw(msg(NCRSMK_ARGS, NCRSMF_ORIGIN, 1, body));
  struct Arr {
    uint16_t n;
    Inner* items;
  };
  // Static, so that the lambda below can name it without a capture and still be passed as a plain
  // function.
  static const ncrsfd kArr[] = {FD(NCRST_BEGINX, 0, nullptr), FD(NCRST_U16, 1, nullptr), FD(NCRST_PTR, -1, kInner),
                                FD(NCRST_END, 0, nullptr)};
  auto fn = [](ncrsmctx* m, void* d) { return ncrsget<NCRS_RECORD>()(m, d, sizeof(Arr), kArr); };
  ncrscall* s = nullptr;
  ASSERT_EQ(ncrsget<NCRS_RECVCALL>()(rpc.server, &s, nullptr), 0);
  Arr out{};
  // The 60 Inner elements alone take 960 bytes with 8-byte pointers, well over the budget of 100.
  EXPECT_EQ(ncrsget<NCRS_GETARGS>()(s, fn, &out), NCRSE_LIMIT);
}

TEST(RemoteCallTable, EntriesAndTexts) {
  EXPECT_NE(sncrswntgad(NCRS_RECORD), nullptr);
  EXPECT_EQ(sncrswntgad(12), nullptr);
  EXPECT_EQ(sncrswntgad(-1), nullptr);
  // Together with -1 this tests the values just outside both ends of the table.
  EXPECT_EQ(sncrswntgad(NCRS_NENTRIES), nullptr);
  EXPECT_EQ(ncrsta2msg(NCRSE_TIMEOUT), NCRSE_TIMEOUT);
  // The library's own codes map to themselves, while a status chosen by the peer, such as 129, has
  // no message and gives 0.
  EXPECT_EQ(ncrsta2msg(129), 0);
  EXPECT_NE(std::string(ncrserrtxt(NCRSE_BADMSG)).find("malformed"), std::string::npos);
}

}  // namespace
