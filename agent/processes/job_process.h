/*
** tolvexj: one run of one job, under the job's account.
**
** The work process starts the job process held, writes its parameter file
** and releases it (job_launch.h). The job process takes the run's key from
** its inherited descriptor, reads and deletes the parameter file, sends
** everything the script prints to the job's output file, runs the script in
** a job interpreter and reports the outcome to the communication process
** with ReportJob, retrying the connection for several minutes.
**
** Exit codes tell the work process whether the outcome is taken care of:
**   0   the outcome was reported, or the run succeeded and the job asked not
**       to report success;
**   1   the run's outcome could not be reported (the work process reports a
**       failure for it);
**   255 start-up failed: nothing ran.
** A job process ended by a signal counts as failed.
*/
#ifndef AGENT_PROCESSES_JOB_PROCESS_H
#define AGENT_PROCESSES_JOB_PROCESS_H

#include <stdint.h>

#include <string>

#include "job_params.h"
#include "report_records.h"

struct AgentContext;

/* Connection attempts of the report, and the pause after attempt k (1-based), in seconds. */
#define JOBPROC_REPORT_TRIES 20
unsigned JobProcessReportDelay(int k);

/* Replaces the pause between connection attempts (tests); NULL restores sleep(3). */
void JobProcessSetSleep(void (*sleeper)(unsigned seconds));

/*
** The proof of this run for its reports: the job id, this process's id and
** the run's report key from the work process (caller_auth.h).
*/
void JobProcessSetReportKey(uint32_t job_id, const unsigned char key[32]);

/*
** The outcome of a run as the job process reports it. Fills *status (texts
** point into the strings of *texts, which must outlive it).
*/
struct JobOutcome {
  uint32_t status = JOBSTAT_FAILED;
  std::string error_text;
  std::string result_text;
  uint16_t result_count = 0;
  bool has_result = false;
};

/*
** A run's output. The agent's cap is the setting JOBPROC_OUTPUT_MAX_PARAM in
** bytes (default JOBPROC_OUTPUT_MAX_DEFAULT; 0 means none). The output file
** keeps the first bytes up to the cap, or up to the job's own output limit
** when that is lower (the most its report carries); beyond the job's limit
** the output is dropped and the file ends with the line
** "[output truncated after N bytes]", and the run goes on undisturbed. When
** the whole output of a run reaches the agent's cap, every process the run
** started is killed, the script is cancelled and the run fails with the
** error text "output limit of N bytes reached".
*/
#define JOBPROC_OUTPUT_MAX_PARAM "tolvex.job_output_max"
#define JOBPROC_OUTPUT_MAX_DEFAULT 16777216UL

/* Bytes the output file keeps for a job output limit (0: the job has none), from ctx's settings; 0 is all. */
uint64_t JobProcessOutputCap(AgentContext *ctx, uint32_t output_limit);

/* The agent's cap: bytes of a run's output that stop the run, from ctx's settings; 0 is none. */
uint64_t JobProcessOutputStop(AgentContext *ctx);

/*
** Runs the script of p in a job interpreter with its output redirected to
** p.output_path (when redirect is set, capped as above) and fills *out.
** Returns 0 when the script ran to its end without a Tcl error, 1 otherwise.
*/
int RunJobScriptBody(AgentContext *ctx, const JobRunParams &p, int redirect, JobOutcome *out);

/*
** Runs the script and reports the outcome. Returns 0 when the report was
** delivered or none was due (a success of a job with flag 0x10), 1 when it
** could not be delivered.
*/
int RunJobScript(AgentContext *ctx, const JobRunParams &p, int redirect);

/*
** The process: start-up, the run, teardown. It makes itself the reaper of the
** orphans of its tree (PR_SET_CHILD_SUBREAPER), so a daemon a job starts
** stays below it even when it leaves the job's session; at the script's end,
** and when SIGTERM asks it to stop, every process below it is ended (SIGTERM,
** then SIGKILL) before it reports or exits. Returns the exit code (above).
*/
int JobProcessMain(int argc, char **argv);

#endif /* AGENT_PROCESSES_JOB_PROCESS_H */
