// Every procedure's records travel through its client stub and arrive at a
// handler intact: the stubs marshal with the same codecs the server decodes
// with, so each case is a round trip of the argument and reply records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <string>
#include <vector>

#include "rpc_codecs.h"
#include "rpc_test_peer.h"
#include "test_env.h"

namespace {

// What the current test's handler checks and answers, per argument and reply type.
template <typename A>
std::function<void(const A &)> &checker() {
  // One slot for each argument type, shared by every echo instance that decodes that type. The
  // test fills it before it calls the stub, and the handler reads it while serving. It is static,
  // so a checker stays in place for later tests until it is replaced or cleared.
  static std::function<void(const A &)> f;
  return f;
}
template <typename R>
R &canned() {
  // The slot is chosen by reply type, not by procedure: ModifyJob, CancelJob, ReportJob and the
  // other procedures that reply with a uint32_t share one value. Nothing resets it between tests,
  // so a test sets the reply it relies on.
  static R r{};
  return r;
}

// Marks a procedure that takes no arguments. Its rows pass nullptr as AF, and echo then compiles
// neither the decoding nor the release.
struct None {};
// A struct of its own gives CancelRegistration a checker slot. The word codec writes through a
// void pointer, and the address of this struct is also the address of its only member.
struct Words {
  uint32_t w;
};

// A handler that decodes its arguments with AF, hands them to the checker
// and replies with the canned reply through RF.
template <typename A, ncrsmfn AF, typename R, ncrsmfn RF>
int echo(AgentContext *, ncrscctx *cc, ncrscall *call) {
  // Zeroed first, so the codec starts from null pointers and zero counts.
  A a{};
  constexpr bool has_args = !std::is_same_v<A, None>;
  if constexpr (has_args) {
    int rc = ncrsget<NCRS_GETARGS>()(call, AF, &a);
    EXPECT_EQ(rc, 0);
    // Stops before the checker, which thus never sees a record that was only partly decoded.
    if (rc) return rc;
  }
  // An empty std::function throws when called, and most tests leave most slots empty, so the slot
  // is tested first.
  if (checker<A>()) checker<A>()(a);
  // A shallow copy: strings and rows in the reply still belong to the test, and must stay valid
  // until the reply has been encoded.
  R r = canned<R>();
  int sent = qtaxhrp_Reply(cc, call, RF, &r);
  // Released only after the checker and the reply are done with the record. Pointers in it are
  // therefore good only inside the checker, and a test that wants a string afterwards copies it
  // there.
  if constexpr (has_args) ncrsget<NCRS_RELEASE>()(call, AF, &a);
  return sent;
}


// Takes the place of a reply codec and fails at once, so the encoding of the reply breaks with a
// code the client side can recognise.
int fault_33(ncrsmctx *, void *) { return 33; }
int listing_fault(AgentContext *, ncrscctx *cc, ncrscall *call) { return qtaxhrp_Reply(cc, call, fault_33, nullptr); }

// Pairs each procedure with an echo of its own argument and reply codecs. GetAgentInfo alone runs
// its real handler, which answers from the context's address record instead of a canned reply. No
// row count is passed to serve; the null row marks the end.
const RpcProcedureRow kTable[] = {
    {RPC_SCHEDULEJOB, &qtaxrd_ScheduleJob,
     echo<ScheduleJobArgs, qtaxmsja_MarshalScheduleJobArgs, ScheduleJobReply, qtaxmsjr_MarshalScheduleJobReply>},
    {RPC_MODIFYJOB, &qtaxrd_ModifyJob,
     echo<ModifyJobArgs, qtaxmmja_MarshalModifyJobArgs, uint32_t, qtaxmwrd_MarshalWord>},
    {RPC_SHOWSCHEDULE, &qtaxrd_ShowSchedule, echo<None, nullptr, ShowScheduleReply, qtaxmssr_MarshalShowScheduleReply>},
    {RPC_CANCELJOB, &qtaxrd_CancelJob,
     echo<CancelJobArgs, qtaxmcja_MarshalCancelJobArgs, uint32_t, qtaxmwrd_MarshalWord>},
    {RPC_REPORTJOB, &qtaxrd_ReportJob, echo<JobStatus, qtaxmjst_MarshalJobStatus, uint32_t, qtaxmwrd_MarshalWord>},
    {RPC_REGISTEREVENT, &qtaxrd_RegisterEvent,
     echo<RegisterEventArgs, qtaxmrea_MarshalRegisterEventArgs, RegisterEventReply,
          qtaxmrer_MarshalRegisterEventReply>},
    {RPC_MODIFYREGISTRATION, &qtaxrd_ModifyRegistration,
     echo<ModifyRegistrationArgs, qtaxmmra_MarshalModifyRegistrationArgs, uint32_t, qtaxmwrd_MarshalWord>},
    {RPC_CANCELREGISTRATION, &qtaxrd_CancelRegistration,
     echo<Words, qtaxmwrd_MarshalWord, uint32_t, qtaxmwrd_MarshalWord>},
    {RPC_SHOWEVENTREG, &qtaxrd_ShowEventReg,
     echo<None, nullptr, ShowEventRegReply, qtaxmser_MarshalShowEventRegReply>},
    {RPC_REPORTEVENT, &qtaxrd_ReportEvent,
     echo<ReportEventArgs, qtaxmrva_MarshalReportEventArgs, uint32_t, qtaxmwrd_MarshalWord>},
    {RPC_SETUSER, &qtaxrd_SetUser, echo<SetUserArgs, qtaxmsua_MarshalSetUserArgs, uint32_t, qtaxmsur_MarshalSetUserReply>},
    {RPC_GETPACKAGEINFO, &qtaxrd_GetPackageInfo,
     echo<PackageInfoArgs, qtaxmpia_MarshalPackageInfoArgs, PackageInfoReply, qtaxmpir_MarshalPackageInfoReply>},
    {RPC_GETAGENTINFO, &qtaxrd_GetAgentInfo, qtaxhai_GetAgentInfo},
    {0, nullptr, nullptr},
};

const RpcProcedureRow kFaultTable[] = {
    {RPC_SHOWSCHEDULE, &qtaxrd_ShowSchedule, listing_fault},
    {RPC_SHOWEVENTREG, &qtaxrd_ShowEventReg, listing_fault},
    {0, nullptr, nullptr},
};

// The records hold plain char pointers. The cast lets literals stand in them, on condition that
// nobody writes through the pointer.
char *S(const char *s) { return const_cast<char *>(s); }

struct Stubs : ::testing::Test {
  RpcTestPeer peer;
  // The slots outlive the fixture. The JobStatus checker of the output test captures locals by
  // reference, so it must be gone before another test can reach it.
  void TearDown() override {
    checker<ScheduleJobArgs>() = nullptr;
    checker<JobStatus>() = nullptr;
  }
};

TEST_F(Stubs, ScheduleJobCarriesTheWholeJob) {
  ScriptDescriptor script{SCRIPT_KIND_INLINE, S("puts hello")};
  // The second input has a kind but no text, to show that a null string arrives as null and not as
  // an empty one.
  ScriptDescriptor inputs[2] = {{SCRIPT_KIND_FILE, S("in1")}, {SCRIPT_KIND_INLINE, nullptr}};
  JobAccount account{S("oper"), S("secret")};
  // Filled by position: after the schedule come argc 2, the arguments, the owner, then disabled 1,
  // flags 0x10 and output limit 4096. The values differ so that swapped fields would be noticed.
  JobArguments job{&script, 2, inputs, S("db1"), &account, S("every 5 minutes"), 2, S("a b"), {S("alice"), 0xCAFE},
                   1, 0, 0x10, 4096};
  // Runs inside the handler. A failed ASSERT leaves only this lambda, so echo still replies and
  // the client is not left waiting.
  checker<ScheduleJobArgs>() = [](const ScheduleJobArgs &a) {
    ASSERT_NE(a.job, nullptr);
    const JobArguments &j = *a.job;
    EXPECT_EQ(j.script->kind, SCRIPT_KIND_INLINE);
    EXPECT_STREQ(j.script->text, "puts hello");
    ASSERT_EQ(j.input_count, 2);
    EXPECT_STREQ(j.inputs[0].text, "in1");
    EXPECT_EQ(j.inputs[1].kind, SCRIPT_KIND_INLINE);
    EXPECT_EQ(j.inputs[1].text, nullptr);
    EXPECT_STREQ(j.object, "db1");
    EXPECT_STREQ(j.account->user, "oper");
    EXPECT_STREQ(j.account->password, "secret");
    EXPECT_STREQ(j.schedule, "every 5 minutes");
    EXPECT_EQ(j.argc, 2u);
    EXPECT_STREQ(j.args, "a b");
    EXPECT_STREQ(j.owner.name, "alice");
    EXPECT_EQ(j.owner.word, 0xCAFEu);
    EXPECT_EQ(j.disabled, 1);
    EXPECT_EQ(j.flags, 0x10u);
    EXPECT_EQ(j.output_limit, 4096u);
  };
  // Status 0, then job id 77: the stub returns the first and stores the second through its
  // pointer.
  canned<ScheduleJobReply>() = {0, 77};
  auto done = peer.serve(kTable);
  uint32_t id = 0;
  EXPECT_EQ(qtarcsc_ScheduleJob(peer.lib, &peer.bind, &job, &id), 0);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(done.get(), 0);
  // Looked at only after done.get() has waited for the serving side.
  EXPECT_EQ(peer.last_proc, uint32_t(RPC_SCHEDULEJOB));
}

TEST_F(Stubs, WordProceduresReturnTheReplyStatus) {
  // Any nonzero value would do: a stub that returned its own success code instead of the reply's
  // status would give 0 and fail.
  canned<uint32_t>() = 5;
  checker<ModifyJobArgs>() = [](const ModifyJobArgs &a) {
    EXPECT_EQ(a.job_id, 9u);
    EXPECT_STREQ(a.schedule, "at 12:00");
    EXPECT_EQ(a.disabled, 1);
  };
  checker<CancelJobArgs>() = [](const CancelJobArgs &a) {
    EXPECT_EQ(a.interrupt, 1);
    EXPECT_EQ(a.job_id, 10u);
  };
  checker<Words>() = [](const Words &w) { EXPECT_EQ(w.w, 11u); };
  checker<ModifyRegistrationArgs>() = [](const ModifyRegistrationArgs &a) {
    EXPECT_EQ(a.registration_id, 12u);
    EXPECT_EQ(a.word, 13u);
  };
  checker<SetUserArgs>() = [](const SetUserArgs &a) {
    EXPECT_STREQ(a.name, "bob");
    EXPECT_STREQ(a.info.protocol, "tcp");
    EXPECT_STREQ(a.info.address, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))");
    EXPECT_EQ(a.info.language, nullptr);
    // A limit of 0 arrives as 0. The default of 500 that the SetUser tests see is not filled in by
    // the stub.
    EXPECT_EQ(a.info.limits.max_jobstat, 0u);
    EXPECT_EQ(a.info.limits.max_evtrpt, 7u);
  };
  struct Case {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"ModifyJob", [&] { return qtarcmj_ModifyJob(peer.lib, &peer.bind, 9, "at 12:00", 1); }},
      {"CancelJob", [&] { return qtarccj_CancelJob(peer.lib, &peer.bind, 1, 10); }},
      {"CancelRegistration", [&] { return qtarccr_CancelRegistration(peer.lib, &peer.bind, 11); }},
      {"ModifyRegistration", [&] { return qtarcmr_ModifyRegistration(peer.lib, &peer.bind, 12, 13); }},
      {"SetUser",
       [&] {
         SetUserInfo info{S("tcp"), S("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"), nullptr, {0, 7}};
         return qtarcsu_SetUser(peer.lib, &peer.bind, "bob", &info);
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // One serve for each call, started before the stub is called, since the stub waits for the
    // reply.
    auto done = peer.serve(kTable);
    EXPECT_EQ(c.call(), 5);
    EXPECT_EQ(done.get(), 0);
  }
}

// A status with a different value in nearly every field, a leap day as its date and a null error
// text. Only the output file varies between the tests.
JobStatus sample_status(char *output) {
  JobStatus st{};
  st.job_id = 9;
  st.object = S("db1");
  st.job_word = 3;
  st.status = JOBSTAT_DONE;
  st.time = {2024, 2, 29, 23, 59, 58};
  st.agent_host = S("host1");
  st.owner = {S("alice"), 0xBEEF};
  st.error_text = nullptr;
  st.argc = 1;
  st.args = S("x");
  st.result_count = 2;
  st.result_text = S("r1 r2");
  st.output_file = output;
  return st;
}

TEST_F(Stubs, ReportJobCarriesTheStatus) {
  JobStatus st = sample_status(S("/tmp/out9"));
  checker<JobStatus>() = [](const JobStatus &s) {
    EXPECT_EQ(s.job_id, 9u);
    EXPECT_STREQ(s.object, "db1");
    EXPECT_EQ(s.job_word, 3u);
    EXPECT_EQ(s.status, uint32_t(JOBSTAT_DONE));
    EXPECT_EQ(s.time.year, 2024);
    EXPECT_EQ(s.time.month, 2);
    EXPECT_EQ(s.time.day, 29);
    EXPECT_EQ(s.time.hour, 23);
    EXPECT_EQ(s.time.minute, 59);
    EXPECT_EQ(s.time.second, 58);
    EXPECT_STREQ(s.agent_host, "host1");
    EXPECT_STREQ(s.owner.name, "alice");
    EXPECT_EQ(s.owner.word, 0xBEEFu);
    EXPECT_EQ(s.error_text, nullptr);
    EXPECT_EQ(s.argc, 1);
    EXPECT_STREQ(s.args, "x");
    EXPECT_EQ(s.result_count, 2);
    EXPECT_STREQ(s.result_text, "r1 r2");
    // ReportJob sends the path itself; SendJobStatus, tested next, sends the file's contents in
    // the same field.
    EXPECT_STREQ(s.output_file, "/tmp/out9");
  };
  // Needed because WordProceduresReturnTheReplyStatus leaves 5 in the slot that all uint32_t
  // replies share.
  canned<uint32_t>() = 0;
  auto done = peer.serve(kTable);
  EXPECT_EQ(qtarcrj_ReportJob(peer.lib, &peer.bind, &st), 0);
  EXPECT_EQ(done.get(), 0);
}

TEST_F(Stubs, SendJobStatusCarriesTheOutputUpToItsLimit) {
  zt::TempDir dir;
  std::string out;
  // The letters repeat every 26 bytes, so byte 26 is 'a' again and the last, byte 11999, is 'n'.
  // Pieces joined in the wrong order would show up in the comparison.
  for (int i = 0; i < 12000; i++) out.push_back(char('a' + i % 26));
  zt::write_file(dir / "out9", out);
  std::string path = dir / "out9";
  std::string missing = dir / "none";
  // Limits equal to, above and below the file's 12000 bytes. Limit 0 must give an empty string,
  // not a null one. A missing file is no error for the stub: it returns 0 and delivers a notice
  // naming job 9, the id from sample_status.
  struct Case {
    std::string file;
    uint32_t limit;
    std::string expect;
  } cases[] = {
      {path, 12000, out},              // read in pieces, delivered whole
      {path, 50000, out},
      {path, 100, out.substr(0, 100)},
      {path, 0, ""},
      {missing, 100, "Output from job 9 lost."},
  };
  canned<uint32_t>() = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + c.file);
    JobStatus st = sample_status(const_cast<char *>(c.file.c_str()));
    std::string got;
    bool absent = false;
    checker<JobStatus>() = [&](const JobStatus &s) {
      absent = s.output_file == nullptr;
      // Copied, because echo releases the decoded status before the test compares it.
      if (s.output_file) got = s.output_file;
    };
    auto done = peer.serve(kTable);
    EXPECT_EQ(qtarcsj_SendJobStatus(peer.lib, &peer.bind, &st, c.limit), 0);
    EXPECT_EQ(done.get(), 0);
    EXPECT_FALSE(absent);
    EXPECT_EQ(got, c.expect);
    // EXPECT_EQ on char pointers compares addresses, so this asks for the very same pointer and
    // not just an equal path.
    EXPECT_EQ(st.output_file, c.file.c_str());  // the path is back in the record
  }
}

