/*
** Secret files: a password or key kept on the first line of a file. A
** secret decides what the process may do, so the file must be one that only
** root or the reading process's own account can have written: a regular
** file, reached without a symbolic link, owned by root or by the process's
** effective account, with no write permission for its group or others,
** in directories of root or of that account that no one else may write
** either: every directory on the way from "/", and on the way of every
** symbolic link met there. A sticky directory others may write (/tmp) is
** refused as any other such directory is: a file below it is not one that
** only root or the account could have placed, as ssh holds for its own
** files.
** Whether others may read it is the caller's to judge: the file's mode is
** handed back with the secret.
*/
#ifndef OS_SECRET_FILE_H
#define OS_SECRET_FILE_H

#include <sys/types.h>

#include <string>

#include "result_table.h"

// clang-format off
#define OS_SECRET_RESULT_LIST(X)                                                  \
  X(kOk, 0, "the secret was read")                                              \
  X(kOpen, 1, "the file cannot be opened")                                      \
  X(kLink, 2, "the name is a symbolic link")                                    \
  X(kNotRegular, 3, "not a regular file")                                       \
  X(kOwner, 4, "owned by an account other than root and the reading one")       \
  X(kWritable, 5, "its group or other accounts may write it")                   \
  X(kRead, 6, "the file cannot be read")                                        \
  X(kDirectory, 7, "a directory on its way is another account's, or others may write it")
// clang-format on

/* Results of os_ReadSecretFile. */
enum class [[nodiscard]] OsSecretResult : int{OS_SECRET_RESULT_LIST(ZUL_RESULT_ENUMERATOR)};

/* What os_ReadSecretFile found. */
struct OsSecretFile {
  std::string line; /* the first line without its end (at most max bytes); wipe it after use */
  mode_t mode = 0;  /* the file's permission bits (kDirectory: the directory's) */
  uid_t uid = 0;    /* the file's owner (kDirectory: the directory's) */
  std::string dir;  /* kDirectory: the directory refused */
  int error = 0;    /* errno of a failed open or read */
};

/*
** Reads the first line of the secret file path into out->line, at most max
** bytes of it. Returns kOk; kOpen or kRead with out->error set; kLink for a
** symbolic link; kNotRegular; kOwner when neither root nor the effective
** account owns the file; kWritable when its group or others may write it;
** kDirectory when a directory on the way does not pass (out->dir names it).
** Nothing of the content is read unless the file passes every check.
*/
OsSecretResult os_ReadSecretFile(const char *path, size_t max, OsSecretFile *out);

/*
** Why a secret file cannot be used, as words after its name: the system's
** reason ("No such file or directory"), or "it is owned by account bob (uid
** 1000), not by root", "other accounts may write it (mode 0666)", "it is a
** symbolic link", "it is not a regular file", "directory /srv/keys on its
** way is owned by account bob (uid 1000), not by root", "other accounts may
** write directory /tmp on its way (mode 1777)". "" for kOk.
*/
std::string os_SecretFileProblem(OsSecretResult result, const OsSecretFile &file);

#endif /* OS_SECRET_FILE_H */
