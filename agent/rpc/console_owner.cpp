/*
** Owners of jobs, registrations and job files (see console_owner.h).
*/
#include "console_owner.h"

#include <cstring>
#include <mutex>

#include "job_queue.h"

const char *qtaxcon_CallerOwner(const RpcCaller *caller) {
  return caller && caller->kind == RPCC_CONSOLE ? caller->name : "";
}

int qtaxiso_IsOwner(const RpcCaller *caller, const char *owner) {
  const char *me = qtaxcon_CallerOwner(caller);
  return *me && owner && std::strcmp(me, owner) == 0;
}

namespace {

/* One lookup at a time in a process without a job queue of its own. */
std::mutex g_lookup_lock;

}  // namespace

int qtaxjow_JobOwner(AgentContext *ctx, uint32_t job_id, std::string *owner) {
  owner->clear();
  if (!ctx) return QTAJQ_EQUEUE;
  JobOwnerData data;
  if (ctx->job_queue) {
    int rc = qtajqgda_GetData(ctx, job_id, &data);
    if (rc == 0) *owner = data.owner;
    return rc;
  }
  std::lock_guard<std::mutex> hold(g_lookup_lock);
  int rc = qtajqini_InitJQ(ctx);
  if (rc != 0) return rc;
  rc = qtajqgda_GetData(ctx, job_id, &data);
  if (rc == 0) *owner = data.owner;
  qtajqcls_CloseJQ(ctx);
  return rc;
}

int qtaxojb_OwnsJob(AgentContext *ctx, const RpcCaller *caller, uint32_t job_id) {
  if (!*qtaxcon_CallerOwner(caller)) return 0;
  std::string owner;
  return qtaxjow_JobOwner(ctx, job_id, &owner) == 0 && qtaxiso_IsOwner(caller, owner.c_str());
}

namespace {

/* The decimal number of s[from, to): at least one digit, no more than fits 32 bits. */
bool number_of(const std::string &s, size_t from, size_t to, uint32_t *out) {
  if (from >= to || to > s.size() || to - from > 10) return false;
  uint64_t v = 0;
  for (size_t i = from; i < to; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + uint64_t(s[i] - '0');
  }
  if (v > UINT32_MAX) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

int qtaxjfn_JobOfFileName(const std::string &name, uint32_t *job_id) {
  if (name.rfind("tcl", 0) == 0 || name.rfind("out", 0) == 0) return number_of(name, 3, name.size(), job_id);
  if (name.rfind("inp", 0) != 0 || name.size() < 8 || name.compare(name.size() - 4, 4, ".inp") != 0) return 0;
  size_t us = name.find('_');
  uint32_t n = 0;
  return us != std::string::npos && number_of(name, us + 1, name.size() - 4, &n) && number_of(name, 3, us, job_id);
}
