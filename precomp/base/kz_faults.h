/*
** Fault injection of the precompiler's allocator, for tests of its failure
** paths: the Nth block the allocator takes from the system (the C library's
** blocks, the pool's chunks, large blocks and chunk table) is refused as if
** memory had run out. Off unless a test arms it; counting is process-wide.
*/
#ifndef KZ_FAULTS_H
#define KZ_FAULTS_H

/* Arms the plan: system allocation number alloc_at (from 1 after this call) fails; 0 disarms. Resets the count. */
void kzfis_SetFaults(unsigned alloc_at);

/* Counts one system allocation; true when this one must fail. */
bool kzfia_AllocFails();

/* The system allocations counted since the plan was set. */
unsigned kzfic_Allocations();

#endif
