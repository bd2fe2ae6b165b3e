/*
** nlerr: error records, the error stack with its frames and signals, and the
** message facilities that render errors as text.
**
** A local error record (nlerr) is what the parameter, binding and file calls
** fill when they fail: facility, code, typed arguments and, for the library's
** own errors, a ready one-line text. The error stack (nlerstk) holds a chain of
** such records, newest last; nlerlpe pushes a local record onto it.
**
** Frames and signals. C++ exceptions never leave this library. A "signal" is a
** mark on the stack, not a jump:
**
**     int nncp_something(nlerstk *stk) {
**       nlerframe fr(stk);                 // open the innermost frame
**       step_one(stk);                     // may call nlersec(...)
**       if (fr.signalled()) goto cleanup;  // check after every call that may signal
**       step_two(stk);
**       if (fr.signalled()) goto cleanup;
**       return 0;
**     cleanup:
**       free_what_was_built();
**       return fr.signalled();              // the signalled code
**     }                                     // the frame closes: the signal is handled
**
** - nlersec / nlerasi record an error and mark the stack signalled with its
**   code; they return the code so that a helper can `return nlersec(...)`.
** - Code between a signal and its frame must return at once without doing
**   further work; nlersig(stk) tells it whether a signal is pending.
** - A frame that goes out of scope clears the signal raised inside it (the
**   frame's owner handled it). nlerrse(stk) instead passes it on: the signal
**   stays pending for the next outer frame when the inner one closes.
** - Outside any frame a signal is only a mark; nlerclr or the next frame's
**   close clears it. The records themselves stay until nlerclr.
**
** An error stack belongs to one thread at a time for its frames and signals;
** recording and rendering are guarded by a lock, so threads that share the
** global context's stack may record into it concurrently.
*/
#ifndef WLNT_NLERR_H
#define WLNT_NLERR_H

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/* Facility numbers of this system's error producers. */
#define NLFAC_NL   1   /* this library's own errors ("NL", product "network") */
#define NLFAC_XKP  4   /* sessions and streams */
#define NLFAC_NPL  6   /* BER codec */
#define NLFAC_NNC  8   /* name-server client */
#define NLFAC_NNF  23  /* naming framework */
#define NLFAC_QTS  30  /* the agent */

/* Codes of the library's own errors (facility NLFAC_NL). */
#define NLE_INTERNAL   400  /* internal failure (bad argument, broken state) */
#define NLE_NOMEM      401  /* memory exhausted */
#define NLE_NOFILE     405  /* a file does not exist */
#define NLE_READ       406  /* a file exists but cannot be read */
#define NLE_SYNTAX     407  /* a parameter file or command-line word is malformed */
#define NLE_NOTFOUND   408  /* no such parameter, or no such value number */
#define NLE_NOTNUM     409  /* the value is not a number, or out of range */
#define NLE_NOTBOOL    410  /* the value is not a boolean */
#define NLE_TOOSMALL   412  /* the caller's buffer is too small */
#define NLE_NVSYNTAX   420  /* a binding text is malformed */
#define NLE_NVLIMIT    421  /* a binding text is too long, too deep or too large */
#define NLE_NVNOPATH   422  /* no binding at that path */
#define NLE_NVNOTATOM  423  /* the value is a list where an atom was wanted */
#define NLE_NVNOTLIST  424  /* the value is an atom where a list was wanted */
#define NLE_NVINDEX    425  /* no value with that number */
#define NLE_FOPEN      430  /* a file cannot be opened (argument: errno text) */
#define NLE_FREAD      431  /* a read failed */
#define NLE_FEOF       432  /* a read found the end of the file */
#define NLE_FWRITE     433  /* a write failed */
#define NLE_FCLOSE     434  /* closing a file failed */
#define NLE_FDELETE    435  /* a file cannot be deleted */
#define NLE_FRENAME    436  /* a file cannot be renamed */
#define NLE_FACCESS    437  /* a file is absent or not accessible as asked */
#define NLE_FNLONG     438  /* a built file name does not fit */
#define NLE_NOHOME     439  /* ZULMAR_HOME is not set */
#define NLE_TRCOPEN    440  /* the trace file cannot be opened */
#define NLE_LOGOPEN    441  /* the log directory or file cannot be used */
#define NLE_BADDESC    442  /* the initialisation descriptor is incomplete */
#define NLE_NOMSGFILE  443  /* a message facility has no catalogue */
#define NLE_BADFAC     444  /* a facility number or name is unusable */
#define NLE_NOHOST     450  /* the host name cannot be obtained */
#define NLE_BADTIMER   451  /* a timer is missing or not started */

/* One typed argument of an error record: an integer or a text. */
struct nlerarg {
  enum Kind { INT, STR } kind;
  long long i;
  std::string s;
  nlerarg(int v) : kind(INT), i(v) {}
  nlerarg(long v) : kind(INT), i(v) {}
  nlerarg(long long v) : kind(INT), i(v) {}
  nlerarg(unsigned v) : kind(INT), i(v) {}
  nlerarg(unsigned long v) : kind(INT), i(static_cast<long long>(v)) {}
  nlerarg(unsigned long long v) : kind(INT), i(static_cast<long long>(v)) {}
  nlerarg(const char *v) : kind(STR), i(0), s(v ? v : "") {}
  nlerarg(std::string_view v) : kind(STR), i(0), s(v) {}
  nlerarg(const std::string &v) : kind(STR), i(0), s(v) {}
};

/* Kinds of record. */
#define NLERK_ERROR    0
#define NLERK_INTERNAL 1
#define NLERK_WARNING  2

