/*
** The reader program beside the running one.
*/
#include "database_reader.h"

#include <string>

#include "child_process.h"
#include "zul73.h"

void zulpr_UseDatabaseReader() {
  char dir[4096];
  /* an unknown directory names no program: logons that need one fail with its name */
  std::string program = os_ProgramDirectory(dir, sizeof dir) == 0 ? std::string(dir) : "";
  program += "/tolvexr";
  zuldb_UseReader(program.c_str());
}
