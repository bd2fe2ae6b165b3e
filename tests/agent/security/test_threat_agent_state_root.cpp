// Threats against what a real agent running as root keeps for itself: its
// home's instance lock, which another local account must not be able to
// hold; the partial uploads a killed file-transfer process leaves; an
// owner's status queue, which a job calling zuljobstat in a loop must not
// grow without bound nor use to hold back its owner's final statuses; and
// the files the agent writes, which such a job must not grow without bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_road.h"
#include "console_lines.h"
#include "proc_table.h"
#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using zt::num_field;
using zt::str_field;

constexpr unsigned long kFailed = 1, kDone = 2, kStatusReport = 16;

class AgentStateThreats : public zt::AgentRoad {
 protected:
  AgentStateThreats() : AgentRoad("ztsta", "St4te-Pw.7", "ann") {}

  std::string agent_dir() const { return home_ + "/network/agent"; }

  // A process of the test account that tries what a local user can against
  // the home lock: opening the lock file, then a shared lock (as lockf takes
  // it) on the pid file it may read, waited for as long as another holds the
  // file and then held until the process is killed. It answers twice through
  // *answers: 'y' when the lock file stayed shut, then 'y' once it holds the
  // pid file's lock.
  pid_t squatter(int *answers) {
    const uid_t uid = account_->uid();
    const gid_t gid = account_->gid();
    std::string lck = agent_dir() + "/zulmaragent.lck", pid = agent_dir() + "/zulmaragent.pid";
    int p[2];
    EXPECT_EQ(0, pipe(p));
    pid_t child = fork();
    if (child == 0) {
      close(p[0]);
      char answer = 'y';
      if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
          setresuid(uid, uid, uid) != 0)
        answer = 'u';
      if (answer == 'y' && (open(lck.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES))
        answer = 'o';
      (void)!write(p[1], &answer, 1);
      int fd = open(pid.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      answer = fd >= 0 && fcntl(fd, F_SETLKW, &fl) == 0 ? 'y' : 'l';
      (void)!write(p[1], &answer, 1);
      for (;;) pause();
    }
    close(p[1]);
    *answers = p[0];
    EXPECT_EQ('y', next_answer(p[0])) << "the lock file opened for another account";
    return child;
  }
  // Schedules a job of the test account for ann, run once now, with the
  // inline script; the job's id (0 when it was refused).
  uint32_t run_job(const std::string &script) {
    std::string out, err;
    EXPECT_EQ(0,
              console({"schedulejob", "--user", account_->name(), "--password-file", password_file_,
                       "--owner", "ann", "--schedule", "/R=I", "--inline", script},
                      &out, &err))
        << err;
    return uint32_t(std::strtoul(out.c_str(), nullptr, 10));
  }
  // Whether the run of job (run once) has ended: its job has left the queue.
  bool job_gone(uint32_t job) {
    std::string listed;
    return console({"showschedule"}, &listed) == 0 &&
           listed.find(std::to_string(job)) == std::string::npos;
  }
  // Whether the run of job (run once) has ended, waited for without asking the
  // agent while it runs: every console call writes lines of its own to the
  // traces a test may weigh, and a loaded machine makes more of them. The job
  // process is seen to come and go (a run over before it was seen costs the
  // first wait its bound), then the queue is asked.
  bool run_ended(uint32_t job) {
    const pid_t agent = agent_->pid();
    zt::eventually(60, [&] { return zt::children_of(agent).count("tolvexj") != 0; });
    return zt::eventually(180, [&] { return zt::children_of(agent).count("tolvexj") == 0; }) &&
           zt::eventually(30, [&] { return job_gone(job); });
  }
  // The size of every regular file below the home, by path (links are not followed).
  std::map<std::string, uintmax_t> file_sizes() const {
    std::map<std::string, uintmax_t> sizes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // A file that goes between the listing and its size (a run's output
      // removed as the run ends) has none to count; the walk goes on.
      std::error_code gone;
      if (!it->is_regular_file(gone) || it->is_symlink(gone)) continue;
      uintmax_t size = it->file_size(gone);
      if (!gone) sizes[it->path().string()] = size;
    }
    return sizes;
  }
  static char next_answer(int fd) {
    char got = 0;
    return read(fd, &got, 1) == 1 ? got : 0;
  }
};

