/*
** The reader program beside the running one.
*/
#include "database_reader.h"

#include <string>

#include "agent_trace.h"
#include "child_process.h"
#include "zul73.h"

namespace {

/* A line a reader wrote to its standard error (a crash's or a sanitizer's
** report): to the trace, escaped as every trace line is. */
void TraceReaderError(const char *text, size_t len) { qtaxotr_TraceOutside("tolvexr", text, len); }

}  // namespace

void zulpr_UseDatabaseReader() {
  char dir[4096];
  /* an unknown directory names no program: logons that need one fail with its name */
  std::string program = os_ProgramDirectory(dir, sizeof dir) == 0 ? std::string(dir) : "";
  program += "/tolvexr";
  zuldb_UseReader(program.c_str());
  zuldb_ReaderErrors(TraceReaderError);
}
