// The AgentContext-taking queue operations: the context's cipher, agent
// directory, trace and error stack handed to the queue layer.
#include "queue_agent.h"

#include "agent_trace.h"
#include "nlfn.h"
#include "queue_format.h"

namespace {

// Here arg is the AgentContext that qtaqenv_AgentEnv stored in env->arg, so the cast holds only
// while that pairing stays. Level and function name change places on the way to qtaxtrc_Trace, and
// the text goes through "%s" so that a percent sign in it is not read as a format.
void traceToContext(void *arg, int level, const char *func, const char *text) {
  qtaxtrc_Trace(static_cast<AgentContext *>(arg), func, level, "%s", text);
}

void errorToContext(void *arg, int code, const char *text) {
  qtaxerr_Record(static_cast<AgentContext *>(arg), code, text);
}

// The first parameter goes unused because qtaqdmp_Dump sets up its sink with a null argument.
void printToNl(void *, const char *text) { snlfprt(nullptr, "%s", text); }

}  // namespace

// The whole environment is reset first, so a field not set below keeps its default rather than a
// value left by the caller. The callbacks and arg belong together: both trace and error cast arg
// back to AgentContext.
void qtaqenv_AgentEnv(AgentContext *ctx, QueueEnv *env) {
  *env = QueueEnv{};
  env->cipher = ctx->cipher;
  env->cipher_ready = ctx->cipher_ready;
  env->trace = traceToContext;
  env->error = errorToContext;
  env->arg = ctx;
}

// Writes out only on success; on either error it stays as the caller passed it. A null agent_dir
// becomes "agent", but an empty one is passed on as it is.
int qtaqagn_AgentQueueName(AgentContext *ctx, const char *name, QueueFileName *out) {
  nlfndesc fd = {nullptr, {"network", nullptr, nullptr, nullptr}, ctx->agent_dir ? ctx->agent_dir : "agent",
                 name, "q"};
  std::string path;
  if (int rc = nlfnpath(nullptr, &fd, &path)) return rc;
  // The limit applies to the full path with name and extension, though only the directory part is
  // kept from it; a path of exactly kMaxPath characters still passes.
  if (path.size() > qfmt::kMaxPath) return QUEUE_EPATH;
  std::size_t slash = path.rfind('/');
  // Cuts before the last slash: a path ending in network/agent/jobs.q gives a directory ending in
  // network/agent.
  out->directory = path.substr(0, slash);
  out->name = name;
  out->extension = "q";
  return 0;
}

// The QueueEnv pointer selects the overload without a context, so this call does not recurse. The
// environment itself is a local that ends with the call.
QueueHandle *qtaqtc_TestAndCreate(AgentContext *ctx, const QueueCreateRecord *rec,
                                  QueueStatus *code) {
  QueueEnv env;
  qtaqenv_AgentEnv(ctx, &env);
  return qtaqtc_TestAndCreate(&env, rec, code);
}

QueueHandle *qtaqcrt_CreateQueue(AgentContext *ctx, const QueueCreateRecord *rec,
                                 QueueStatus *code) {
  QueueEnv env;
  qtaqenv_AgentEnv(ctx, &env);
  return qtaqcrt_CreateQueue(&env, rec, code);
}

QueueHandle *qtaqopn_OpenQueue(AgentContext *ctx, const std::string &path,
                               const QueueFileName *name, QueueStatus *code) {
  QueueEnv env;
  qtaqenv_AgentEnv(ctx, &env);
  return qtaqopn_OpenQueue(&env, path, name, code);
}

// The context is unused here and in the wrappers below, which work from the handle alone; it keeps
// the agent's calls uniform and selects this overload.
int qtaqcls_CloseQueue(AgentContext *, QueueHandle *h, char *buf, std::size_t size, std::size_t *len) {
  return qtaqcls_CloseQueue(h, buf, size, len).number();
}

int qtaqins_Enqueue(AgentContext *, QueueHandle *h, const QueueData *data, std::uint32_t tag,
                    QueueLink pos, QueueLink *out) {
  return qtaqins_Enqueue(h, data, tag, pos, out).number();
}

int qtaqmod_Modify(AgentContext *, QueueHandle *h, QueueLink link, const QueueData *data,
                   std::uint32_t tag) {
  return qtaqmod_Modify(h, link, data, tag).number();
}

int qtaqdeq_Dequeue(AgentContext *, QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  return qtaqdeq_Dequeue(h, link, out, tag).number();
}

int qtaqdat_GetData(AgentContext *, QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  return qtaqdat_GetData(h, link, out, tag).number();
}

int qtaqrec_GetRecord(AgentContext *, QueueHandle *h, QueueLink link, QueueData *out,
                      std::uint32_t *tag) {
  return qtaqrec_GetRecord(h, link, out, tag).number();
}

void qtaqfre_FreeData(AgentContext *, QueueHandle *h, QueueData *d) { qtaqfre_FreeData(h, d); }

int qtaqlst_ListEntries(AgentContext *, QueueHandle *h, QueueLink start, QueueListItem *items,
                        std::size_t size, std::uint32_t *filled) {
  return qtaqlst_ListEntries(h, start, items, size, filled).number();
}

int qtaqfnd_FindBySequence(AgentContext *, QueueHandle *h, std::uint32_t seq, QueueLink *out) {
  return qtaqfnd_FindBySequence(h, seq, out).number();
}

// Returns the queue layer's result directly, with no status to turn into a number.
int qtaqcnt_Count(AgentContext *, QueueHandle *h) { return qtaqcnt_Count(h); }

int qtaqnbr_Neighbour(AgentContext *, QueueHandle *h, QueueLink link, int forward, QueueLink *out) {
  return qtaqnbr_Neighbour(h, link, forward, out).number();
}

int qtaqftg_FindByTag(AgentContext *, QueueHandle *h, QueueLink *out, std::uint32_t tag) {
  return qtaqftg_FindByTag(h, out, tag).number();
}

int qtaqref_DataRef(AgentContext *, QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  return qtaqref_DataRef(h, link, out, tag).number();
}

// The sink lives on the stack, so it is valid only during this call.
void qtaqdmp_Dump(AgentContext *, QueueHandle *h, QueuePrinter printer) {
  QueueDumpSink sink = {printToNl, nullptr};
  qtaqdmp_Dump(h, printer, &sink);
}
