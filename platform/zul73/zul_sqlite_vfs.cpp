/*
** zul_sqlite_vfs.cpp - the file layer under the SQLite backend's sessions
** (see zul_sqlite_vfs.h).
**
** A file opened through this layer is the default layer's file with a small
** head of our own in front: the head's methods pass every call to the file
** behind it, and xFetch counts the pages the memory map gives. The layer's
** own methods pass every call to the default layer as well.
**
** The shared-memory index of a write-ahead-log database (its "-shm" file)
** is mapped by every process that opens the database, and any account that
** may write the file (or its directory, before the file exists) can shorten
** it under the map: the next touch of a region past its new end is a SIGBUS.
** Each region xShmMap gives is noted with the file that mapped it. A SIGBUS
** inside a noted region puts zero pages over the region (so the touch that
** faulted, and any after it, reads zeros), marks every file that mapped it
** as faulted and returns; any other SIGBUS goes to the handler that was in
** place before, or ends the process as it would have. A faulted file's
** locks on the index are refused from then on, so SQLite stops at its next
** step on it, and the session above asks zuldb_ShmFaulted after each call.
** SQLite keeps one mapping of an index per process, shared by every session
** on the same file: a file that maps a region other sessions found faulted
** is faulted too, until the last of them closes and SQLite unmaps it.
*/
#include "zul_sqlite_vfs.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

/* A file of this layer; the default layer's file follows it in the same block. */
struct CountingFile {
  sqlite3_file base;   /* pMethods: kMethods once the file behind is open */
  sqlite3_file* real;  /* the default layer's file */
  long long map_reads; /* pages the memory map gave */
  /* Whether a region of its index faulted, as last found (at fault count seen) */
  bool shm_faulted;
  unsigned shm_seen;
};

/* A region of a shared-memory index that a file mapped; free while file is
** null. Written by the thread of the session that owns the file, read (and
** faulted set) by the SIGBUS handler on any thread. */
struct ShmRegion {
  std::atomic<const sqlite3_file*> file{nullptr};
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<int> faulted{0};
};

/* Room for the regions of every index the process has mapped: one region
** per 32 KiB of index, which holds about 4,000 pages of log. */
constexpr int kShmRegions = 4096;
/* The most regions one file maps: an index of 32 MiB, for a log of about
** four million pages; a header that claims more is refused before anything
** is mapped (a forged one would otherwise fill the process's mappings). */
constexpr int kShmRegionsPerFile = 1024;
ShmRegion g_regions[kShmRegions];
/* How many faults the handler answered, and files found to map a region
** that faulted before: a file looks at the regions again only when it has
** grown, and a session asks for its file only then (zuldb_FaultCount). */
std::atomic<unsigned> g_faults{0};

/* The disposition of SIGBUS before the handler was put in place. */
struct sigaction g_old_bus;

const char kName[] = "zul-counting";

/* The most of a file a session maps when the map is on. */
constexpr long long kMapBytes = 256LL << 20;
std::atomic<bool> g_map{false};

sqlite3_vfs* g_real = nullptr; /* the default layer */
sqlite3_vfs g_vfs = {};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }
const sqlite3_io_methods* M(sqlite3_file* f) { return Real(f)->pMethods; }

void ForgetRegions(sqlite3_file* f);

