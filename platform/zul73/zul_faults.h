/*
** zul_faults.h - fault injection of the database layer, for tests of its
** failure paths: the Nth allocation of a session or statement record, or
** the Nth file operation (opening a SQLite database file; creating,
** writing, syncing and renaming an instance state file) fails as if memory
** or the disk had run out. Off unless a test arms it; counting is
** process-wide.
*/
#ifndef ZUL_FAULTS_H
#define ZUL_FAULTS_H

/* Arms the plan: allocation number alloc_at and file operation number io_at
** (from 1 after this call) fail; 0 disarms that kind. Resets both counts. */
void zulfis_SetFaults(unsigned alloc_at, unsigned io_at);

/* Counts one allocation; true when this one must fail. */
bool zulfia_AllocFails();

/* Counts one file operation; true when this one must fail. */
bool zulfiw_IoFails();

/* The allocations and file operations counted since the plan was set. */
unsigned zulfic_Allocations();
unsigned zulfic_IoOperations();

#endif
