// A console (or an agent's communication process) that takes ReportJob and
// ReportEvent calls on a loopback socket, records what it heard and answers
// with a chosen status. Its address is the descriptor of its listen socket.
#ifndef ZULMAR_REPORT_CONSOLE_H
#define ZULMAR_REPORT_CONSOLE_H

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_context.h"
#include "conn_cache.h"
#include "loopback_cache.h"
#include "rpc_codecs.h"
#include "rpc_table.h"
#include "wcrnt.h"

namespace zt {

struct HeardReport {
  uint32_t procedure;  // RPC_REPORTJOB or RPC_REPORTEVENT
  uint32_t id;         // job id or registration id
  uint32_t status;     // job status, or the occurrence's severity
  std::string name;    // event name (occurrence)
  std::string owner;
  std::string host;    // agent host of a status, sender of an occurrence
  std::string object, error_text, result_text;
  std::string output;  // a status's output file field: a path, or the text in its place
  uint16_t result_count;
};

// An agent secret for tests whose job processes report to a ReportConsole.
inline const unsigned char kJobSecret[QTAU_KEYSIZE] = {
    7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1};

// Gives ctx the agent secret kJobSecret, from which its launches make their runs' report keys.
inline void give_job_secret(AgentContext *ctx) {
  ctx->has_agent_secret = 1;
  std::memcpy(ctx->agent_secret, kJobSecret, sizeof kJobSecret);
}

class ReportConsole {
 public:
  // With job_secret it answers as the agent's communication process does:
  // job processes prove themselves with their runs' report keys made from
  // it, and it proves itself to them with the same keys (a job process
  // reports to nothing else); without, as a console's listener, to anyone.
  explicit ReportConsole(const unsigned char *job_secret = nullptr) {
    instance() = this;
    ncrsget<NCRS_CTXINI>()(0, &ctx_.rpc, nullptr, nullptr);
    address_ = listen_on_loopback(&cache_, 4);
    if (job_secret) {
      static_cast<void>(
          qtaupol_InitPolicy(&policy_, nullptr, job_secret)); /* no group: cannot fail */
      qtacspo_SetPolicy(&cache_, &policy_);
    }
    loop_ = std::thread([this] { serve(); });
  }
  ~ReportConsole() {
    stop_ = true;
    loop_.join();
    static_cast<void>(qtacdei_DeinitializeCache(&cache_));
    ncrsget<NCRS_CTXTRM>()(ctx_.rpc);
    instance() = nullptr;
  }
  ReportConsole(const ReportConsole &) = delete;
  ReportConsole &operator=(const ReportConsole &) = delete;

  const std::string &address() const { return address_; }
  // The status every later call is answered with (0: taken).
  void reply_with(uint32_t status) { reply_ = status; }
  // How long each later report waits before it is answered.
  void reply_after(std::chrono::milliseconds wait) { wait_ms_ = wait.count(); }
  std::vector<HeardReport> heard() {
    std::lock_guard<std::mutex> g(lock_);
    return heard_;
  }

 private:
  static ReportConsole *&instance() {
    static ReportConsole *one = nullptr;
    return one;
  }
  static std::string text(const char *s) { return s ? s : ""; }

  static int report_job(AgentContext *, ncrscctx *cc, ncrscall *call) {
    JobStatus st{};
    int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmjst_MarshalJobStatus, &st);
    if (rc) return rc;
    ReportConsole *self = instance();
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->heard_.push_back({RPC_REPORTJOB, st.job_id, st.status, "", text(st.owner.name),
                              text(st.agent_host), text(st.object), text(st.error_text),
                              text(st.result_text), text(st.output_file), st.result_count});
    }
    ncrsget<NCRS_RELEASE>()(call, qtaxmjst_MarshalJobStatus, &st);
    std::this_thread::sleep_for(std::chrono::milliseconds(self->wait_ms_.load()));
    uint32_t reply = self->reply_;
    return qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &reply);
  }

  static int report_event(AgentContext *, ncrscctx *cc, ncrscall *call) {
    ReportEventArgs a{};
    int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmrva_MarshalReportEventArgs, &a);
    if (rc) return rc;
    ReportConsole *self = instance();
    const EventOccurrence &o = a.occurrence;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->heard_.push_back({RPC_REPORTEVENT, o.registration_id, o.severity, text(o.event_name),
                              text(o.owner.name), text(a.sender_host), text(o.object), "",
                              text(o.results), "", o.result_count});
    }
    ncrsget<NCRS_RELEASE>()(call, qtaxmrva_MarshalReportEventArgs, &a);
    uint32_t reply = self->reply_;
    return qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &reply);
  }

  void serve() {
    static const RpcProcedureRow table[] = {
        {RPC_REPORTJOB, &qtaxrd_ReportJob, report_job},
        {RPC_REPORTEVENT, &qtaxrd_ReportEvent, report_event},
        {0, nullptr, nullptr},
    };
    while (!stop_) {
      NsConnection *conn = nullptr;
      const char *peer;
      size_t len;
      // A caller that fails its hand-shake costs only itself, as at the agent.
      static_cast<void>(qtacpcon_PollConnection(&cache_, &peer, &len, &conn));
      if (!conn) {
        // A new caller, or the next call on a connection kept open.
        qtacwai_WaitForCallers(&cache_, -1, 2);
        continue;
      }
      ncrsbind bind{QTAX_RPC_KIND, conn, 1, 0, 0};
      uint32_t proc = 0;
      // The connection was polled from the cache: giving it back cannot fail.
      if (qtaxdsp_DispatchRpc(&ctx_, ctx_.rpc, &bind, table, &proc, 0) != 0)
        static_cast<void>(qtacicon_InvalidateConnection(&cache_, conn));
      else static_cast<void>(qtacrcon_ReleaseConnection(&cache_, conn));
    }
  }

  AgentContext ctx_{};
  CallerPolicy policy_{};
  ConnectionCache cache_{};
  std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> reply_{0};
  std::atomic<long long> wait_ms_{0};
  std::mutex lock_;
  std::vector<HeardReport> heard_;
  std::thread loop_;
};

}  // namespace zt

#endif
