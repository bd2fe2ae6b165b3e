/*
** nldt: trace and log streams.
**
** A trace stream writes lines
**
**     2024-05-01 12:00:00.25 [1234] qtaqopn_OpenQueue: opening /h/network/agent/job.q
**
** (local time to the hundredth, process id, function name, text) when the
** line's level is at or below the stream's level: 2 errors, 4 information,
** 6 details, 15 table and byte dumps; level 0 traces nothing. Every line is
** formatted first and written with one write(2) under the stream's lock, so
** threads may trace at the same time without mixing their lines.
**
** A log stream writes "timestamp [pid] text" lines; it opens its file on the
** first write.
**
** All calls accept a NULL stream and then do nothing.
*/
#ifndef WLNT_NLDT_H
#define WLNT_NLDT_H

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "nlerr.h"

#define NLDT_OFF     0
#define NLDT_ERROR   2
#define NLDT_INFO    4
#define NLDT_DETAIL  6
#define NLDT_DUMP    15

/* A trace stream. Made by nlstdgg (or nldtopen); freed by nldtclose. */
struct nldtrc {
  std::mutex lock;
  int fd = -1;               /* trace file, or 2 for the terminal device */
  bool owned = false;        /* fd is ours to close */
  int level = 0;             /* lines at or below it are written */
  unsigned long mask = 0;    /* 0: every identifier; else lines whose identifiers share a bit */
  std::vector<std::string> funcs;  /* empty: every function; else name prefixes to trace */
  std::string path;          /* trace file name, "" for the terminal */
  unsigned long long max_bytes = 0; /* the file's cap (0: none); see nldtcap */
};

/* A trace context: an optional tag written after the process id ("[1234 ft3]"). */
struct nldtctx {
  const char *tag;
};

/*
** Opens a trace stream appending to path (by nldtopenfile, so the stream's
** path is the name actually written), or writing to the standard error when
** path is NULL. Returns 0 and *out, or NLE_TRCOPEN with a text naming the file.
*/
int nldtopen(nlerr *er, const char *path, int level, nldtrc **out);

/*
** Opens a trace or log file for appending, created 0600: never through a
** symbolic link, and never a file that is not a regular one. In a directory
** other accounts may add files to (world-writable or sticky) only a new file
** is opened; when the name is taken, the first free "<name>_<k>.<ext>" is
** made instead. An existing file's owner and mode are never changed. Returns
** the descriptor with the name used in *used, or -1 with errno.
*/
int nldtopenfile(const std::string &path, std::string *used);

/*
** Caps a stream's file at max_bytes (0: no cap; at least NLDT_MIN_CAP is
** taken): a line that would take the file past its cap first cuts the file
** to nothing and writes a line saying so ("the file reached its cap of N
** bytes and was cut: the lines before this one are gone"), so a process that
** writes lines without end never holds more than the cap on disk. The size
** is the file's own, so processes appending to one file keep it under the
** cap together. A part of one write beyond the cap is left out.
*/
#define NLDT_MIN_CAP 4096ULL
void nldtcap(nldtrc *trc, unsigned long long max_bytes);
void nldlcap(struct nldlog *log, unsigned long long max_bytes);

/* Closes and frees a trace stream. */
void nldtclose(nldtrc *trc);

/* Sets the function filter from a text "f1, f2 ..." or "(f1, f2)"; empty traces every function. */
void nldtfunc(nldtrc *trc, const char *list);

/* The stream's level (0 for NULL); 1 when a line of level and identifiers from func would be written. */
int nldtlev(const nldtrc *trc);
int nldton(const nldtrc *trc, const char *func, int level, unsigned long ids = 0);

/*
** Writes one trace line when nldton says so. ctx may be NULL; ids are the
** caller's fixed identifiers matched against the stream's mask. The text is
** the format with its arguments; a missing final '\n' is added.
*/
void nldtr1(nldtrc *trc, const nldtctx *ctx, const char *func, int level, unsigned long ids,
            const char *fmt, ...) __attribute__((format(printf, 6, 7)));

/* Writes a byte dump at level 15: 16 bytes a line, hexadecimal and characters. */
void nldtdump(nldtrc *trc, const char *func, const void *data, size_t len);

/* The trace stream for raw printing (nldsfprintf); the argument is the stream itself or NULL. */
nldtrc *nldtshget(nldtrc *trc);

/* Prints text to the trace stream as it stands (no time stamp), whatever the level. */
void nldsfprintf(nldtrc *trc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Flushes the trace stream to the file (fdatasync is not asked for). */
void nldsflush(nldtrc *trc);

/* A log stream. */
struct nldlog {
  std::mutex lock;
  int fd = -1;
  bool failed = false;       /* the file could not be opened; writes are dropped */
  std::string path;
  unsigned long long max_bytes = 0; /* the file's cap (0: none); see nldtcap */
};

/* Makes a log stream for path (opened on the first write). Returns 0 or NLE_NOMEM. */
int nldlopen(nlerr *er, const char *path, nldlog **out);

/* Closes and frees a log stream. */
void nldlclose(nldlog *log);

/* Writes one time-stamped log line. */
void nldlprintf(nldlog *log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Time stamp "YYYY-MM-DD HH:MM:SS.cc" of now in local time into buf (at least 32 bytes). */
void nldtstamp(char *buf, size_t cap);

#endif /* WLNT_NLDT_H */