TEST_F(Stubs, SendJobStatusFailsWhenTheOutputCannotBeRead) {
  zt::TempDir dir;
  std::filesystem::create_directory(dir / "adir");  // opens, but reading fails
  JobStatus st = sample_status(const_cast<char *>((dir / "adir").c_str()));
  std::string p = dir / "adir";
  // Points the record at p, which lives until the test ends; the temporary path it was built from
  // is already gone.
  st.output_file = p.data();
  // No server is started here: the stub has to fail on the read before it needs an answer.
  EXPECT_EQ(qtarcsj_SendJobStatus(peer.lib, &peer.bind, &st, 100), 2);
}

TEST_F(Stubs, EventProceduresCarryRequestsRowsAndOccurrences) {
  RegistrationRequest req{S("cpu"), S("db1"), 1, S("90"), {S("alice"), 44}, 6, REGFLAG_TRAP};
  checker<RegisterEventArgs>() = [](const RegisterEventArgs &a) {
    ASSERT_NE(a.request, nullptr);
    EXPECT_STREQ(a.request->event_name, "cpu");
    EXPECT_STREQ(a.request->object, "db1");
    EXPECT_EQ(a.request->argc, 1);
    EXPECT_STREQ(a.request->args, "90");
    EXPECT_STREQ(a.request->owner.name, "alice");
    EXPECT_EQ(a.request->owner.word, 44u);
    EXPECT_EQ(a.request->fixit_job, 6u);
    EXPECT_EQ(a.request->flags, uint32_t(REGFLAG_TRAP));
    // The interval is a separate argument of the stub, not a field of the request.
    EXPECT_EQ(a.interval, 60u);
  };
  canned<RegisterEventReply>() = {0, 12, S("registered")};
  auto done = peer.serve(kTable);
  uint32_t id = 0;
  char *text = nullptr;
  EXPECT_EQ(qtarcrg_RegisterEvent(peer.lib, &peer.bind, &req, 60, &id, &text), 0);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(id, 12u);
  EXPECT_STREQ(text, "registered");
  // The text is the caller's own copy, released with free.
  free(text);

  // Static, because the canned reply keeps pointing at the rows after this test has returned. The
  // second row has a null object, which must come back as null.
  static RegistrationRow rows[2] = {{1, 30, 0, 0, S("alice"), S("cpu"), S("db1")},
                                    {2, 60, 6, REGFLAG_TRAP, S("bob"), S("*"), nullptr}};
  canned<ShowEventRegReply>() = {0, 2, rows};
  done = peer.serve(kTable);
  uint32_t count = 0;
  RegistrationRow *got = nullptr;
  RpcListing *listing = nullptr;
  EXPECT_EQ(qtarcse_ShowEventReg(peer.lib, &peer.bind, &count, &got, &listing), 0);
  EXPECT_EQ(done.get(), 0);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(got[1].registration_id, 2u);
  EXPECT_EQ(got[1].interval, 60u);
  EXPECT_EQ(got[1].fixit_job, 6u);
  EXPECT_STREQ(got[1].owner_name, "bob");
  EXPECT_STREQ(got[1].event_name, "*");
  EXPECT_EQ(got[1].object, nullptr);
  EXPECT_STREQ(got[0].object, "db1");
  // Ends the use of the rows, so every check on got stands before it.
  qtarcfl_FinishListing(listing);

  EventOccurrence occ{S("cpu"), 3, S("db1"), {2024, 1, 2, 3, 4, 5}, 2, {S("alice"), 8},
                      S("too hot"), 1, S("95"), 1, S("95%")};
  checker<ReportEventArgs>() = [](const ReportEventArgs &a) {
    // The stub was given a null sender host; the handler receives an empty string.
    EXPECT_STREQ(a.sender_host, "");
    const EventOccurrence &o = a.occurrence;
    EXPECT_STREQ(o.event_name, "cpu");
    EXPECT_EQ(o.registration_id, 3u);
    EXPECT_EQ(o.time.second, 5);
    EXPECT_EQ(o.severity, 2);
    EXPECT_STREQ(o.owner.name, "alice");
    EXPECT_EQ(o.owner.word, 8u);
    EXPECT_STREQ(o.message, "too hot");
    EXPECT_STREQ(o.args, "95");
    EXPECT_EQ(o.result_count, 1);
    EXPECT_STREQ(o.results, "95%");
  };
  canned<uint32_t>() = 0;
  done = peer.serve(kTable);
  EXPECT_EQ(qtarcre_ReportEvent(peer.lib, &peer.bind, nullptr, &occ), 0);
  EXPECT_EQ(done.get(), 0);
}

