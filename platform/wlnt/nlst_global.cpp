/*
** The network support library's global context: parameters, trace and log
** set-up from the descriptor, error-stack printing and the product banner.
*/
#include "nlst.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "nlfn.h"

namespace {

/* Frees a half-built context. */
struct GlobalDeleter {
  // Goes through nlstdstp, so a context given up half-way by nlstdgg also passes the stop hook,
  // possibly before its trace, log or parameters were set.
  void operator()(NetworkGlobalContext *g) const { nlstdstp(g); }
};
using GlobalHold = std::unique_ptr<NetworkGlobalContext, GlobalDeleter>;

/* The string value of a key, or nullptr when the key is not given or not set. */
const char *st_param(const nlpatbl *t, const char *key) {
  // A descriptor may leave key names out, so a null or empty key counts as "not given" and callers
  // need no check of their own.
  if (!key || !*key) return nullptr;
  const char *v = nullptr;
  size_t vl = 0;
  // No error record is passed: a missing key is an ordinary answer here and must not leave an
  // error behind for the caller.
  return nlpagsp(nullptr, t, key, 0, 1, &v, &vl) == 0 ? v : nullptr;
}

int st_fail(nlerr *er, int code, const std::string &text) {
  return nlersett(er, NLFAC_NL, code, text);
}

/* Reads a trace level: a number or off/user/admin/support. */
int st_level(nlerr *er, const nlpatbl *t, const char *key, int *level) {
  *level = 0;
  const char *v = st_param(t, key);
  if (!v || !*v) return 0;
  std::string s = v;
  // The cast to unsigned char matters: tolower is undefined for negative char values, which bytes
  // above 127 can be.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char *word;
    int level;
  } words[] = {{"off", NLDT_OFF}, {"user", NLDT_INFO}, {"admin", NLDT_DETAIL}, {"support", NLDT_DUMP}};
  // Words are tried first, in any case, so "Admin" gives NLDT_DETAIL; what matches none of them
  // has to be a number.
  for (const auto &w : words) {
    if (s == w.word) {
      *level = w.level;
      return 0;
    }
  }
  long n = 0;
  // Levels run from 0 to 1000. "-1" and "1001" fail with the same message as a misspelt word, and
  // *level stays 0.
  if (nlpagip(nullptr, t, key, 0, 1, &n) != 0 || n < 0 || n > 1000)
    return st_fail(er, NLE_NOTNUM,
                   std::string("parameter ") + key + ": trace level \"" + v +
                       "\" is not a number or off, user, admin, support");
  *level = static_cast<int>(n);
  return 0;
}

int st_bool(const nlpatbl *t, const char *key) {
  int b = 0;
  // A missing key or a value that cannot be read as a boolean counts as false, so no error comes
  // from here.
  return key && nlpagbp(nullptr, t, key, 0, 1, &b) == 0 && b;
}

/* Puts "_<pid>" before the extension of a file name. */
std::string st_unique(const std::string &file) {
  // With process id 123, "/var/trace/net.trc" becomes "/var/trace/net_123.trc".
  std::string pid = "_" + std::to_string(getpid());
  size_t slash = file.rfind('/');
  size_t dot = file.rfind('.');
  // Only a dot inside the last path component, and not at its start, begins an extension.
  // "/a.b/net" and "/tmp/.trc" therefore get the id at the end: "/a.b/net_123" and
  // "/tmp/.trc_123".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      (slash != std::string::npos && dot == slash + 1))
    return file + pid;
  return file.substr(0, dot) + pid + file.substr(dot);
}

