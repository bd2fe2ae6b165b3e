/*
** Fault injection plan of the precompiler's allocator.
*/
#include "kz_faults.h"

#include "fault_countdown.h"

namespace {

FaultCountdown g_allocs;

}  // namespace

void kzfis_SetFaults(unsigned alloc_at) { faultc_Arm(&g_allocs, alloc_at); }

bool kzfia_AllocFails() { return faultc_Fails(&g_allocs); }

unsigned kzfic_Allocations() { return faultc_Seen(&g_allocs); }
