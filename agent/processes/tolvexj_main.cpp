/*
** tolvexj: the management agent's job process. zulmaragent starts one for
** each run of a job, under the job's account; it runs the job's script and
** reports the outcome.
*/
#include <signal.h>

#include "job_process.h"
#include "swmngr_link.h"

int main(int argc, char **argv) {
  /* A console that went away while the report is sent is an error code, not a signal. */
  signal(SIGPIPE, SIG_IGN);
  zulpr_UseSwmngr();
  return JobProcessMain(argc, argv);
}
