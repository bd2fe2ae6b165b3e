// Consoles of the file-transfer service in the tests' and benchmarks' own
// process: a GetFile begun and never read, and a PutFile that goes on
// trickling bytes behind its stream until it reads its answer.
#ifndef ZULMAR_FILE_CALLERS_H
#define ZULMAR_FILE_CALLERS_H

#include <sys/socket.h>

#include <cstring>
#include <string>

#include "caller_auth.h"
#include "conn_cache.h"
#include "file_transfer.h"
#include "rpc_codecs.h"
#include "rpc_filestream.h"
#include "rpc_procedures.h"
#include "rpc_stubs.h"

namespace zt {

// A console's GetFile begun on a connection of its own and never read: the
// agent's answer, a file larger than the sockets hold, waits unread.
class UnreadGetFile {
 public:
  UnreadGetFile(RpcContext *rpc, const std::string &address, const CallerIdentity &who,
                const char *name) {
    if (qtacini_InitializeCache(nullptr, 1, &cache_, "(PEER=console)", 0, 0) != QTAC_OK) return;
    qtacsid_SetIdentity(&cache_, &who);
    req_.server_name = const_cast<char *>(name);
    req_.server_len = uint16_t(strlen(name));
    req_.client_name = const_cast<char *>("unread");
    req_.client_len = 6;
    NsConnection *conn = nullptr;
    if (qtacgrc_GetRoleConnection(&cache_, QTAX_RPC_KIND, QTAU_ROLE_FILE, address.c_str(), 0,
                                  &conn) != 0)
      return;
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    if (ncrsget<NCRS_OPEN>()(rpc, &cc_, nullptr, &b) != 0) return;
    sent_ = ncrsget<NCRS_BEGIN>()(cc_, &call_, &qtaxrd_GetFile) == 0 &&
            ncrsget<NCRS_PUTARGS>()(call_, qtaxmftr_MarshalFileRequest, &req_) == 0 &&
            ncrsget<NCRS_SEND>()(cc_) == 0;
  }
  ~UnreadGetFile() {
    if (call_) ncrsget<NCRS_END>()(call_);
    if (cc_) ncrsget<NCRS_FREE>()(cc_);
    static_cast<void>(qtacdei_DeinitializeCache(&cache_));
  }
  bool sent() const { return sent_; }

 private:
  ConnectionCache cache_{};
  ncrscctx *cc_ = nullptr;
  ncrscall *call_ = nullptr;
  FileTransferRequest req_{};
  bool sent_ = false;
};

// A console's PutFile of a local file on a connection of its own, its whole
// call and stream sent, that goes on trickling bytes behind its stream until
// it reads its answer.
class TricklingPutFile {
 public:
  TricklingPutFile(RpcContext *rpc, const std::string &address, const CallerIdentity &who,
                   const std::string &local)
      : local_(local) {
    if (qtacini_InitializeCache(nullptr, 1, &cache_, "(PEER=trickler)", 0, 0) != QTAC_OK) return;
    qtacsid_SetIdentity(&cache_, &who);
    req_.server_name = const_cast<char *>("trickled.bin");
    req_.server_len = uint16_t(strlen(req_.server_name));
    req_.client_name = local_.data();
    req_.client_len = uint16_t(local_.size());
    spec_.req = &req_;
    spec_.side = FT_SIDE_CLIENT;
    spec_.client_file = local_.c_str();
    spec_.root_fd = -1;
    if (qtacgrc_GetRoleConnection(&cache_, QTAX_RPC_KIND, QTAU_ROLE_FILE, address.c_str(), 0,
                                  &conn_) != 0)
      return;
    ConnectionBinding b{QTAX_RPC_KIND, conn_, 1, 0, 0};
    if (ncrsget<NCRS_OPEN>()(rpc, &cc_, nullptr, &b) != 0) return;
    // As the PutFile stub sends it: the call, then the request and the stream.
    req_.flags = uint16_t(FT_TOCLIENT | FT_SERVERWRITES | FT_BINARY);
    spec_.saved_flags = req_.flags;
    sent_ = ncrsget<NCRS_BEGIN>()(cc_, &call_, &qtaxrd_PutFile) == 0 &&
            ncrsget<NCRS_SEND>()(cc_) == 0 &&
            ncrsget<NCRS_PUTARGS>()(call_, qtaxmfst_MarshalFileStream, &spec_) == 0 &&
            ncrsget<NCRS_SEND>()(cc_) == 0;
  }
  ~TricklingPutFile() {
    if (call_) ncrsget<NCRS_END>()(call_);
    if (cc_) ncrsget<NCRS_FREE>()(cc_);
    qtaxfsfr_FreeFileStream(&spec_);
    static_cast<void>(qtacdei_DeinitializeCache(&cache_));
  }
  bool sent() const { return sent_; }
  // One more byte behind the stream; false once the service has closed the connection.
  bool trickle() { return conn_ && send(conn_->fd, "t", 1, MSG_NOSIGNAL) == 1; }
  // Reads the answer: the call's result as the stub gives it.
  int answer() {
    uint32_t word = 0;
    int rc = ncrsget<NCRS_GETREPLY>()(call_, qtaxmwrd_MarshalWord, &word);
    if (rc) return req_.error ? int(req_.error) : rc;
    ncrsget<NCRS_RELEASE>()(call_, qtaxmwrd_MarshalWord, &word);
    return int(word);
  }

 private:
  std::string local_;
  ConnectionCache cache_{};
  NsConnection *conn_ = nullptr;
  ncrscctx *cc_ = nullptr;
  ncrscall *call_ = nullptr;
  FileTransferRequest req_{};
  FileStreamSpec spec_{};
  bool sent_ = false;
};

}  // namespace zt

#endif
