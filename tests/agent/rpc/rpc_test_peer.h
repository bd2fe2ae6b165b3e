// A client and a server end of the agent's remote procedures over a
// session pair: stubs run on end a, the dispatcher serves end b on a thread.
#ifndef ZULMAR_RPC_TEST_PEER_H
#define ZULMAR_RPC_TEST_PEER_H

#include <future>

#include "agent_context.h"
#include "rpc_stubs.h"
#include "rpc_table.h"
#include "session_pair.h"
#include "wcrnt.h"

struct RpcTestPeer {
  zt::SessionPair pair{300};
  RpcContext *lib = nullptr;
  ConnectionBinding bind{QTAX_RPC_KIND, &pair.a, 1, 0, 0};
  ncrsbind server_bind{QTAX_RPC_KIND, &pair.b, 1, 0, 0};
  AgentContext ctx{};
  uint32_t last_proc = 0;
  // Who the server takes the caller for: an admitted console unless a test says otherwise.
  RpcCaller caller{RPCC_CONSOLE, 0, "test console", 0};

  RpcTestPeer() {
    ncrsget<NCRS_CTXINI>()(0, &lib, nullptr, nullptr);
    lib->rcvtmo = 300;
    lib->msgtmo = 600;
    ctx.rpc = lib;
  }
  ~RpcTestPeer() { ncrsget<NCRS_CTXTRM>()(lib); }

  // Dispatch one call on the server end, on a thread.
  std::future<int> serve(const RpcProcedureRow *table = RpcProcedureTable, int filemode = 0) {
    return std::async(std::launch::async, [this, table, filemode] {
      return qtaxdsp_DispatchRpc(&ctx, lib, &server_bind, table, &last_proc, filemode, &caller);
    });
  }
};

#endif
