/*
** tolvexj: the management agent's job process. zulmaragent starts one for
** each run of a job, under the job's account; it runs the job's script and
** reports the outcome.
*/
#include <signal.h>

#include "job_process.h"
#include "install_places.h"
#include "product_version.h"
#include "program_help.h"
#include "swmngr_link.h"

const char kUsage[] =
    "usage: tolvexj [name=value ...]\n"
    "  One run of a job: the agent's work process starts it under the job's account, with\n"
    "  the key of the run's parameter file on an inherited pipe. Schedule jobs with\n"
    "  zulconsole schedulejob instead.\n";

int main(int argc, char **argv) {
  if (ProgramHelpAsked(argc, argv, kUsage)) return 0;
  if (ProductVersionAsked(argc, argv, "tolvexj")) return 0;
  /* Started by hand without ZULMAR_HOME: the installed service's home. */
  os_UseInstalledHome();
  /* A console that went away while the report is sent is an error code, not a signal. */
  signal(SIGPIPE, SIG_IGN);
  zulpr_UseSwmngr();
  return JobProcessMain(argc, argv);
}
