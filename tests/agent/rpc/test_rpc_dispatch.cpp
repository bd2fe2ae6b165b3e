// The dispatcher: which calls it refuses, with which code, whether the
// caller is told, and which procedures each mode serves.
#include <gtest/gtest.h>

#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "rpc_codecs.h"
#include "rpc_test_peer.h"

namespace {

// One exchange seen from both ends. client holds a reply status when the call asked for status
// first; otherwise it holds the result of a poll for bytes, so 0 there means silence, not success.
struct Outcome {
  int client;      // what the caller's reply receive returned
  int dispatched;  // the dispatcher's result
  uint32_t proc;   // the procedure number it reported
};

// Send one call with the given header fields and no arguments, and read the answer.
Outcome call_with(RpcTestPeer &peer, ncrshdr h, int filemode = 0, bool status_first = true) {
  ncrsopts o{};
  // With this flag the call asks for no leading status, which is why the answer is looked for in a
  // different way further down.
  if (!status_first) o.flags = NCRSO_NOSTATUS;
  ncrscctx *cc = nullptr;
  ncrsget<NCRS_OPEN>()(peer.lib, &cc, &o, &peer.bind);
  ncrscall *call = nullptr;
  EXPECT_EQ(ncrsget<NCRS_BEGIN>()(cc, &call, &h), 0);
  EXPECT_EQ(ncrsget<NCRS_SEND>()(cc), 0);
  // The whole call is already sent when the server thread starts, and the dispatcher has returned
  // before the answer is read. That makes last_proc safe to read after get(), and anything sent
  // back is already waiting in the pair.
  auto done = peer.serve(RpcProcedureTable, filemode);
  Outcome out{};
  out.dispatched = done.get();
  out.proc = peer.last_proc;
  if (status_first) {
    uint32_t word;
    // The refusal code comes back as the return value of the receive; word only gives the decoder
    // somewhere to write and is not looked at.
    out.client = ncrsget<NCRS_GETREPLY>()(call, qtaxmwrd_MarshalWord, &word);
  } else {
    // A wait of 0 is enough because the dispatcher has finished: nothing more can arrive later.
    out.client = nsevwait(&peer.pair.a, 0);  // 1 when anything was sent back
  }
  ncrsget<NCRS_FREE>()(cc);
  return out;
}

// Returns the header by value, so a test can spoil one field without changing the descriptor that
// the table and the stubs share.
ncrshdr with(const RpcDescriptor &d) { return d; }

TEST(Dispatch, RefusalsAndTheirCodes) {
  // Each header below starts from a real procedure's and differs from it in one respect, so the
  // expected code can only be due to that change.
  ncrshdr v1 = with(qtaxrd_ScheduleJob);
  v1.version = 1;  // ScheduleJob is version 2
  ncrshdr unknown203 = with(qtaxrd_CancelRegistration);
  unknown203.proc = 203;
  ncrshdr unknown309 = with(qtaxrd_GetAgentInfo);
  unknown309.proc = 309;
  ncrshdr wrong_class = with(qtaxrd_GetAgentInfo);
  wrong_class.cls = 1;
  ncrshdr wrong_mode = with(qtaxrd_GetAgentInfo);
  wrong_mode.mode = 2;
  ncrshdr wrong_ifid = with(qtaxrd_GetAgentInfo);
  // Only the last digit differs from the real interface id (1 instead of 0), so a comparison that
  // stopped short would let this through.
  wrong_ifid.ifid = "D2D9F95C82BF-05ED-E000-7230083159B1";
  ncrshdr refuse = with(qtaxrd_GetAgentInfo);
  // Or-ed in, so that the descriptor's own flags stay set and only the refuse bit is new.
  refuse.flags |= NCRSH_REFUSE;
  // A procedure the table knows but has no handler for yet, while there is one.
  const RpcDescriptor *unbuilt = nullptr;
  // Stops at the row numbered 0, which ends the table, or at the first row without a handler.
  // While every row has one, unbuilt stays null and its case is not added.
  for (const RpcProcedureRow *r = RpcProcedureTable; r->number && !unbuilt; r++)
    if (!r->handler) unbuilt = r->descriptor;
  struct Case {
    const char *name;
    ncrshdr h;
    int code;
    uint32_t proc;
  };
  std::vector<Case> cases = {
      {"ScheduleJob version 1", v1, RPC_MISMATCH, 0},
      {"procedure 203", unknown203, RPC_UNKNOWN, 0},
      {"procedure 309", unknown309, RPC_UNKNOWN, 0},
      {"wrong class", wrong_class, RPC_MISMATCH, 0},
      {"wrong mode", wrong_mode, RPC_MISMATCH, 0},
      {"wrong interface", wrong_ifid, RPC_MISMATCH, 0},
      {"refuse bit", refuse, RPC_REFUSED, RPC_GETAGENTINFO},  // found, then refused
  };
  if (unbuilt) cases.push_back({"handler not built in", with(*unbuilt), RPC_UNKNOWN, 0});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer for each case: last_proc starts at 0, so a number left by an earlier case
    // cannot pass for this one's, and no unread bytes carry over.
    RpcTestPeer peer;
    Outcome o = call_with(peer, c.h);
    EXPECT_EQ(o.dispatched, c.code);
    EXPECT_EQ(o.client, c.code);  // told as the status answer
    EXPECT_EQ(o.proc, c.proc);
  }
}