bool st_writable_dir(const std::string &dir) {
  struct stat st;
  // Creating a file in a directory takes both write and search permission, hence W_OK with X_OK.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

/*
** Works out a trace or log file: the directory from its key or the home's
** subdirectory, the file from its key or the default name. *dir_given tells
** whether the directory came from the key. Returns 0 or NLE_NOHOME.
*/
int st_filepath(nlerr *er, const nlpatbl *t, const char *dirkey, const char *filekey,
                const char *uniquekey, const char *subdir, const std::string &defname,
                std::string *dir, std::string *path, bool *dir_given) {
  const char *d = st_param(t, dirkey);
  *dir_given = d && *d;
  if (*dir_given) {
    *dir = d;
  } else {
    // The lookup wants a file name, so a dummy "x" is asked for and the trailing "/x" is cut off
    // again: ".../network/trace/x" leaves ".../network/trace".
    nlfndesc fd{nullptr, {"network", subdir}, nullptr, "x", nullptr};
    std::string p;
    if (int rc = nlfnpath(er, &fd, &p)) return rc;
    *dir = p.substr(0, p.size() - 2);
  }
  const char *f = st_param(t, filekey);
  std::string file = f && *f ? f : defname;
  // An absolute file name wins over the directory; a relative one is appended to it.
  std::string full = file[0] == '/' ? file : *dir + "/" + file;
  if (st_bool(t, uniquekey)) full = st_unique(full);
  *path = full;
  // The directory follows an absolute file name, so that the callers' check for a writable
  // directory looks at the place really used. *dir_given still speaks of the directory key alone.
  if (file[0] == '/') *dir = full.substr(0, full.rfind('/'));
  return 0;
}

/* A file's cap in bytes: key's value in KB, else the descriptor's. Returns 0 or NLE_NOTNUM. */
int st_cap(nlerr *er, const nlpatbl *t, const char *key, unsigned long fallback_kb,
           unsigned long long *bytes) {
  unsigned long kb = fallback_kb;
  // The fallback stays in force when the key has no value; a value that is present but unreadable
  // is an error. For example, 2048 KB gives a cap of 2097152 bytes.
  if (key && st_param(t, key) && nlpagup(nullptr, t, key, 0, 1, &kb) != 0)
    return st_fail(er, NLE_NOTNUM, std::string("parameter ") + key + " is not a number of KB");
  *bytes = static_cast<unsigned long long>(kb) * 1024ULL;
  return 0;
}

// Opens the trace into g->trace and then applies cap, mask and function filter to it. At level 0
// it returns 0 before opening anything. When a later step fails the open trace stays in g, and
// nlstdgg frees it with the context.
int st_trace(nlerr *er, NetworkGlobalContext *g, const nlstddesc *d, const std::string &comp) {
  int level = 0;
  if (int rc = st_level(er, g->params, d->trc_level, &level)) return rc;
  if (level <= 0) return 0;
  const char *f = st_param(g->params, d->trc_file);
  // A trace file parameter equal to the descriptor's trcdev means the trace device: it is opened
  // without a path, and directory check and cap do not apply.
  if (f && d->trcdev && *d->trcdev && std::strcmp(f, d->trcdev) == 0) {
    if (int rc = nldtopen(er, nullptr, level, &g->trace)) return rc;
  } else {
    std::string dir, path;
    bool given = false;
    int rc = st_filepath(er, g->params, d->trc_dir, d->trc_file, d->trc_unique, "trace",
                         comp + ".trc", &dir, &path, &given);
    if (rc)
      return st_fail(er, NLE_TRCOPEN,
                     "tracing is on but there is no trace directory: ZULMAR_HOME is not set" +
                         std::string(d->trc_dir ? std::string(" and ") + d->trc_dir + " is not given" : ""));
    // Checked for the home's default directory too, unlike in st_log: tracing was asked for, so a
    // directory that cannot take the file is reported.
    if (!st_writable_dir(dir))
      return st_fail(er, NLE_TRCOPEN,
                     "trace directory " + dir + " is missing or not writable");
    if ((rc = nldtopen(er, path.c_str(), level, &g->trace))) return rc;
    unsigned long long cap = 0;
    if ((rc = st_cap(er, g->params, d->trc_max, d->max_kb, &cap))) return rc;
    nldtcap(g->trace, cap);
  }
  // Without a mask parameter the trace gets mask 0.
  unsigned long mask = 0;
  if (d->trc_mask && st_param(g->params, d->trc_mask) &&
      nlpagup(nullptr, g->params, d->trc_mask, 0, 1, &mask) != 0)
    return st_fail(er, NLE_NOTNUM, std::string("parameter ") + d->trc_mask + " is not a number");
  g->trace->mask = mask;
  if (const char *fl = st_param(g->params, d->trc_func)) {
    // The whole value, so that a list "(f1, f2)" is taken with all its words.
    const char *whole = nullptr;
    size_t wl = 0;
    nlpagsp(nullptr, g->params, d->trc_func, 0, 0, &whole, &wl);
    nldtfunc(g->trace, whole ? whole : fl);
  }
  return 0;
}

// Opens the log into g->log. Unlike the trace it has no level that turns it on, so having no place
// for it is not an error.
int st_log(nlerr *er, NetworkGlobalContext *g, const nlstddesc *d, const std::string &comp) {
  std::string dir, path;
  bool given = false;
  if (st_filepath(er, g->params, d->log_dir, d->log_file, d->log_unique, "log", comp + ".log",
                  &dir, &path, &given)) {
    // Drops the record st_filepath may have left, since this function reports success.
    nlerclrl(er);
    return 0;  // no home and no directory: no log
  }
  // Only a directory named by the parameter is checked here; with the default one, any failure is
  // left to nldlopen.
  if (given && !st_writable_dir(dir))
    return st_fail(er, NLE_LOGOPEN, "log directory " + dir + " is missing or not writable");
  unsigned long long cap = 0;
  // Read before the log is opened, so a bad cap fails with no log open.
  if (int rc = st_cap(er, g->params, d->log_max, d->max_kb, &cap)) return rc;
  if (int rc = nldlopen(er, path.c_str(), &g->log)) return rc;
  nldlcap(g->log, cap);
  return 0;
}

}  // namespace

