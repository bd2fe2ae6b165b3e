// The event monitor with 1,000 registered events of a 30-second interval in
// one process. The start-up load of the 1,000 stored registrations, beside
// the peer of making and setting up as many bare Tcl interpreters (what the
// load cost when every event got its interpreter there), with their ratio;
// one more registration's check and storing beside one bare interpreter
// made, set up and evaluated;
// the passes that then give every event its interpreter and first
// evaluation; the resident memory after each; and the wall time of one full
// pass that evaluates every one of them, beside the same 1,000 EvalEvent
// calls made in a single bare Tcl interpreter in the same run (the peer),
// with their ratio.
//
// Run it from an optimised build (scripts/bench bench_events); the home goes
// under /var/tmp and is removed at the end.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tcl.h>

#include "agent_trace.h"
#include "event_monitor.h"
#include "event_registry.h"
#include "interp_create.h"
#include "queue_agent.h"
#include "queue_cipher.h"
#include "report_queues.h"
#include "user_table.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEvents = 1000;
constexpr const char kScript[] =
    "proc EvalEvent {} {\n"
    "  global argv\n"
    "  if {[lindex $argv 0] > 100} { return 1 }\n"
    "  return 0\n"
    "}\n";

uint32_t g_now = 2000000;
uint32_t clock_now() { return g_now; }

