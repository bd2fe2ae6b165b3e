/*
** The file stream of GetFile and PutFile: the transfer request followed by
** the file's contents in pieces, read from or written to a local file.
**
** Each side decides for itself which local file it uses and whether it
** reads or writes it; nothing in the request that the peer sent can change
** that. The server's file is always the request's server-side name, opened
** inside the agent directory (file_transfer.h); the client's is the name
** its own caller gave. A received file is written to a temporary file
** beside it and renamed over the name only when the whole stream arrived.
*/
#ifndef AGENT_RPC_FILESTREAM_H
#define AGENT_RPC_FILESTREAM_H

#include <stddef.h>
#include <stdint.h>

#include "rpc_records.h"
#include "wcrnt.h"

/* File-transfer statuses beyond the network support library's file codes. */
enum {
  FTE_NOBUFFER = 32769, /* the transfer buffer cannot be allocated */
  FTE_REFUSED = 32770,  /* the server-side name is refused: absolute, "..", a symbolic
                           link or not a regular file */
  FTE_TOOLARGE = 32771  /* the received file is over the size the writer takes: its cap,
                           or the free space above its file system's reserve */
};

enum { FT_SIDE_CLIENT = 0, FT_SIDE_SERVER = 1 };

struct FileStreamLocal;

/* What the stream marshaller works on; fill the first fields, zero the rest. */
typedef struct FileStreamSpec {
  FileTransferRequest *req; /* the request record that travels */
  int side;                 /* FT_SIDE_CLIENT or FT_SIDE_SERVER */
  uint16_t saved_flags;     /* the request's flags when the marshaller was called */
  const char *client_file;  /* client: the local file's name */
  int root_fd;              /* server: the agent directory */
  int limited;              /* receiving: at most limit bytes are written (0: no cap) */
  uint64_t limit;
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

#endif /* AGENT_RPC_FILESTREAM_H */