int Close(sqlite3_file* f) {
  ForgetRegions(f);
  return M(f)->xClose(Real(f));
}
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
  return M(f)->xRead(Real(f), buf, n, at);
}
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  return M(f)->xWrite(Real(f), buf, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return M(f)->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) { return M(f)->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return M(f)->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return M(f)->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return M(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return M(f)->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return M(f)->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return M(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return M(f)->xDeviceCharacteristics(Real(f)); }

/* Whether any region f mapped was found faulted; the regions are looked at
** only after a fault the file has not seen yet. Only on f's thread. */
bool Faulted(sqlite3_file* f) {
  CountingFile* c = reinterpret_cast<CountingFile*>(f);
  const unsigned faults = g_faults.load(std::memory_order_acquire);
  if (c->shm_seen == faults) return c->shm_faulted;
  bool faulted = false;
  for (ShmRegion& r : g_regions)
    if (r.file.load(std::memory_order_acquire) == f && r.faulted.load()) faulted = true;
  c->shm_seen = faults;
  c->shm_faulted = faulted;
  return faulted;
}

/* The handler of SIGBUS. It calls nothing but the kernel and the old
** handler: a fault inside a noted region is answered with zero pages over
** the region, and every file that mapped it is marked faulted. */
void OnBus(int sig, siginfo_t* info, void* uctx) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  uintptr_t start = 0, end = 0;
  for (ShmRegion& r : g_regions) {
    if (!r.file.load(std::memory_order_acquire)) continue;
    const uintptr_t s = r.start.load(), e = r.end.load();
    if (s <= at && at < e) {
      start = s;
      end = e;
      break;
    }
  }
  /* The zero pages are private: nothing reaches the file or its other users. */
  if (end && syscall(SYS_mmap, start, end - start, PROT_READ | PROT_WRITE,
                     MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != -1) {
    for (ShmRegion& r : g_regions)
      if (r.file.load(std::memory_order_acquire) && r.start.load() == start) r.faulted.store(1);
    g_faults.fetch_add(1, std::memory_order_release);
    return;
  }
  if ((g_old_bus.sa_flags & SA_SIGINFO) && g_old_bus.sa_sigaction) {
    g_old_bus.sa_sigaction(sig, info, uctx);
    return;
  }
  if (g_old_bus.sa_handler != SIG_DFL && g_old_bus.sa_handler != SIG_IGN) {
    g_old_bus.sa_handler(sig);
    return;
  }
  /* Delivered again once the handler returns, now with the default action. */
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

/* Puts the handler in place once; false when it cannot be. */
bool HandleBus() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction sa = {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    installed = sigaction(SIGBUS, &sa, &g_old_bus) == 0;
  });
  return installed;
}

/* Notes a region f mapped: faulted already when another file's mapping of
** it was. False when there is no room left. */
bool NoteRegion(sqlite3_file* f, uintptr_t start, uintptr_t end) {
  for (ShmRegion& r : g_regions) {
    const sqlite3_file* none = nullptr;
    if (!r.file.compare_exchange_strong(none, f)) continue;
    int faulted = 0;
    for (ShmRegion& o : g_regions)
      if (&o != &r && o.file.load(std::memory_order_acquire) && o.start.load() == start &&
          o.faulted.load())
        faulted = 1;
    /* The start before the end: a half-noted region matches no address. */
    r.faulted.store(faulted);
    r.start.store(start);
    r.end.store(end);
    if (faulted) {
      reinterpret_cast<CountingFile*>(f)->shm_faulted = true;
      g_faults.fetch_add(1, std::memory_order_release);
    }
    return true;
  }
  return false;
}

/* Forgets every region f mapped. */
void ForgetRegions(sqlite3_file* f) {
  reinterpret_cast<CountingFile*>(f)->shm_faulted = false;
  for (ShmRegion& r : g_regions) {
    if (r.file.load(std::memory_order_acquire) != f) continue;
    r.end.store(0);
    r.start.store(0);
    r.faulted.store(0);
    r.file.store(nullptr, std::memory_order_release);
  }
}

/* Shared memory and the map exist only where the file behind has them. A
** region is handed out only once it is noted (and the SIGBUS handler in
** place): a region that could not be noted would end the process on a
** shortened index. A faulted file maps nothing more, and no file maps more
** than kShmRegionsPerFile regions. */
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (M(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  if (Faulted(f) || !HandleBus()) return SQLITE_IOERR_SHMMAP;
  if (page < 0 || page >= kShmRegionsPerFile) return SQLITE_IOERR_SHMMAP;
  int rc = M(f)->xShmMap(Real(f), page, size, extend, out);
  if (rc != SQLITE_OK || !*out) return rc;
  const uintptr_t start = reinterpret_cast<uintptr_t>(*out);
  bool noted = false;
  for (ShmRegion& r : g_regions)
    if (r.file.load(std::memory_order_acquire) == f && r.start.load() == start) noted = true;
  if (noted || NoteRegion(f, start, start + static_cast<uintptr_t>(size))) return rc;
  *out = nullptr;
  return SQLITE_IOERR_SHMMAP;
}
/* A faulted file takes no more locks on the index (giving them back goes on). */
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (M(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  if ((flags & SQLITE_SHM_LOCK) && Faulted(f)) return SQLITE_IOERR_SHMLOCK;
  return M(f)->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  if (M(f)->iVersion >= 2) M(f)->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int remove) {
  if (M(f)->iVersion < 2) return SQLITE_OK;
  /* Forgotten before SQLite may unmap them. */
  ForgetRegions(f);
  return M(f)->xShmUnmap(Real(f), remove);
}

/* A page the map gives is counted; no map (*out null) makes SQLite read it. */
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  *out = nullptr;
  if (M(f)->iVersion < 3) return SQLITE_OK;
  int rc = M(f)->xFetch(Real(f), at, n, out);
  if (rc == SQLITE_OK && *out) reinterpret_cast<CountingFile*>(f)->map_reads++;
  return rc;
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return M(f)->iVersion < 3 ? SQLITE_OK : M(f)->xUnfetch(Real(f), at, p);
}

const sqlite3_io_methods kMethods = {
    .iVersion = 3,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Unlock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = ShmMap,
    .xShmLock = ShmLock,
    .xShmBarrier = ShmBarrier,
    .xShmUnmap = ShmUnmap,
    .xFetch = Fetch,
    .xUnfetch = Unfetch,
};

/* The file behind is opened in the same block, right after the head. As
** SQLite requires, the head has methods exactly when the file behind has:
** then xClose is called even when the open failed. */
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CountingFile* c = reinterpret_cast<CountingFile*>(f);
  c->base.pMethods = nullptr;
  c->real = reinterpret_cast<sqlite3_file*>(c + 1);
  c->map_reads = 0;
  c->shm_faulted = false;
  c->shm_seen = g_faults.load(std::memory_order_acquire);
  int rc = g_real->xOpen(g_real, name, c->real, flags, out_flags);
  if (c->real->pMethods) c->base.pMethods = &kMethods;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*DlSym(sqlite3_vfs*, void* lib, const char* symbol))(void) {
  return g_real->xDlSym(g_real, lib, symbol);
}
void DlClose(sqlite3_vfs*, void* lib) { g_real->xDlClose(g_real, lib); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}
int SetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return g_real->xSetSystemCall(g_real, name, p);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs*, const char* name) {
  return g_real->xGetSystemCall(g_real, name);
}
const char* NextSystemCall(sqlite3_vfs*, const char* name) {
  return g_real->xNextSystemCall(g_real, name);
}

