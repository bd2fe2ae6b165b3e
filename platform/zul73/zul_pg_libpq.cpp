/*
** zul_pg_libpq.cpp - opening libpq on first use.
*/
#include "zul_pg_libpq.h"

#include <dlfcn.h>

#include <mutex>

namespace {

struct Loader {
  std::once_flag once;
  std::mutex name_lock;       /* guards name and attempted */
  std::string name = kZulLibpqName;
  bool attempted = false;
  ZulLibpq table{};
  bool loaded = false;
  std::string why;            /* the reason of a failed load */
};

Loader& TheLoader() {
  static Loader loader;
  return loader;
}

/* Resolves one entry point into its slot; false with why holding the
** loader's reason when the library lacks it. */
template <class F>
bool Resolve(void* lib, const char* symbol, F* slot, std::string* why) {
  dlerror();
  void* p = dlsym(lib, symbol);
  if (!p) {
    const char* reason = dlerror();
    *why = reason ? reason : std::string("no symbol ") + symbol;
    return false;
  }
  *slot = reinterpret_cast<F>(p);
  return true;
}

void LoadOnce(Loader& l) {
  std::string soname;
  {
    std::lock_guard<std::mutex> g(l.name_lock);
    l.attempted = true;
    soname = l.name;
  }
  /* The handle stays open for the life of the process: connections and
  ** results made through it may live until exit. */
  void* lib = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* reason = dlerror();
    l.why = "cannot load the PostgreSQL client library " + soname + ": " +
            (reason ? reason : "unknown reason");
    return;
  }
  ZulLibpq t{};
  bool ok = true;
#define ZUL_LIBPQ_RESOLVE(f) ok = ok && Resolve(lib, #f, &t.f, &l.why);
  ZUL_LIBPQ_ENTRIES(ZUL_LIBPQ_RESOLVE)
#undef ZUL_LIBPQ_RESOLVE
  if (!ok) {
    l.why = "cannot use the PostgreSQL client library " + soname + ": " + l.why;
    dlclose(lib);
    return;
  }
  l.table = t;
  l.loaded = true;
}

}  // namespace

const ZulLibpq* zulpq_Load(std::string* why) {
  Loader& l = TheLoader();
  std::call_once(l.once, LoadOnce, std::ref(l));
  if (l.loaded) return &l.table;
  if (why) *why = l.why;
  return nullptr;
}

const ZulLibpq& zulpq() { return TheLoader().table; }

bool zulpq_UseLibrary(const char* soname) {
  Loader& l = TheLoader();
  std::lock_guard<std::mutex> g(l.name_lock);
  if (l.attempted || !soname || !*soname) return false;
  l.name = soname;
  return true;
}
