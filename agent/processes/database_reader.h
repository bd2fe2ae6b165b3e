/*
** The reader program of monitored databases, for the agent's root processes.
*/
#ifndef AGENT_PROCESSES_DATABASE_READER_H
#define AGENT_PROCESSES_DATABASE_READER_H

/* Call once at the start of a program that logs on to monitored databases:
** a SQLite database another account may write is then read by tolvexr, found
** beside the running program, with that account's rights; the process never
** maps such a file itself. Without the program directory, such a logon fails
** with the reason instead. What a reader writes to its standard error goes
** to the trace of the process's context, bounded (zuldb_ReaderErrors). */
void zulpr_UseDatabaseReader();

#endif /* AGENT_PROCESSES_DATABASE_READER_H */