TEST_F(Stubs, ShowScheduleHandsBackTheIdsUntilFinished) {
  static uint32_t ids[3] = {4, 8, 15};
  canned<ShowScheduleReply>() = {0, 3, ids};
  auto done = peer.serve(kTable);
  uint32_t count = 0, *got = nullptr;
  RpcListing *listing = nullptr;
  EXPECT_EQ(qtarcss_ShowSchedule(peer.lib, &peer.bind, &count, &got, &listing), 0);
  EXPECT_EQ(done.get(), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(got[0], 4u);
  EXPECT_EQ(got[2], 15u);
  qtarcfl_FinishListing(listing);
}

TEST_F(Stubs, ListingWhoseReplyFailsHandsBackNoListing) {
  auto done = peer.serve(kFaultTable);
  uint32_t count = 99, *ids = nullptr;
  // A non-null value that is never followed: it shows that the stub itself clears the listing when
  // the call fails.
  RpcListing *listing = reinterpret_cast<RpcListing *>(1);
  // The 33 from fault_33 travels back as the stub's result.
  EXPECT_EQ(qtarcss_ShowSchedule(peer.lib, &peer.bind, &count, &ids, &listing), 33);
  EXPECT_EQ(listing, nullptr);
  // Waits for the serving side to finish; its result is not part of this test.
  done.get();
}

TEST_F(Stubs, PackageInfoCopiesTheResultText) {
  checker<PackageInfoArgs>() = [](const PackageInfoArgs &a) { EXPECT_STREQ(a.package, "pkg1"); };
  // A nonzero status together with a text: the stub must return the 2 and still hand over the
  // text.
  canned<PackageInfoReply>() = {2, S("Failed to create interpreter\n")};
  auto done = peer.serve(kTable);
  char *result = nullptr;
  EXPECT_EQ(qtarcpi_GetPackageInfo(peer.lib, &peer.bind, "pkg1", &result), 2);
  EXPECT_EQ(done.get(), 0);
  EXPECT_STREQ(result, "Failed to create interpreter\n");
  free(result);
}

TEST_F(Stubs, AgentInfoCopiesTheAddresses) {
  AddressDatabase dbs[2] = {{S("SALES"), S("sales"), S("/home/a")}, {nullptr, S("stock"), nullptr}};
  AddressRecord rec{};
  rec.database_count = 2;
  rec.databases = dbs;
  rec.address = S("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))");
  rec.spawn_address = nullptr;  // not configured
  rec.bequeath = S("(ADDRESS=(PROTOCOL=beq))");
  strcpy(rec.host, "host1");
  // The real handler reads this record, so it is set before serving starts.
  peer.ctx.addresses = &rec;
  auto done = peer.serve(kTable);
  AgentInfoReply info{};
  EXPECT_EQ(qtarcai_GetAgentInfo(peer.lib, &peer.bind, &info), 0);
  EXPECT_EQ(done.get(), 0);
  ASSERT_EQ(info.database_count, 2u);
  EXPECT_STREQ(info.databases[0].sid_service, "SALES");
  EXPECT_STREQ(info.databases[0].home, "/home/a");
  EXPECT_EQ(info.databases[1].sid_service, nullptr);
  EXPECT_STREQ(info.databases[1].service, "stock");
  EXPECT_STREQ(info.listen_address, rec.address);
  EXPECT_EQ(info.spawn_address, nullptr);
  EXPECT_EQ(info.aux_description, nullptr);  // not handed back
  EXPECT_STREQ(info.host, "host1");
  qtarcafr_FreeAgentInfo(&info);
}

}  // namespace
