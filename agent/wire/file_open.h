/*
** Opening the files a transfer reads and writes.
**
** Names below a directory: a name is a relative path below the directory's
** descriptor; an empty name, an absolute one, one with a ".." component or
** a NUL or another control character is refused; every directory on the way and the file itself are
** opened without following symbolic links; only regular files are read.
** Refusals are FTE_REFUSED.
*/
#ifndef AGENT_WIRE_FILE_OPEN_H
#define AGENT_WIRE_FILE_OPEN_H

#include <stddef.h>

#include <string>
#include <vector>
#include "result_table.h"

/*
** File-transfer statuses beyond the network support library's file codes,
** one row each: X(name, number, text); the texts are what a console shows
** (qtaftxt_ResultText). FTE_REFUSED: the server-side name is absolute,
** holds "..", a control character or a symbolic link, is not a regular
** file, or is one the server does not serve to or write for this caller.
** FTE_TOOLARGE: the received file is over the size the writer takes: its
** cap, or the free space above its file system's reserve. FTE_BUSY and
** FTE_FULL: the file-transfer process refused the call, the caller's
** console being past its share of the transfers, or the slots it may use
** all taken (file_transfer.h).
*/
#define FTE_RESULT_LIST(X)                                                                  \
  X(FTE_NOBUFFER, 32769, "the transfer buffer cannot be allocated")                         \
  X(FTE_REFUSED, 32770,                                                                     \
    "file name refused: it must be a regular file inside the agent directory (no absolute " \
    "name, no \"..\", no symbolic link), not the agent's own state, not another "           \
    "console's file, and a library or event script only from an administrator's console")   \
  X(FTE_TOOLARGE, 32771,                                                                    \
    "the file is larger than the agent takes: its size cap, or the free space above the "   \
    "reserve of its file system")                                                           \
  X(FTE_BUSY, 32772,                                                                        \
    "this console has 4 file transfers under way, the most one console may have at once: "  \
    "try again when one has ended")                                                         \
  X(FTE_FULL, 32773,                                                                        \
    "every file-transfer slot open to this console is taken by other transfers: try again " \
    "later")

enum FileTransferResult : int { FTE_RESULT_LIST(ZUL_RESULT_ENUMERATOR) };

/* The text of a file-transfer status; NULL for a number not in the list. */
const char *qtaftxt_ResultText(int status);

/*
** The components of a name (len bytes), empty ones and "." left out, into
** *parts. False when one is "..".
*/
bool qtaftnp_NameParts(const char *name, size_t len, std::vector<std::string> *parts);

/*
** Open the directory that holds name (len bytes) below root_fd, without
** following symbolic links. *dir_fd gets the directory (close it) and
** *base the file's own name. Returns 0, FTE_REFUSED, NLE_NOFILE (a
** directory on the way is missing) or NLE_FOPEN.
*/
int qtaftrs_ResolveName(int root_fd, const char *name, size_t len, int *dir_fd, std::string *base);

/*
** Open a regular file for reading: below root_fd by qtaftrs_ResolveName
** when root_fd >= 0, else the path as given. Returns 0 with *fd, or
** FTE_REFUSED (a symbolic link, or not a regular file), NLE_NOFILE or
** NLE_FOPEN.
*/
int qtaftor_OpenRead(int root_fd, const char *name, size_t len, int *fd);

#endif /* AGENT_WIRE_FILE_OPEN_H */
