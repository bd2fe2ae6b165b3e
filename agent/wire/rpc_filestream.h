/*
** The file stream of GetFile and PutFile: the transfer request followed by
** the file's contents in pieces, read from or written to a local file.
**
** Each side decides for itself which local file it uses and whether it
** reads or writes it; nothing in the request that the peer sent can change
** that. The server's file is always the request's server-side name, opened
** inside the agent directory (file_open.h); the client's is the name
** its own caller gave. A received file is written to a temporary file
** beside it and renamed over the name only when the whole stream arrived.
*/
#ifndef AGENT_WIRE_RPC_FILESTREAM_H
#define AGENT_WIRE_RPC_FILESTREAM_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "file_open.h"
#include "rpc_records.h"
#include "wcrnt.h"

enum { FT_SIDE_CLIENT = 0, FT_SIDE_SERVER = 1 };

struct FileStreamLocal;

/*
** What a server may write, handed to the stream by the handler that runs
** it (the stream itself knows no rules of the agent directory):
**   may_write: asked once the name (len bytes) has been resolved below
**     root_fd; 0 when it may be written, else the status that refuses it.
**     It may claim the name for the caller in *claim while it is written.
**   done: releases a claim may_write made, when the stream is freed.
**   file_mode: the permission bits the written file gets (NULL: 0600, the
**     server's own).
*/
typedef struct FileStreamWriteRules {
  int (*may_write)(int root_fd, const char *name, size_t len, std::string *claim);
  void (*done)(const std::string &claim);
  unsigned (*file_mode)(const char *name, size_t len);
} FileStreamWriteRules;

/* What the stream marshaller works on; fill the first fields, zero the rest. */
typedef struct FileStreamSpec {
  FileTransferRequest *req; /* the request record that travels */
  int side;                 /* FT_SIDE_CLIENT or FT_SIDE_SERVER */
  uint16_t saved_flags;     /* the request's flags when the marshaller was called */
  const char *client_file;  /* client: the local file's name */
  int root_fd;              /* server: the agent directory */
  int limited;              /* receiving: at most limit bytes are written (0: no cap) */
  uint64_t limit;
  const FileStreamWriteRules *write_rules; /* server: what it may write; NULL refuses every write */
  struct FileStreamLocal *local; /* the marshaller's own */
} FileStreamSpec;

/*
** The stream marshaller (data: a FileStreamSpec). Sending: marshals the
** request, opens the local file for reading (an open failure ends the
** marshalling with the open's status) and sends its contents. Receiving:
** takes the request, opens the local file for writing and writes the
** pieces; when the file cannot be opened or written, the failure goes to
** the request's error word and the rest of the stream is received and
** dropped, so the caller can still answer. Returns 0 or the first status.
*/
int qtaxmfst_MarshalFileStream(ncrsmctx *m, void *data);

/* Release what the marshaller kept (closes a file left open). */
void qtaxfsfr_FreeFileStream(FileStreamSpec *spec);

/* The name prefix of a received file's temporary: ".ftpart.<pid>.<n>". */
#define QTAX_PARTIAL_PREFIX ".ftpart."

/*
** Removes the temporaries of receptions left below the directory root_fd
** (at any depth; directories are walked without following symbolic links):
** every ".ftpart.<pid>.<n>" whose writing process has ended or runs another
** program than the calling process, the leftovers of a file-transfer
** process killed during a transfer. A temporary of a live process of the
** caller's own program (an earlier file-transfer process still ending) is
** left alone. Returns the number of files removed.
*/
int qtaxfsrp_RemovePartials(int root_fd);

#endif /* AGENT_WIRE_RPC_FILESTREAM_H */
