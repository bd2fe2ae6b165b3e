/*
** Fault injection plan of the database layer.
*/
#include "zul_faults.h"

#include "fault_countdown.h"

namespace {

// Keeps separate countdowns for allocations and file operations, so counting one kind leaves the
// other's count alone; zulfis_SetFaults arms both, and the remaining functions each consult one.
FaultCountdown g_allocs;
FaultCountdown g_io;

}  // namespace

void zulfis_SetFaults(unsigned alloc_at, unsigned io_at) {
  faultc_Arm(&g_allocs, alloc_at);
  faultc_Arm(&g_io, io_at);
}

bool zulfia_AllocFails() { return faultc_Fails(&g_allocs); }

bool zulfiw_IoFails() { return faultc_Fails(&g_io); }

unsigned zulfic_Allocations() { return faultc_Seen(&g_allocs); }
unsigned zulfic_IoOperations() { return faultc_Seen(&g_io); }
