/*
** nlfn: file names built from a description, and file operations over POSIX.
**
** A file-name description names a file relative to the product home
** ($ZULMAR_HOME) or to a directory that an environment variable names:
**
**     { "XKP_ADMIN", {"network", "admin"}, NULL, "snmp", "zul" }
**       -> $XKP_ADMIN/snmp.zul when XKP_ADMIN is set and not empty,
**          else $ZULMAR_HOME/network/admin/snmp.zul
**
** The calls return 0 or an NLE_ code (nlerr.h); the error record gets the
** failure with a one-line text naming the file and the system's reason.
*/
#ifndef WLNT_NLFN_H
#define WLNT_NLFN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nlerr.h"

/* A file-name description. Unused fields are NULL. */
struct nlfndesc {
  const char *envvar;       /* variable naming a directory used in place of home + proddir */
  const char *proddir[4];   /* product subdirectories under the home, in order; lower-cased */
  const char *dir;          /* absolute: replaces everything before it; relative: appended */
  const char *name;         /* the file's name (required) */
  const char *ext;          /* extension without the dot; NULL or "" for none */
};

/*
** Builds the path of a description into buf (cap bytes, NUL-terminated);
** *len (when not NULL) gets its length. Returns 0, NLE_NOHOME when the home
** is needed and ZULMAR_HOME is not set, NLE_FNLONG when the path does not fit,
** NLE_BADDESC when the name is missing.
*/
int nlfncons(nlerr *er, const nlfndesc *fd, char *buf, size_t cap, size_t *len);

/* The same into a string. */
int nlfnpath(nlerr *er, const nlfndesc *fd, std::string *out);

/* Open modes of snlfohd (combine with |). */
#define NLF_READ     1    /* open for reading */
#define NLF_WRITE    2    /* open for writing */
#define NLF_CREATE   4    /* create when absent and empty it (with NLF_WRITE) */
#define NLF_APPEND   8    /* writes go to the end */
#define NLF_BINARY   16   /* accepted for the callers' sake; no effect here */
#define NLF_EXCL     32   /* create a new file; fail when it exists */
#define NLF_NOFOLLOW 64   /* refuse a symbolic link as the last name */
#define NLF_PUBLIC   128  /* a created file is readable by others (0644, else 0600) */

/* An open file. Release with snlfchd (or hold it in an nlfhold). */
struct nlfhdl {
  int fd = -1;
  int mode = 0;
  std::string path;
  std::string rbuf;   /* bytes read ahead by the line reader */
  size_t rpos = 0;
};

/* Opens path with the NLF_ mode bits. Returns 0 and *out, NLE_NOFILE or NLE_FOPEN. */
int snlfohd(nlerr *er, const char *path, int mode, nlfhdl **out);

/*
** Reads up to cap bytes; *got gets the count. Returns 0 when at least one byte
** was read, NLE_FEOF at the end of the file (with *got 0), NLE_FREAD on error.
*/
int snlfrd(nlerr *er, nlfhdl *h, void *buf, size_t cap, size_t *got);

/*
** Reads one line like fgets: at most cap-1 bytes up to and including '\n',
** then a NUL; the rest of a longer line stays for the next call. *got (when not
** NULL) gets the bytes stored. Returns 0, NLE_FEOF when nothing is left,
** NLE_FREAD on error.
*/
int snlfglh(nlerr *er, nlfhdl *h, char *buf, size_t cap, size_t *got);

/* Writes all len bytes (retrying short writes); *put gets the count written. Returns 0 or NLE_FWRITE. */
int snlfwrt(nlerr *er, nlfhdl *h, const void *buf, size_t len, size_t *put);

/* Writes formatted text to h, or to standard output when h is NULL. Returns 0 or NLE_FWRITE. */
int snlfprt(nlfhdl *h, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Closes and frees h (NULL is allowed). Returns 0 or NLE_FCLOSE; h is freed either way. */
int snlfchd(nlerr *er, nlfhdl *h);

/* Deletes a file. Returns 0, NLE_NOFILE or NLE_FDELETE. */
int snlfdel(nlerr *er, const char *path);

/* Renames a file, replacing the target. Returns 0 or NLE_FRENAME. */
int snlfrnm(nlerr *er, const char *from, const char *to);

/*
** Tests a file: how is 0 (exists), or NLF_READ / NLF_WRITE bits. Returns 0 or
** NLE_FACCESS.
*/
int snlfacc(nlerr *er, const char *path, int how);

/* Last change of a file's contents, nanoseconds since 1970. Returns 0, NLE_NOFILE or NLE_FACCESS. */
int snlflch(nlerr *er, const char *path, int64_t *when);

/* The home directory ($ZULMAR_HOME without a trailing '/'). Returns 0, NLE_NOHOME or NLE_TOOSMALL. */
int snlfnhdir(nlerr *er, char *buf, size_t cap, size_t *len);

/* An owning handle that closes its file when it goes out of scope. */
struct nlfhdl_closer {
  void operator()(nlfhdl *h) const { snlfchd(nullptr, h); }
};
using nlfhold = std::unique_ptr<nlfhdl, nlfhdl_closer>;

#endif /* WLNT_NLFN_H */
