/*
** The procedure descriptors, made from the procedure list (see
** rpc_procedures.h).
*/
#include "rpc_procedures.h"

namespace {

constexpr RpcDescriptor desc(uint16_t version, uint16_t proc, uint16_t cls, uint16_t mode) {
  return RpcDescriptor{QTAX_RPC_INTERFACE, version, proc, 0x0080, cls, mode, {}};
}

}  // namespace

// clang-format off
#define RPC_PROCEDURE_DEFINITION(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) \
  const RpcDescriptor qtaxrd_##Name = desc(version, RPC_##CONSTANT, cls, mode);
// clang-format on

RPC_PROCEDURE_LIST(RPC_PROCEDURE_DEFINITION)
