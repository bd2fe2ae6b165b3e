/*
** nlst: the per-process NetworkGlobalContext: parameter table, trace, log,
** error stack, timers, the context's locks and the slots that the session,
** naming and routing layers keep in it.
**
** nlstdgg builds it from a descriptor:
** 1. Parameters: the parameter file <pfname>.<pfext> in the directory named
**    by XKP_ADMIN, else in $ZULMAR_HOME/network/admin, then the argc words of
**    argv ("name=value", overriding the file). A missing file (or no home)
**    gives an empty table; an unreadable or malformed file, or a word that is
**    not name=value, fails.
** 2. Trace, when the level key gives a level above 0 (numbers, or "off" 0,
**    "user" 4, "admin" 6, "support" 15): the file named by the file key
**    (default "<component>.trc") in the directory key's directory (default
**    $ZULMAR_HOME/network/trace), "_<pid>" put before the extension when the
**    unique key is true. A file key equal to the trace device name (e.g.
**    "tty") traces to the standard error instead. The func key limits tracing
**    to functions whose names begin with one of its words; the mask key to
**    lines whose identifiers share a bit with it. A directory that is missing
**    or not writable fails, naming the directory.
** 3. Log: likewise with the log keys (default "<component>.log" in
**    $ZULMAR_HOME/network/log), opened on the first line written. A log
**    directory given by its key must be a writable directory; with no key and
**    no home there is no log.
** On failure errbuf (at least NLSTD_ERRBUF bytes) gets a one-line message and
** the library's code is returned; nothing is left allocated.
*/
#ifndef WLNT_NLST_H
#define WLNT_NLST_H

#include <cstddef>
#include <mutex>
#include <string>

#include "nldt.h"
#include "nlerr.h"
#include "nlpa.h"
#include "nltm.h"

#define NLSTD_ERRBUF 256

/* Option bits of the descriptor; 0 means NLSTD_OPT_DEFAULT. */
#define NLSTD_OPT_PARAMS   0x04   /* load the parameter file */
#define NLSTD_OPT_TRACE    0x08   /* set up the trace */
#define NLSTD_OPT_LOG      0x10   /* set up the log */
#define NLSTD_OPT_ERRSTK   0x20   /* keep an error stack (always kept; accepted for callers) */
#define NLSTD_OPT_ARGS     0x40   /* take the argv words */
#define NLSTD_OPT_VERBOSE  0x100  /* nlerpestk also prints to the standard error */
#define NLSTD_OPT_DEFAULT  0x7C

/* Flag of nlstddesc.compflag: a component name is given. */
#define NLSTD_COMPONENT 1

/* The initialisation descriptor. Keys and names not used are NULL. */
struct nlstddesc {
  unsigned long prodver;       /* product version number, e.g. 120594691 */
  const char *product;         /* "TOLVEX" */
  const char *version;         /* version text, "1996" */
  const char *component;       /* "tolvex"; names the default trace and log files */
  int compflag;                /* NLSTD_COMPONENT when component is given */
  const char *pfname;          /* parameter file name, "snmp" (NULL: no file) */
  const char *pfext;           /* its extension, "zul" */
  const char *trc_dir;         /* keys: "qta.trace_directory" */
  const char *trc_file;        /*       "qta.trace_file" */
  const char *trc_func;        /*       "qta.trace_func" */
  const char *trc_level;       /*       "qta.trace_level" */
  const char *trc_mask;        /*       "qta.trace_mask" */
  const char *trc_unique;      /*       "qta.trace_unique" */
  const char *trcdev;          /* trace device name, "tty" */
  const char *log_dir;         /* keys: "qta.log_directory" */
  const char *log_file;        /*       "qta.log_file" */
  const char *log_unique;      /*       "qta.log_unique" */
  unsigned options;            /* NLSTD_OPT_ bits: 124 quiet, 380 otherwise */
  int argc;                    /* name=value words (the program name left out) */
  const char *const *argv;
  const char *trc_max;  /* keys: "qta.trace_max", the trace file's cap in KB (nldtcap) */
  const char *log_max;  /*       "qta.log_max", the log file's */
  unsigned long max_kb; /* the cap of either when its key is not set (0: none) */
};

/* The per-process global context of the network support library. */
struct NetworkGlobalContext {
  unsigned long prodver = 0;
  std::string product, version, component;
  unsigned options = 0;
  nlpatbl *params = nullptr;     /* never NULL after nlstdgg */
  nldtrc *trace = nullptr;       /* NULL while tracing is off */
  nldlog *log = nullptr;         /* NULL when there is no log */
  nlerstk errstk;                /* the process's error stack */
  nltmctx timers;
  std::recursive_mutex lock;     /* the context's lock */
  std::mutex naminglock;         /* taken and kept by the naming framework */
  void *nsgbl = nullptr;         /* session layer's global */
  void *nncp = nullptr;          /* name-server client */
  void *nnfg = nullptr;          /* naming framework's global */
  void *nrig = nullptr;          /* routing global */
  /* Set by the naming layers when they keep state here: frees it when the
  ** context ends. */
  void (*naming_release)(NetworkGlobalContext *) = nullptr;
};

/* Builds the global context; see the top of this header. Returns 0 and *out, or an NLE_ code. */
int nlstdgg(NetworkGlobalContext **out, const nlstddesc *desc, char *errbuf);

/* Ends the global context: closes trace and log, frees the table. NULL is allowed. Returns 0. */
int nlstdstp(NetworkGlobalContext *gbl);

/*
** Sets the function nlstdstp calls first, with the context still whole, for
** every context it ends (NULL: none): a layer above that keeps contexts in
** its own tables (and may write to their traces from a thread of its own)
** forgets them there. Returns the one set before.
*/
typedef void (*nlstdhook)(NetworkGlobalContext *gbl);
nlstdhook nlstdsth(nlstdhook hook);

/*
** Prints an error stack (the global's when stk is NULL) to the trace at level
** 2, to the log, and to the standard error when the global's options hold
** NLSTD_OPT_VERBOSE.
*/
void nlerpestk(NetworkGlobalContext *gbl, const nlerstk *stk = nullptr);

/*
** Shows a warning: message msgno of facility fac with its arguments, as
** "FAC-NNNNN: text", to the trace at the given level and to the log. flags is
** accepted for the callers' sake. Returns 0.
*/
int nlershow(NetworkGlobalContext *gbl, int fac, int flags, int level, int msgno,
             std::initializer_list<nlerarg> args = {});

/*
** Writes the product banner, e.g. "TOLVEX for Linux: Version 7.3.2.1.3 - Production"
** for 120594691 (major, minor, release, port release, patch), into buf. Returns 0
** or NLE_TOOSMALL (buf then holds the cut text).
*/
int nlstdbnr(const char *product, unsigned long prodver, char *buf, size_t cap);

#endif /* WLNT_NLST_H */
