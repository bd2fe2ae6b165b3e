/*
** The agent's procedure table, made from the procedure list
** (rpc_procedures.h).
*/
#include "rpc_table.h"

namespace {

int end_of_table(AgentContext *, ncrscctx *, ncrscall *) { return 0; }

}  // namespace

/*
** The procedures in table order. Consoles call everything but the two reports; ReportJob and ReportEvent come from
** job processes, which prove themselves with their run's key.
*/
// clang-format off
#define RPC_PROCEDURE_ROW(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) \
  {RPC_##CONSTANT, &qtaxrd_##Name, handler, RPCA_##access},
const RpcProcedureRow RpcProcedureTable[] = {
    RPC_PROCEDURE_LIST(RPC_PROCEDURE_ROW)
    {0, nullptr, end_of_table, RPCA_ANYONE},
};
// clang-format on

/* The descriptor of a procedure number from the table, or NULL. */
const RpcDescriptor *qtaxrdf_FindDescriptor(uint32_t number) {
  for (const RpcProcedureRow *r = RpcProcedureTable; r->number; r++)
    if (r->number == number) return r->descriptor;
  return nullptr;
}