// Builds the context in the order parameters, trace, log, because the last two read their settings
// from the first. The holder g frees everything on an early return, and *out is set only once all
// steps have succeeded. errbuf may be null; otherwise it must have room for NLSTD_ERRBUF bytes.
int nlstdgg(NetworkGlobalContext **out, const nlstddesc *d, char *errbuf) {
  nlerr er;
  // Each return goes through here, so errbuf is written on success as well, with an empty string.
  // A failure without a text gets a general message with its code.
  auto finish = [&](int rc) {
    if (errbuf) {
      std::string msg = rc ? er.text : "";
      if (rc && msg.empty()) msg = "network library initialisation failed, code " + std::to_string(rc);
      std::snprintf(errbuf, NLSTD_ERRBUF, "%s", msg.c_str());
    }
    return rc;
  };
  if (out) *out = nullptr;
  if (!out || !d) return finish(st_fail(&er, NLE_BADDESC, "no descriptor for the network library"));
  GlobalHold g(new (std::nothrow) NetworkGlobalContext);
  if (!g) return finish(st_fail(&er, NLE_NOMEM, "out of memory for the network library"));
  g->prodver = d->prodver;
  g->product = d->product ? d->product : "";
  g->version = d->version ? d->version : "";
  // Options of 0 mean the default set, so a descriptor cannot ask for "no options" with 0.
  unsigned opts = d->options ? d->options : NLSTD_OPT_DEFAULT;
  g->options = opts;
  // The component counts only when its flag is set and it is not empty; else the product name
  // stands in, and "network" if that is empty too. Lower-cased, it names the default files:
  // product "Zulmar" alone gives zulmar.trc and zulmar.log.
  std::string comp = (d->compflag & NLSTD_COMPONENT) && d->component && *d->component
                         ? d->component
                         : g->product;
  for (char &c : comp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (comp.empty()) comp = "network";
  g->component = comp;
  nltmini(&g->timers);

  /* Parameters. */
  int argc = (opts & NLSTD_OPT_ARGS) ? d->argc : 0;
  int rc;
  if ((opts & NLSTD_OPT_PARAMS) && d->pfname && *d->pfname) {
    nlfndesc fd{"XKP_ADMIN", {"network", "admin"}, nullptr, d->pfname, d->pfext};
    rc = nlpains(&er, &fd, argc, d->argv, &g->params);
  } else {
    rc = nlpainsp(&er, nullptr, argc, d->argv, &g->params);
  }
  // The parameter file is optional: not finding it, or having no usable path to it, is no failure.
  // Other errors, such as those in a file that was found, end the set-up.
  if (rc == NLE_NOFILE || rc == NLE_NOHOME || rc == NLE_FNLONG) {
    nlerclrl(&er);
    rc = 0;
  }
  if (rc) return finish(rc);
  // The codes forgiven above still require a table, since st_trace and st_log read from it.
  if (!g->params) return finish(st_fail(&er, NLE_NOMEM, "out of memory for the parameters"));

  if ((opts & NLSTD_OPT_TRACE) && (rc = st_trace(&er, g.get(), d, comp))) return finish(rc);
  if ((opts & NLSTD_OPT_LOG) && (rc = st_log(&er, g.get(), d, comp))) return finish(rc);

  char banner[128];
  nlstdbnr(d->product, d->prodver, banner, sizeof banner);
  nldtr1(g->trace, nullptr, "nlstdgg", NLDT_INFO, 0, "%s, component %s, trace level %d", banner,
         comp.c_str(), nldtlev(g->trace));
  *out = g.release();
  return finish(0);
}

/* The function nlstdstp calls first (nlstdsth). */
static std::atomic<nlstdhook> g_stop_hook{nullptr};

// There is one slot, not a list: the previous hook is returned so that the caller can restore it
// or call it from its own.
nlstdhook nlstdsth(nlstdhook hook) { return g_stop_hook.exchange(hook); }

// The hook and naming_release run first, while trace, log and parameters are still open for them
// to use; g itself goes last. A null g is allowed.
int nlstdstp(NetworkGlobalContext *g) {
  if (!g) return 0;
  // Loaded once into a local, so that a concurrent nlstdsth cannot clear the hook between the test
  // and the call.
  if (nlstdhook hook = g_stop_hook.load()) hook(g);
  if (g->naming_release) g->naming_release(g);
  nldtclose(g->trace);
  nldlclose(g->log);
  nlpatrm(g->params);
  delete g;
  return 0;
}

void nlerpestk(NetworkGlobalContext *g, const nlerstk *stk) {
  // A null stk means the context's own stack; without a context either, there is nothing to print.
  if (!stk && g) stk = &g->errstk;
  if (!stk) return;
  std::string text = nlerstext(stk);
  if (text.empty()) return;
  // Without a context there is no trace or log, so stderr is the only place left.
  if (!g) {
    std::fputs(text.c_str(), stderr);
    return;
  }
  if (nldtlev(g->trace) >= NLDT_ERROR) {
    nldtr1(g->trace, nullptr, "nlerpestk", NLDT_ERROR, 0, "error stack follows");
    nldsfprintf(g->trace, "%s", text.c_str());
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    nldlprintf(g->log, "%s", text.substr(start, nl - start).c_str());
    start = nl + 1;
  }
  // With a context, stderr is written only on request, in addition to trace and log.
  if (g->options & NLSTD_OPT_VERBOSE) std::fputs(text.c_str(), stderr);
}

// Renders the message as a warning and writes it to trace and log; it does not touch the context's
// error stack. flags has no effect, and without a context the text is dropped.
int nlershow(NetworkGlobalContext *g, int fac, int flags, int level, int msgno,
             std::initializer_list<nlerarg> args) {
  (void)flags;
  nlerr rec;
  rec.facility = fac;
  rec.code = msgno;
  rec.kind = NLERK_WARNING;
  rec.args.assign(args.begin(), args.end());
  std::string text = nlemrend(rec);
  if (!g) return 0;
  // A level of 0 or less is traced as NLDT_ERROR; the log line below is written whatever the
  // level.
  nldtr1(g->trace, nullptr, "nlershow", level > 0 ? level : NLDT_ERROR, 0, "%s", text.c_str());
  nldlprintf(g->log, "%s", text.c_str());
  return 0;
}

int nlstdbnr(const char *product, unsigned long v, char *buf, size_t cap) {
  if (!buf || cap == 0) return NLE_TOOSMALL;
  // The version number packs five fields of 8, 4, 8, 4 and 8 bits from the top: 0x0C102003 prints
  // as 12.1.2.0.3.
  int n = std::snprintf(buf, cap, "%s for Linux: Version %lu.%lu.%lu.%lu.%lu - Production",
                        product && *product ? product : "Zulmar", (v >> 24) & 0xff, (v >> 20) & 0xf,
                        (v >> 12) & 0xff, (v >> 8) & 0xf, v & 0xff);
  // snprintf returns the length the whole text needs, so a result equal to cap already means it
  // was cut. buf then still holds the shortened, terminated text.
  return n >= 0 && static_cast<size_t>(n) < cap ? 0 : NLE_TOOSMALL;
}