TEST(Dispatch, WithoutStatusFirstTheCallerHearsNothing) {
  RpcTestPeer peer;
  ncrshdr h = with(qtaxrd_GetAgentInfo);
  h.proc = 203;
  Outcome o = call_with(peer, h, 0, false);
  EXPECT_EQ(o.dispatched, RPC_UNKNOWN);
  EXPECT_EQ(o.client, 0);
}

TEST(Dispatch, EachModeServesItsOwnProcedures) {
  {
    RpcTestPeer peer;  // GetFile at the communication process
    Outcome o = call_with(peer, with(qtaxrd_GetFile), 0, false);
    EXPECT_EQ(o.dispatched, RPC_NOTSERVED);
    // Unlike a mismatched header, which reports 0, a procedure that is known but belongs to the
    // other mode is still reported by its number.
    EXPECT_EQ(o.proc, uint32_t(RPC_GETFILE));
    EXPECT_EQ(o.client, 0);  // no status is sent
  }
  {
    RpcTestPeer peer;  // GetAgentInfo at the file-transfer process
    Outcome o = call_with(peer, with(qtaxrd_GetAgentInfo), 1, false);
    EXPECT_EQ(o.dispatched, RPC_NOTSERVED);
    EXPECT_EQ(o.client, 0);
  }
  {
    RpcTestPeer peer;  // and served where it belongs
    // The server must be running before the stub is called, as the stub sends and then waits for
    // the reply on this thread.
    auto done = peer.serve();
    AgentInfoReply info{};
    EXPECT_EQ(qtarcai_GetAgentInfo(peer.lib, &peer.bind, &info), 0);
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(peer.last_proc, uint32_t(RPC_GETAGENTINFO));
    EXPECT_EQ(info.database_count, 0u);  // nothing configured: everything absent
    EXPECT_EQ(info.listen_address, nullptr);
    qtarcafr_FreeAgentInfo(&info);
  }
}

// Covers both directions of the access rule: console procedures refused to a job process, and
// ReportJob refused to a console. A zeroed caller and a null one must both be denied.
TEST(Dispatch, EachProcedureIsServedOnlyToItsCallers) {
  const RpcCaller nobody{}, console{RPCC_CONSOLE, 0, "ann", 0}, job7{RPCC_JOB, 7, "job 7", 0};
  const struct {
    const char *what;
    const RpcCaller *caller;
    const RpcDescriptor *proc;
    int code;
  } cases[] = {
      {"GetAgentInfo from an unproved caller", &nobody, &qtaxrd_GetAgentInfo, RPC_DENIED},
      {"GetAgentInfo without any caller", nullptr, &qtaxrd_GetAgentInfo, RPC_DENIED},
      {"ScheduleJob from an unproved caller", &nobody, &qtaxrd_ScheduleJob, RPC_DENIED},
      {"SetUser from a job process", &job7, &qtaxrd_SetUser, RPC_DENIED},
      {"GetAgentInfo from a job process", &job7, &qtaxrd_GetAgentInfo, RPC_DENIED},
      {"ReportJob from a console", &console, &qtaxrd_ReportJob, RPC_DENIED},
      {"ReportJob from an unproved caller", &nobody, &qtaxrd_ReportJob, RPC_DENIED},
      {"GetAgentInfo from a console", &console, &qtaxrd_GetAgentInfo, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RpcTestPeer peer;
    if (c.caller) peer.caller = *c.caller;
    ncrsopts o{};
    ncrscctx *cc = nullptr;
    ncrsget<NCRS_OPEN>()(peer.lib, &cc, &o, &peer.bind);
    ncrscall *call = nullptr;
    ncrshdr h = *c.proc;
    ASSERT_EQ(ncrsget<NCRS_BEGIN>()(cc, &call, &h), 0);
    ASSERT_EQ(ncrsget<NCRS_SEND>()(cc), 0);
    // Calls the dispatcher directly because serve() passes the address of the peer's own caller
    // and so could not hand over a null one. The lambda captures by reference, so get() must come
    // before the locals go.
    auto done = std::async(std::launch::async, [&] {
      return qtaxdsp_DispatchRpc(&peer.ctx, peer.lib, &peer.server_bind, RpcProcedureTable, &peer.last_proc, 0,
                                 c.caller);
    });
    EXPECT_EQ(done.get(), c.code);
    // Only refusals are read back as a bare status; the served GetAgentInfo is judged by the
    // dispatcher's result alone.
    if (c.code) {
      uint32_t word;
      EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(call, qtaxmwrd_MarshalWord, &word), c.code);  // told why
    }
    ncrsget<NCRS_FREE>()(cc);
  }
}

