/*
** Runtime contexts and their logons.
*/
#include "zulrt_session.h"

#include <set>

namespace {

// Guards the set of contexts only, not what a context holds.
std::mutex g_contexts_lock;

// Allocated once and never deleted, so the set outlives static destruction at exit.
std::set<ZulrtContext*>& Contexts() {
  static std::set<ZulrtContext*>* all = new std::set<ZulrtContext*>;
  return *all;
}

void EraseLogonStatements(std::map<ZulrtKey, std::unique_ptr<ZulrtStatement>>* table, ZulrtLogon* logon) {
  for (auto it = table->begin(); it != table->end();) {
    if (it->second->logon == logon) {
      zulrt_CloseStatement(it->second.get());
      it = table->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// Not entered in Contexts(), so zulrt_FindContext returns null for its address.
ZulrtContext* zulrt_DefaultContext() {
  static ZulrtContext* ctx = new ZulrtContext;
  return ctx;
}

ZulrtContext* zulrt_NewContext() {
  ZulrtContext* ctx = new ZulrtContext;
  std::lock_guard<std::mutex> hold(g_contexts_lock);
  Contexts().insert(ctx);
  return ctx;
}

// The handle is only compared as an address, never dereferenced, so a stale one can be looked up.
ZulrtContext* zulrt_FindContext(void* handle) {
  std::lock_guard<std::mutex> hold(g_contexts_lock);
  auto it = Contexts().find(static_cast<ZulrtContext*>(handle));
  return it == Contexts().end() ? nullptr : *it;
}

void zulrt_FreeContext(ZulrtContext* ctx) {
  {
    // Unlisted first, so no new lookup finds a context being torn down; the lock is released
    // before the logoffs.
    std::lock_guard<std::mutex> hold(g_contexts_lock);
    Contexts().erase(ctx);
  }
  while (!ctx->logons.empty()) zulrt_DropLogon(ctx, ctx->logons.begin()->first);
  delete ctx;
}

void zulrt_CloseStatement(ZulrtStatement* st) {
  if (st->cda.magic) zclose(&st->cda);
  // The text and scan stay in the entry.
  st->cda = ZulCda{};
  st->parsed = false;
  st->open = false;
}

void zulrt_DropLogon(ZulrtContext* ctx, const std::string& name) {
  auto it = ctx->logons.find(name);
  if (it == ctx->logons.end()) return;
  ZulrtLogon* logon = it->second.get();
  // Statements hold a raw pointer to the logon, so they go before it does.
  EraseLogonStatements(&ctx->statements, logon);
  EraseLogonStatements(&ctx->cursors, logon);
  zlogof(&logon->lda);
  // Frees the logon; name may refer to this entry's key, so it must not be read afterwards.
  ctx->logons.erase(it);
}