// Another local account can neither open the lock file nor, by a lock on
// the pid file it reads, keep the next agent of the home out: the agent
// restarted while the squatter holds on starts and serves.
TEST_F(AgentStateThreats, TheHomeLockIsHeldByTheAgentAlone) {
  start_agent();
  int answers = -1;
  pid_t squat = squatter(&answers);
  ASSERT_GT(squat, 0);
  stop_agent();
  EXPECT_EQ('y', next_answer(answers)) << "the squatter holds its lock on the pid file";
  close(answers);
  start_agent();
  EXPECT_EQ(std::to_string(agent_->pid()) + "\n", zt::read_file(agent_dir() + "/zulmaragent.pid"));
  kill(squat, SIGKILL);
  waitpid(squat, nullptr, 0);
  // An agent started by that account on the home is refused as any second agent is, naming the first.
  zt::Child second({"/usr/bin/setpriv", "--reuid=" + std::to_string(account_->uid()),
                    "--regid=" + std::to_string(account_->gid()), "--clear-groups", "--",
                    zt::bin_dir() + "/zulmaragent"},
                   env(), scratch_.path());
  EXPECT_EQ(1, zt::run_to_end(second, 30)) << second.err();
  EXPECT_NE(std::string::npos, second.err().find("already served by the agent process " +
                                                 std::to_string(agent_->pid())))
      << second.err();
}

// Partial uploads left by a file-transfer process that was killed during a
// transfer (at any depth) are gone once the agent starts again, and once the
// agent has replaced its killed file-transfer process.
TEST_F(AgentStateThreats, PartialUploadsOfAKilledTransferAreRemoved) {
  fs::create_directories(agent_dir() + "/jobs");
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  std::vector<std::string> partials{agent_dir() + "/.ftpart." + std::to_string(gone) + ".0",
                                    agent_dir() + "/jobs/.ftpart." + std::to_string(gone) + ".3"};
  for (const std::string &p : partials) zt::write_file(p, "half a file");
  start_agent();
  for (const std::string &p : partials) EXPECT_FALSE(fs::exists(p)) << p;

  // What the running file-transfer process is receiving when it is killed.
  pid_t file = zt::children_of(agent_->pid())["tolvexf"];
  ASSERT_GT(file, 0);
  std::string left = agent_dir() + "/jobs/.ftpart." + std::to_string(file) + ".1";
  zt::write_file(left, "half a file");
  ASSERT_EQ(0, kill(file, SIGKILL));
  ASSERT_TRUE(zt::eventually(60, [&] {
    pid_t next = zt::children_of(agent_->pid())["tolvexf"];
    return next > 0 && next != file && !fs::exists(left);
  })) << agent_->err();
}

// A job that calls zuljobstat in a loop while its owner's console is away
// fills the owner's status queue up to its limit and no further: every
// further status is refused, with one line in the job's own output. Its
// final status goes ahead of the intermediate ones, so it is the first the
// console gets when it answers again.
TEST_F(AgentStateThreats, AFloodingJobIsBoundedAndItsFinalStatusGoesFirst) {
  start_agent();
  std::string out, err;
  ASSERT_EQ(0, console({"setuser", "ann", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))",
                        "--max-jobstat", "20"},
                       nullptr, &err))
      << err;
  ASSERT_EQ(0, console({"schedulejob", "--user", account_->name(), "--password-file",
                        password_file_, "--owner", "ann", "--schedule", "/R=I", "--inline",
                        "set refused 0\n"
                        "for {set i 0} {$i < 300} {incr i} {\n"
                        "  if {[zuljobstat {" +
                            address() +
                            "} \"step $i\"] ne {}} { incr refused }\n"
                            "}\n"
                            "return $refused\n"},
                       &out, &err))
      << err;
  const uint32_t job = uint32_t(std::strtoul(out.c_str(), nullptr, 10));
  ASSERT_NE(0u, job) << out;
  // The run has ended once its job (run once) has left the queue: its final status is queued by then.
  ASSERT_TRUE(zt::eventually(180, [&] {
    std::string listed;
    return console({"showschedule"}, &listed) == 0 &&
           listed.find(std::to_string(job)) == std::string::npos;
  })) << agent_->err();

  std::string where = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(where.empty());
  ASSERT_EQ(0, console({"setuser", "ann", where, "--max-jobstat", "20"}, nullptr, &err)) << err;
  std::vector<std::string> statuses;
  auto heard = [&] {
    statuses.clear();
    for (const std::string &l : zt::lines_of_kind(listener_->out(), "job"))
      if (num_field(l, "job_id") == job) statuses.push_back(l);
    return statuses;
  };
  // The limit's 20: the final and the 19 newest of the 20 intermediate statuses that went in.
  ASSERT_TRUE(zt::eventually(120, [&] { return heard().size() >= 20; })) << listener_->out();
  ASSERT_FALSE(zt::eventually(3, [&] { return heard().size() > 20; })) << listener_->out();
  ASSERT_EQ(20u, statuses.size());
  const std::string &final = statuses.front();
  EXPECT_TRUE(num_field(final, "status") & kDone) << final;
  EXPECT_EQ("280", str_field(final, "result_text")) << final;
  const std::string output = str_field(final, "output_file");
  const std::string told =
      "zuljobstat: status not sent: the status queue of the job's owner holds its limit";
  EXPECT_NE(std::string::npos, output.find(told)) << output;
  EXPECT_EQ(output.find(told), output.rfind(told)) << "one line, at the first refusal";
  for (size_t i = 1; i < statuses.size(); i++) {
    EXPECT_EQ(kStatusReport, num_field(statuses[i], "status") & (kStatusReport | kDone | kFailed))
        << statuses[i];
    EXPECT_EQ("step " + std::to_string(i), str_field(statuses[i], "error_text")) << statuses[i];
  }
}

