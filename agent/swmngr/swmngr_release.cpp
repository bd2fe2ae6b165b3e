/*
** Teardown of a software-management context and the routines over its
** records (see swmngr_release.h).
*/
#include "swmngr_release.h"

#include <optional>
#include <thread>

#include "swasd_sync.h"
#include "zcsm.h"

// Empties a context's records one family at a time. swmngrTeardown runs the steps in order and
// ignores their results, so a repository that cannot be locked does not keep the later families
// from being released. Steps on shared records take the same mutexes as the commands do.
int scheduleClose(SwmngrContext *ctx) {
  (void)ctx;
  return 0;
}

int watxRepositoryRelease(SwmRepository *repository) {
  {
    std::optional<SwmHold> hold;
    if (watxRepositoryLock(repository, &hold) != SWM_RELEASE_OK) return SWM_RELEASE_ELOCK;
    // Taken after the file lock, the order set_package_dir and swm_OpenRepository use too. Both
    // are released at the end of this block, before the lock record they depend on is reset.
    std::lock_guard<std::mutex> guard(repository->dir_mutex);
    repository->package_dir.clear();
    repository->package_dir.shrink_to_fit();
    repository->store = KeyedStore{};
  }
  repository->lock = SwmLockFile{};
  return SWM_RELEASE_OK;
}

int swasdRepositoryClose(SwmngrContext *ctx) { return watxRepositoryRelease(&ctx->repository); }

int watxCallbackRelease(SwmngrContext *ctx) {
  std::lock_guard<std::mutex> guard(ctx->callback.mutex);
  auto it = ctx->callback.interps.find(std::this_thread::get_id());
  if (it != ctx->callback.interps.end()) {
    // If this interpreter opened a message table, its deletion runs drop_table, which takes
    // nls.mutex while callback.mutex is held. Code holding nls.mutex must therefore not wait for
    // callback.mutex.
    Tcl_DeleteInterp(it->second);
    ctx->callback.interps.erase(it);
  }
  return 0;
}

int swasdCallbackClose(SwmngrContext *ctx) { return watxCallbackRelease(ctx); }

int watxClientConfigRelease(SwmngrContext *ctx) {
  (void)ctx; /* the client configuration lives in the client software manager */
  ZCSMclose();
  return 0;
}

int ccmClose(SwmngrContext *ctx) { return watxClientConfigRelease(ctx); }

int mcprClose(SwmngrContext *ctx) {
  ctx->persistence = SwmPersistence{};
  return 0;
}

int swasdNlsClose(SwmngrContext *ctx) {
  std::lock_guard<std::mutex> guard(ctx->nls.mutex);
  ctx->nls.tables.clear(); /* each table closes its message files when its last holder goes */
  ctx->nls.current.reset();
  ctx->nls.language = LxLanguage{};
  return 0;
}

int swasdNlsReleaseSlot(SwmngrContext *ctx, uint16_t slot) {
  std::shared_ptr<SwmMessageTable> table;
  {
    std::lock_guard<std::mutex> guard(ctx->nls.mutex);
    table = ctx->nls.current;
  }
  if (!table || slot >= table->slots.size()) return 0;
  SwmMessageSlot &s = table->slots[slot];
  if (s.facility.empty()) return 0;
  lxmclose(s.file);
  // Clearing the slot keeps the table's destructor from closing the same file again.
  s = SwmMessageSlot{};
  return 0;
}

int swmngrTeardown(SwmngrContext *ctx) {
  if (!ctx) return 0;
  scheduleClose(ctx);
  swasdRepositoryClose(ctx);
  swasdCallbackClose(ctx);
  ZIDKclose();
  ccmClose(ctx);
  mcprClose(ctx);
  swasdNlsClose(ctx);
  return 0;
}

int watxCallbackSelfTest(void *unused, ZICallback callback) {
  (void)unused;
  if (!callback) return 1;
  ZIItem item = zidkItem("DOODOODAADAA", {"doodoodaadaa", "doodoodaadaa"});
  std::vector<ZIItem> answers;
  return callback("context", 1, &item, 1, &answers);
}
