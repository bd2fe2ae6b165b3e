/*
** program_help.h - the --help answer of the agent's programs.
*/
#ifndef AGENT_PROCESSES_PROGRAM_HELP_H
#define AGENT_PROCESSES_PROGRAM_HELP_H

#include <cstdio>
#include <cstring>

/*
** When the only word after the program name is --help (or -h), prints usage
** on the standard output and returns true: the program then exits 0.
*/
inline bool ProgramHelpAsked(int argc, char **argv, const char *usage) {
  if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)) return false;
  std::fputs(usage, stdout);
  std::fflush(stdout);
  return true;
}

#endif
