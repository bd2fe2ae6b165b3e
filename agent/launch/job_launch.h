/*
** Starting job processes: the account checks, the launch of tolvexj under
** the job's account with its parameter file, and the job processes' handles.
**
** Accounts. When a job is scheduled its account and password are checked
** through PAM (qtawchk_CheckAccount); the password is then forgotten. Before
** each run the account is checked again without a password
** (qtawlgn_LogonUser): it must still exist and be valid. Jobs under uid 0
** are refused unless the parameter tolvex.allow_root_jobs is true.
**
** Launch (sqtatexe). The work process forks; the child switches to the
** account and is held (platform run_as). While it is held the parent creates
** the job's output file and the parameter file, both owned by the account,
** and then lets it exec tolvexj, which gets the run's key on an inherited
** pipe. Only the named descriptors reach the job process.
**
** Handles. A launched job process is known by a handle: a number above 0
** that this process never hands out twice. The work process reaps its job
** processes itself (qtawjrp_ReapJobs), also those whose job was cancelled,
** so none is left a zombie; an ended process's exit state is kept for a
** while so the job queue can ask for it.
*/
#ifndef AGENT_LAUNCH_JOB_LAUNCH_H
#define AGENT_LAUNCH_JOB_LAUNCH_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "job_params.h"
#include "run_as.h"

struct AgentContext;

/* The parameter that lets jobs run as uid 0 (default false). */
#define SQTATE_ALLOW_ROOT_PARAM "tolvex.allow_root_jobs"

/* Exit states of a job process. */
enum { SQTATE_JOB_COMPLETED = 2, SQTATE_JOB_FAILED = 3 };

/* How long a killed job process gets between SIGTERM and SIGKILL. */
#define SQTATE_KILL_GRACE_MS 5000

/*
** Checks a job's account when the job is scheduled: the password through PAM
** (service "zulmaragent"), then the account; uid 0 only when allowed.
** Returns 0 when accepted, 1 otherwise (the reason is traced, never the
** password). Safe to call on several threads at once (the communication
** process checks several schedules' passwords side by side).
*/
int qtawchk_CheckAccount(AgentContext *ctx, const char *user, const char *password);

/*
** Checks a job's account before a run (no password: it is not kept): the
** account exists, PAM's account management accepts it, uid 0 only when
** allowed. Returns 0 with *out filled, or -1.
*/
int qtawlgn_LogonUser(AgentContext *ctx, const char *user, OsAccount *out);

/* 1 when tolvex.allow_root_jobs is true (true, yes, on or 1), else 0. */
int qtawarj_AllowRootJobs(AgentContext *ctx);

/*
** Starts one run of a job: checks the account, flattens p, starts tolvexj
** held under the account, writes its output file and parameter file and
** releases it. Returns the job process id (> 0) with *handle set, or 0 when
** nothing runs (*handle -1). Within a start pass the start is only begun
** (qtawfs_FinishStart says how it ended).
*/
pid_t sqtatexe(AgentContext *ctx, const JobRunParams &p, int32_t *handle);

/*
** Bracket the starts of one pass of the job queue. In between, the PAM
** modules of the agent's service stay loaded, and each account is looked up
** in the user database once (its entry, shell and groups) and used so for
** every start of the pass; the PAM check of each run is made as ever. A
** change to an account counts from the next pass on. Outside a pass each
** start looks everything up anew. A begin ends a pass still going.
*/
void qtawbsp_BeginStartPass(AgentContext *ctx);
void qtawesp_EndStartPass(AgentContext *ctx);

/*
** Within a pass sqtatexe only begins a start: the child forked under the
** account, its pid and handle returned at once. The starts begun are
** finished together (each child's switch confirmed, its files written, all
** let go, each exec confirmed) at the first qtawfs_FinishStart after them,
** or once 32 are begun, or at the end of the pass. Returns 0
** when the process of handle runs (also for a handle started whole, outside
** a pass), 1 with *why set when its start failed: nothing of it runs and its
** handle is not known. Asked once per handle.
*/
int qtawfs_FinishStart(AgentContext *ctx, int32_t handle, std::string *why);

/*
** The exit state of a job process: -1 while it runs; 1 with *state
** SQTATE_JOB_COMPLETED when it exited with code 0, SQTATE_JOB_FAILED for any
** other code, a signal, or a handle that is not (or no longer) known.
*/
int qtawjx_JobExitState(int32_t handle, int *state);

/*
** Why the last sqtatexe of this process returned 0, as a sentence for the
** run's error text; "" after a start that succeeded.
*/
std::string qtawjsf_StartFailure();

/*
** How the ended job process of handle ended (exit code or signal, and the
** name of its trace file), as a sentence for the error text of a run that
** ended without its report; "" while it runs or for an unknown handle.
*/
std::string qtawjxf_ExitFailure(int32_t handle);

/*
** Ends a job process of this process: SIGTERM to it and its process group,
** SIGKILL after SQTATE_KILL_GRACE_MS; it is reaped. Returns 0.
*/
int qtawjk_KillJob(int32_t handle);

/*
** Ends a job process by its id from a process that did not start it (the
** communication process cancelling a job): only when the process at that id
** runs the tolvexj program; SIGTERM to it and its group, SIGKILL after
** grace_ms. Its parent reaps it. Returns 0 when it was signalled or had
** ended, -1 when pid is not a job process.
*/
int qtawkjp_KillJobByPid(pid_t pid, int grace_ms);

/*
** Ends the run of a cancelled job from any process of the agent: the job
** process pid that the work process work_pid started, at whatever stage it
** is (held before its exec, or running whatever program), with its process
** group and every process below it: SIGTERM, SIGKILL after grace_ms. Its
** parent reaps it. Returns 0 once it has ended (or was reaped already),
** -1 while it still runs.
*/
int qtawcjp_CancelJobProcess(pid_t pid, pid_t work_pid, int grace_ms);

/*
** Reaps every ended job process of this process, whether or not a job still
** refers to it, and deletes its parameter file. Call once per work-loop
** iteration. Returns the number reaped now.
*/
int qtawjrp_ReapJobs(AgentContext *ctx);

/*
** Appends to fds a descriptor of each running job process that turns
** readable when it ends (its pidfd), so that a loop can sleep until a job
** ends. Returns 1 when a running job has none (the kernel gave no pidfd):
** its end is then seen only by looking, and the loop must come back soon.
*/
int qtawjwd_JobWaitDescriptors(std::vector<int> *fds);

/* Ends every job process of this process (at stop). Returns how many ran. */
int qtawjka_KillAllJobs(AgentContext *ctx);

/*
** The job program to start; by default "tolvexj" in the directory of the
** running program. Tests name another (NULL restores the default).
*/
void qtawsjp_SetJobProgram(const char *path);

#endif /* AGENT_LAUNCH_JOB_LAUNCH_H */
