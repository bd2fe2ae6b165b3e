/*
** Hands the software-management library to the agent's interpreters: every
** interpreter the process makes afterwards gets the library's commands, and
** the process's set-up runs the library's own.
*/
#ifndef AGENT_PROCESSES_SWMNGR_LINK_H
#define AGENT_PROCESSES_SWMNGR_LINK_H

/* Call once at the start of a program that makes interpreters. */
void zulpr_UseSwmngr();

#endif /* AGENT_PROCESSES_SWMNGR_LINK_H */