/*
** A local error record, and one entry of the error stack. code 0 means "no
** error". text, when not empty, is the library's own one-line message and is
** rendered in place of a catalogue text.
*/
struct nlerr {
  int facility = 0;
  int code = 0;
  int kind = NLERK_ERROR;
  std::vector<nlerarg> args;
  std::string text;
};

/* Empties a local record. */
void nlerclrl(nlerr *er);

/*
** Fills a local record (when er is not NULL) and returns code. The variant with
** a text sets the library's own message; both replace what er held.
*/
int nlerset(nlerr *er, int facility, int code, std::initializer_list<nlerarg> args = {});
int nlersett(nlerr *er, int facility, int code, std::string text,
             std::initializer_list<nlerarg> args = {});

struct nlerframe;

/* The error stack. Create with nlerini (or use the one in NetworkGlobalContext). */
struct nlerstk {
  mutable std::mutex lock;
  std::vector<nlerr> entries;   /* oldest first; at most NLER_MAXENTRIES */
  int sigcode = 0;              /* pending signal's code, 0 none */
  int sigfac = 0;               /* pending signal's facility */
  nlerframe *top = nullptr;     /* innermost open frame */
};

#define NLER_MAXENTRIES 64      /* older entries are dropped beyond this */

/* Creates an empty error stack; NULL when memory is short. nlertrm frees it. */
nlerstk *nlerini(void);
void nlertrm(nlerstk *stk);

/*
** An open error frame (RAII). Construct it on the stack of the function that
** owns the clean-up; see the contract at the top of this header.
*/
struct nlerframe {
  explicit nlerframe(nlerstk *stk);
  ~nlerframe();
  nlerframe(const nlerframe &) = delete;
  nlerframe &operator=(const nlerframe &) = delete;
  /* Code signalled inside this frame and still pending, else 0. */
  int signalled() const;
  /* Facility of that signal, else 0. */
  int facility() const;

  nlerstk *stk;
  nlerframe *outer;
  int saved_code;
  int saved_fac;
  bool pass_on = false;
};

/*
** Records an error (kind NLERK_ERROR) on the stack: facility, code and the
** typed arguments. Returns code. A NULL stack records nothing.
*/
int nlerrec(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args = {});

/* Records like nlerrec and signals the innermost frame. Returns code. */
int nlersec(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args = {});

/* Records an internal failure (kind NLERK_INTERNAL) without signalling. Returns code. */
int nlerric(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args = {});

/* Signals the newest record (normally one nlerric made). Returns its code, 0 when empty. */
int nlerfic(nlerstk *stk);

/* nlerric followed by nlerfic. Returns code. */
int nlerasi(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args = {});

/*
** Passes the pending signal on: when the innermost frame closes, the signal
** stays pending for the next outer frame. Returns the pending code (0 none).
*/
int nlerrse(nlerstk *stk);

/* Code of the pending signal, 0 when none. */
int nlersig(const nlerstk *stk);

/* Pushes a copy of a local record (nothing when er is NULL or its code is 0). Returns its code. */
int nlerlpe(nlerstk *stk, const nlerr *er);

/*
** Facility of the n-th newest record (n = 1 the newest); 0 when there is none.
** nlergmco gives its code the same way.
*/
int nlergmfi(const nlerstk *stk, int n);
int nlergmco(const nlerstk *stk, int n);

/* Number of records on the stack. */
size_t nlercnt(const nlerstk *stk);

/* Removes the newest record (nothing when empty). */
void nlerpop(nlerstk *stk);

/* Empties the stack and drops any pending signal. */
void nlerclr(nlerstk *stk);

/*
** Renders the stack as text: one line per record, newest first, each
** "FAC-NNNNN: text" (see nlemrend), lines ended by "\n". Writes at most cap-1
** bytes and a NUL into buf; *len (when not NULL) gets the full length.
** Returns 0, or NLE_TOOSMALL when the text was cut.
*/
int nleme2t(const nlerstk *stk, char *buf, size_t cap, size_t *len);

/* The same as a string. */
std::string nlerstext(const nlerstk *stk);

/*
** Renders one record: "FAC-NNNNN: " and the catalogue text of the facility
** formatted with the record's arguments; the library's own text when the
** record has one; else the fixed fallback naming facility and number, with
** the arguments appended in brackets.
*/
std::string nlemrend(const nlerr &rec);

/*
** Message facilities. nlemfireg registers facility number fac with its product
** directory (e.g. "network", compared without regard to case) and facility
** name ("QTS"), and opens the facility's catalogue in the current language
** (ZULMAR_LANG or the locale). Registering again replaces the registration
** and reopens the catalogue. Returns 0, or NLE_NOMSGFILE when no catalogue was
** found (the facility stays registered and renders fallback texts), or
** NLE_BADFAC for an unusable number or name; er gets the failure.
** The registry is process-wide and thread-safe.
*/
int nlemfireg(nlerr *er, int fac, const char *product, const char *facname);

/*
** Name of a facility ("QTS"): the registered name, else the built-in name of
** the system's facilities ("NL", "XKP", "NPL", "NNC", "NNF", "QTS"); NULL when
** unknown. The text stays valid until the facility is registered again.
*/
const char *nlemfinm(int fac);

/*
** Text of message number msgno of facility fac formatted with the arguments,
** without the "FAC-NNNNN: " prefix; a fallback text when absent.
*/
std::string nlemtext(int fac, int msgno, const std::vector<nlerarg> &args);

/*
** Formats a printf-style format with typed arguments. Every conversion takes
** the next argument; a conversion whose type does not match its argument shows
** the argument in its own form, a missing argument shows "<?>". Never reads
** past the argument list.
*/
std::string nlerfmt(const char *fmt, const std::vector<nlerarg> &args);

#endif /* WLNT_NLERR_H */