// A job process may call ReportJob, so the dispatcher lets the call through and returns 0. The
// refusal comes from comparing job 8 in the report with the caller's job 7, and only the stub sees
// it.
TEST(Dispatch, AJobProcessReportsOnlyForItsOwnJob) {
  RpcTestPeer peer;
  peer.caller = RpcCaller{RPCC_JOB, 7, "job 7", 0};
  auto done = peer.serve();
  JobStatus st{};
  st.job_id = 8;  // someone else's job
  st.status = 2;
  EXPECT_EQ(qtarcrj_ReportJob(peer.lib, &peer.bind, &st), RPC_DENIED);
  EXPECT_EQ(done.get(), 0);  // answered, with the refusal as the reply's status
}

TEST(Dispatch, ConsolesCallEverythingButTheReportsWhichOnlyJobProcessesSend) {
  for (const RpcProcedureRow *r = RpcProcedureTable; r->number; r++) {
    // Any procedure not named here is expected to be for consoles, so a new one for job processes
    // must be added to this condition.
    bool report = r->number == RPC_REPORTJOB || r->number == RPC_REPORTEVENT;
    EXPECT_EQ(r->access, report ? uint32_t(RPCA_JOB) : uint32_t(RPCA_CONSOLE)) << r->number;
  }
}

// The table holds the procedure list's rows in its order, each with its
// descriptor and its access, and nothing else.
TEST(Dispatch, TheTableHoldsEveryListedProcedureInOrder) {
  struct Row {
    uint32_t number;
    const RpcDescriptor *descriptor;
    uint16_t version, cls, mode;
    uint32_t access;
  };
// Turns each list entry into a Row: the name GetAgentInfo, for example, becomes
// &qtaxrd_GetAgentInfo. The handler is dropped, so the loop can check only that the table has one.
#define LISTED(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) \
  {number, &qtaxrd_##Name, version, cls, mode, RPCA_##access},
  const Row listed[] = {RPC_PROCEDURE_LIST(LISTED)};
#undef LISTED
  size_t n = 0;
  for (const RpcProcedureRow *r = RpcProcedureTable; r->number; r++, n++) {
    // Must end the test at once: if the table had more rows than the list, the lines below would
    // read past the end of listed. The count after the loop catches a table that is too short.
    ASSERT_LT(n, std::size(listed));
    SCOPED_TRACE(r->number);
    EXPECT_EQ(r->number, listed[n].number);
    EXPECT_EQ(r->descriptor, listed[n].descriptor);
    EXPECT_NE(r->handler, nullptr);
    EXPECT_EQ(r->access, listed[n].access);
    EXPECT_EQ(r->descriptor->proc, r->number);
    EXPECT_EQ(r->descriptor->version, listed[n].version);
    EXPECT_EQ(r->descriptor->cls, listed[n].cls);
    EXPECT_EQ(r->descriptor->mode, listed[n].mode);
    // Id and flags are spelled out rather than taken from a shared constant, so a change to what
    // each call carries fails here.
    EXPECT_STREQ(r->descriptor->ifid, "D2D9F95C82BF-05ED-E000-7230083159B0");
    EXPECT_EQ(r->descriptor->flags, 0x0080);
  }
  EXPECT_EQ(n, std::size(listed));
}

// What travels never changes: every released procedure keeps its number,
// version, class and mode, whatever the list gains.
TEST(Dispatch, ReleasedProceduresKeepTheirCallHeaders) {
  // Written as plain numbers and not built from the list, since a list compared with itself would
  // not show a change. New procedures may be missing here without failing the test.
  struct Released {
    uint32_t number;
    uint16_t version, cls, mode;
  } const released[] = {
      {101, 2, 1, 1}, {102, 1, 1, 1}, {103, 1, 0, 1}, {104, 1, 1, 1}, {105, 1, 1, 1},
      {200, 1, 2, 1}, {201, 1, 2, 1}, {202, 1, 2, 1}, {204, 1, 0, 1}, {205, 1, 2, 1},
      {301, 2, 2, 1}, {304, 1, 1, 2}, {305, 1, 2, 1}, {307, 1, 2, 1}, {308, 1, 0, 1},
  };
  for (const Released &p : released) {
    SCOPED_TRACE(p.number);
    // Found by number, so the order of the table does not matter; a released procedure that has
    // been removed gives null and ends the test before d is used.
    const RpcDescriptor *d = qtaxrdf_FindDescriptor(p.number);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->version, p.version);
    EXPECT_EQ(d->cls, p.cls);
    EXPECT_EQ(d->mode, p.mode);
  }
}

}  // namespace