// A job calling zuljobstat without end while its owner's console is away.
// At the default trace level its statuses are not traced one by one: the
// traces grow by a few lines, not by a line per status. With the trace at
// its most detailed, every file the agent writes (traces, logs, queues,
// job files) stays under the traces' cap, and the flood's lines are counted
// rather than written one by one. (The
// queues' journals, which start again at 256 KB, stay under a bound of their
// own.) The flood lasts
// ZULMAR_TEST_FLOOD_SECONDS seconds (8 unless set; 30 for the full test).
TEST_F(AgentStateThreats, AFloodingJobFillsNoFileOfTheAgent) {
  const std::string away = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))";
  const char *given = std::getenv("ZULMAR_TEST_FLOOD_SECONDS");
  const long seconds = given && std::atol(given) > 0 ? std::atol(given) : 8;
  constexpr uintmax_t kCap = 64 * 1024;  // qta.trace_max and qta.log_max below
  // Any other file: the queues hold the owner's 20 statuses at most, and
  // their journals start again at 256 KB.
  constexpr uintmax_t kAnyFile = 512 * 1024;
  auto trace_bytes = [&] {
    uintmax_t all = 0;
    for (const auto &[path, size] : file_sizes())
      if (path.find("/network/trace/") != std::string::npos) all += size;
    return all;
  };

  // The traces keep their default cap here, far above what 2000 statuses
  // could write, so that no cut hides what they grew by.
  trace_level_ = "4";  // mkhome's, the default
  start_agent();
  std::string err;
  ASSERT_EQ(0, console({"setuser", "ann", away, "--max-jobstat", "20"}, nullptr, &err)) << err;
  const uintmax_t before = trace_bytes();
  const int statuses = 2000;
  uint32_t job = run_job("for {set i 0} {$i < " + std::to_string(statuses) +
                         "} {incr i} {\n"
                         "  zuljobstat {" +
                         address() +
                         "} \"step $i\"\n"
                         "}\n");
  ASSERT_NE(0u, job);
  ASSERT_TRUE(run_ended(job)) << agent_->err();
  const uintmax_t grown = trace_bytes() - before;
  EXPECT_LT(grown, uintmax_t(statuses) * 10)
      << "the traces grew by " << grown << " bytes for " << statuses << " statuses:\n"
      << trace_text();
  stop_agent();

  zt::write_file(
      home_ + "/network/admin/snmp.zul",
      zt::read_file(home_ + "/network/admin/snmp.zul") + "qta.trace_max = 64\nqta.log_max = 64\n");
  trace_level_ = "6";
  start_agent();
  ASSERT_EQ(0, console({"setuser", "ann", away, "--max-jobstat", "20"}, nullptr, &err)) << err;
  std::atomic<bool> done{false};
  std::map<std::string, uintmax_t> largest;
  std::thread watch([&] {
    while (!done) {
      for (const auto &[path, size] : file_sizes()) largest[path] = std::max(largest[path], size);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  job = run_job("set end [expr {[clock seconds] + " + std::to_string(seconds) +
                "}]\n"
                "set n 0\n"
                "while {[clock seconds] < $end} {\n"
                "  zuljobstat {" +
                address() +
                "} \"step $n\"\n"
                "  incr n\n"
                "}\n"
                "return $n\n");
  EXPECT_NE(0u, job);
  EXPECT_TRUE(zt::eventually(seconds + 180, [&] { return job == 0 || job_gone(job); }))
      << agent_->err();
  done = true;
  watch.join();
  for (const auto &[path, size] : largest) {
    bool trace_or_log = path.find("/network/trace/") != std::string::npos ||
                        path.find("/network/log/") != std::string::npos;
    EXPECT_LE(size, trace_or_log ? kCap : kAnyFile) << path;
  }
  EXPECT_NE(std::string::npos, trace_text().find("repeated "))
      << "the flood's lines were not counted";
}

}  // namespace