/* Registers the layer over the default one; false when there is no default
** layer of version 3 (every method above forwarded) or it cannot register. */
bool Register() {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (!real || real->iVersion < 3) return false;
  g_real = real;
  g_vfs.iVersion = 3;
  g_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + real->szOsFile;
  g_vfs.mxPathname = real->mxPathname;
  g_vfs.zName = kName;
  g_vfs.xOpen = Open;
  g_vfs.xDelete = Delete;
  g_vfs.xAccess = Access;
  g_vfs.xFullPathname = FullPathname;
  g_vfs.xDlOpen = DlOpen;
  g_vfs.xDlError = DlError;
  g_vfs.xDlSym = DlSym;
  g_vfs.xDlClose = DlClose;
  g_vfs.xRandomness = Randomness;
  g_vfs.xSleep = Sleep;
  g_vfs.xCurrentTime = CurrentTime;
  g_vfs.xGetLastError = GetLastError;
  g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  g_vfs.xSetSystemCall = SetSystemCall;
  g_vfs.xGetSystemCall = GetSystemCall;
  g_vfs.xNextSystemCall = NextSystemCall;
  return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
}

}  // namespace

void zuldb_ReadThroughMap(bool on) { g_map = on; }

long long zuldb_MapBytes() { return g_map ? kMapBytes : 0; }

const char* zuldb_CountingVfs() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] { registered = Register(); });
  return registered ? kName : nullptr;
}

long long zuldb_MapReads(sqlite3* db) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
      f->pMethods != &kMethods)
    return 0;
  return reinterpret_cast<CountingFile*>(f)->map_reads;
}

unsigned zuldb_FaultCount() { return g_faults.load(std::memory_order_acquire); }

bool zuldb_ShmFaulted(sqlite3* db) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
      f->pMethods != &kMethods)
    return false;
  return Faulted(f);
}