long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  char tmpl[] = "/var/tmp/zulbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string home = tmpl;
  setenv("ZULMAR_HOME", home.c_str(), 1);
  setenv("ZULMAR_MESSAGES", (std::string(ZB_SOURCE_DIR) + "/messages").c_str(), 1);
  for (const char *d : {"network/agent/events", "network/agent/tcl", "network/log"})
    fs::create_directories(home + "/" + d);
  for (const char *f : {"zulinit.tcl", "szulinit.tcl"})
    fs::copy_file(std::string(ZB_SOURCE_DIR) + "/scripts/tcl/" + f, home + "/network/agent/tcl/" + f);
  std::ofstream(home + "/network/agent/events/rows.tcl") << kScript;

  AgentContext ctx{};
  char agent_dir[] = "agent";
  ctx.agent_dir = agent_dir;
  const unsigned char key[8] = {'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};
  qtadcre_CreateCipher(&ctx.cipher, key);
  ctx.cipher_ready = 1;
  std::string logdir = "qta.log_directory=" + home + "/network/log";
  char *words[] = {logdir.data(), nullptr};
  char err[256] = "";
  if (qtaxnli_InitNl(&ctx.nl, 1, words, "tolvex", 1, err) != 0 || qtaeuini_InitUQ(&ctx, 1) != 0 ||
      qtaesini_InitOutgoingQueues(&ctx) != 0 || sqtateha_AllocHandleTables(&ctx) != 0 ||
      qtatvin_InitEventMonitor(&ctx, 1) != 0) {
    std::fprintf(stderr, "set-up failed %s\n", err);
    return 1;
  }
  UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("addr"), const_cast<char *>(""), 500, 500};
  uint32_t ann = 0;
  static_cast<void>(qtaeuadd_AddUser(&ctx, "ann", &u, &ann));
  qtatvclk_SetClock(clock_now);

  // The registrations as a console's registrations stored them.
  qtaegsmh_SetMonitorHooks(qtatvhk_MonitorHooks());
  if (qtaegcin_CommInitEQ(&ctx) != QTAEG_OK) {
    std::fprintf(stderr, "no event registration queue\n");
    return 1;
  }
  for (int i = 0; i < kEvents; i++) {
    EventRegistration r{};
    std::strcpy(r.event_name, "rows");
    std::strcpy(r.object, "sales");
    std::snprintf(r.args, sizeof r.args, "%d", i % 50);
    std::strcpy(r.owner_name, "ann");
    r.argc = 1;
    r.interval = 30;
    r.owner_uid = ann;
    QueueLink link{};
    if (qtaegsto_StoreRegistration(&ctx, &r, &link) != QTAEG_OK) {
      std::fprintf(stderr, "registration %d not stored\n", i);
      return 1;
    }
  }
  if (qtaegcls_CloseEQ(&ctx) != QTAEG_OK) {
    std::fprintf(stderr, "the registration queue did not close\n");
    return 1;
  }

  // The start-up's load of the stored registrations.
  const long before = resident_kib();
  auto t0 = std::chrono::steady_clock::now();
  if (qtaegini_InitEQ(&ctx) != QTAEG_OK || ctx.event_monitor->events.size() != size_t(kEvents)) {
    std::fprintf(stderr, "the registrations did not load\n");
    return 1;
  }
  const double load_ms = ms_since(t0);
  const long loaded = resident_kib();

  // Its peer: as many bare interpreters made and set up with the Tcl library.
  std::vector<Tcl_Interp *> interps;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; i++) {
    interps.push_back(Tcl_CreateInterp());
    Tcl_Init(interps.back());
  }
  const double interps_ms = ms_since(t0);
  for (Tcl_Interp *in : interps) Tcl_DeleteInterp(in);

  // A console's registration beside the 1,000: its check (duplicates among
  // the stored ones, a test evaluation in an interpreter of its own) and its
  // storing; the peer is one bare interpreter made, set up and evaluated.
  char name[] = "rows", object[] = "sales2", args[] = "7", owner[] = "ann";
  RegistrationRequest req{name, object, 1, args, {owner, 0}, 0, 0};
  uint32_t new_id = 0;
  std::string refused;
  t0 = std::chrono::steady_clock::now();
  if (qtaegrg_RegisterEvent(&ctx, &req, 30, &new_id, &refused) != QTAEG_OK) {
    std::fprintf(stderr, "the registration was refused: %s\n", refused.c_str());
    return 1;
  }
  const double register_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  Tcl_Interp *one = Tcl_CreateInterp();
  Tcl_Init(one);
  Tcl_Eval(one, kScript);
  Tcl_SetVar(one, "argv", "7", TCL_GLOBAL_ONLY);
  Tcl_Eval(one, "EvalEvent");
  const double one_ms = ms_since(t0);
  Tcl_DeleteInterp(one);

  // The passes that give each event its interpreter and first evaluation.
  t0 = std::chrono::steady_clock::now();
  int passes = 0;
  while (qtatvnd_NextDue(&ctx) == 0 && passes < 100) {
    qtatvce(&ctx, QTATV_BUDGET_MS);
    passes++;
  }
  const double first_ms = ms_since(t0);
  const long evaluated = resident_kib();

  g_now += 31;
  t0 = std::chrono::steady_clock::now();
  qtatvce(&ctx, 1000000);
  const double pass_ms = ms_since(t0);

  // The peer: the same evaluations in one bare interpreter.
  Tcl_Interp *bare = Tcl_CreateInterp();
  Tcl_Eval(bare, kScript);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; i++) {
    Tcl_SetVar(bare, "argv", std::to_string(i % 50).c_str(), TCL_GLOBAL_ONLY);
    Tcl_Eval(bare, "EvalEvent");
  }
  const double peer_ms = ms_since(t0);
  Tcl_DeleteInterp(bare);

  std::printf("events                 %d\n", kEvents);
  std::printf("resident before load   %ld KiB\n", before);
  std::printf("resident after load    %ld KiB (%.1f KiB an event)\n", loaded,
              double(loaded - before) / kEvents);
  std::printf("load time              %.1f ms (goal under 2000 ms)\n", load_ms);
  std::printf("peer: %d interpreters %.1f ms\n", kEvents, interps_ms);
  std::printf("ratio load / peer      %.3f\n", interps_ms > 0 ? load_ms / interps_ms : 0.0);
  std::printf("one more registration  %.2f ms (checked and stored beside %d)\n", register_ms,
              kEvents);
  std::printf("peer: one interpreter  %.2f ms\n", one_ms);
  std::printf("ratio register / peer  %.2f\n", one_ms > 0 ? register_ms / one_ms : 0.0);
  std::printf("first evaluations      %.1f ms in %d passes\n", first_ms, passes);
  std::printf("resident after them    %ld KiB (%.1f MiB, %.1f KiB an event; goal under 400 MiB)\n",
              evaluated, evaluated / 1024.0, double(evaluated - before) / kEvents);
  std::printf("one full pass          %.2f ms (budget %d ms)\n", pass_ms, int(QTATV_BUDGET_MS));
  std::printf("peer: bare evaluations %.2f ms\n", peer_ms);
  std::printf("ratio pass / peer      %.2f\n", peer_ms > 0 ? pass_ms / peer_ms : 0.0);

  qtatvfre_FreeEventMonitor(&ctx);
  // The figures are out: what fails to close is removed with the home below.
  static_cast<void>(qtaegcls_CloseEQ(&ctx));
  static_cast<void>(qtaesfre_FreeOutgoingQueues(&ctx));
  static_cast<void>(qtaeucls_CloseUserTable(&ctx, nullptr, 0, nullptr));
  sqtatehf_FreeHandleTables(&ctx);
  fs::remove_all(home);
  return 0;
}
