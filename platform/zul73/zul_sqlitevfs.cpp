/*
** zul_sqlitevfs.cpp - the file layer under the SQLite backend's sessions
** (see zul_sqlitevfs.h).
**
** A file opened through this layer is the default layer's file with a small
** head of our own in front: the head's methods pass every call to the file
** behind it, and xFetch counts the pages the memory map gives. The layer's
** own methods pass every call to the default layer as well.
*/
#include "zul_sqlitevfs.h"

#include <atomic>
#include <mutex>

namespace {

/* A file of this layer; the default layer's file follows it in the same block. */
struct CountingFile {
  sqlite3_file base;   /* pMethods: kMethods once the file behind is open */
  sqlite3_file* real;  /* the default layer's file */
  long long map_reads; /* pages the memory map gave */
};

const char kName[] = "zul-counting";

/* The most of a file a session maps when the map is on. */
constexpr long long kMapBytes = 256LL << 20;
std::atomic<bool> g_map{false};

sqlite3_vfs* g_real = nullptr; /* the default layer */
sqlite3_vfs g_vfs = {};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }
const sqlite3_io_methods* M(sqlite3_file* f) { return Real(f)->pMethods; }

int Close(sqlite3_file* f) { return M(f)->xClose(Real(f)); }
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

/* Shared memory and the map exist only where the file behind has them. */
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (M(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return M(f)->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (M(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return M(f)->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  if (M(f)->iVersion >= 2) M(f)->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int remove) {
  return M(f)->iVersion < 2 ? SQLITE_OK : M(f)->xShmUnmap(Real(f), remove);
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
