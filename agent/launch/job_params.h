/*
** The job parameter file: the arguments of one job run, handed from the work
** process to the job process it starts.
**
** The file is network/<agent dir>/jparam/<job process id> under ZULMAR_HOME.
** Its content is one flattened record (below), padded with zeros to a
** multiple of 8 bytes and enciphered as a whole with DES in CBC mode under a
** key made for this one run. The key never touches the disk: the work process
** hands it to the job process through an inherited pipe (JOBP_KEY_FD_ENV),
** together with the file's length and a CBC-MAC of the enciphered file under
** a second one-run key, so the job process reads only the file that its
** parent wrote for it, and the run's report key, with which the job process
** proves its reports to the agent. The queue key never reaches the job
** process.
**
** The work process (root, or the account itself) writes the file while the
** job process is held, owned by the job's account, mode 0600, created anew
** (O_EXCL) without following links; the job process reads and deletes it,
** and the work process deletes it again when it reaps the job process.
**
** Flattened record, little-endian; "text" is a u32 length counting the NUL,
** the bytes and the NUL:
**   u32 total length before padding, u32 job id, u32 scheduled time,
**   u8 script kind (2 inline text, else a file path), text script,
**   u16 input count (at most 5), per input {u8 kind, text path},
**   text object, text account, text password (always empty: the password of
**   a job's account is never stored), text schedule, u32 argument count,
**   text arguments, text owner, u32 owner word, u16 disabled, u16 held,
**   u32 flags, u32 output limit, text output path, text language,
**   u8 trigger flag, and when it is 1 the triggering event occurrence:
**   text event name, u32 registration id, text object, u16 year, u8 month,
**   day, hour, minute, second, u8 severity, text owner, u32 owner word,
**   text message, u16 argument count, text arguments, u16 result count,
**   text results.
*/
#ifndef AGENT_LAUNCH_JOB_PARAMS_H
#define AGENT_LAUNCH_JOB_PARAMS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct AgentContext;

/* Environment variable naming the descriptor that carries the run's key. */
#define JOBP_KEY_FD_ENV "TOLVEX_JOBKEY_FD"

/* Environment variable carrying the text of the home's service map, read by
** the work process for a job whose account may not read it. */
#define JOBP_SERVICE_MAP_ENV "TOLVEX_SERVICE_MAP"

/* Script kinds. */
enum { JOBP_SCRIPT_FILE = 1, JOBP_SCRIPT_INLINE = 2 };

/* Job flags. */
enum { JOBP_FLAG_REPORT_START = 0x4, JOBP_FLAG_NO_SUCCESS_REPORT = 0x10 };

/* At most this many inputs. */
#define JOBP_MAX_INPUTS 5

/* The event occurrence that started a fixit run. */
struct JobParamOccurrence {
  std::string event_name;
  uint32_t registration_id = 0;
  std::string object;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint8_t severity = 0;
  std::string owner;
  uint32_t owner_word = 0;
  std::string message;
  uint16_t argc = 0;
  std::string args;
  uint16_t result_count = 0;
  std::string results;
};

struct JobParamInput {
  uint8_t kind = JOBP_SCRIPT_FILE;
  std::string path;
};

/* The arguments of one job run, as the parameter file carries them. */
struct JobRunParams {
  uint32_t job_id = 0;
  uint32_t scheduled_time = 0;  /* seconds since 1970 */
  uint8_t script_kind = JOBP_SCRIPT_FILE;
  std::string script;           /* path, or the text for kind 2 */
  std::vector<JobParamInput> inputs;
  std::string object;
  std::string account;
  std::string schedule;
  uint32_t argc = 0;
  std::string args;             /* a Tcl list */
  std::string owner;
  uint32_t owner_word = 0;
  uint16_t disabled = 0;
  uint16_t held = 0;
  uint32_t flags = 0;
  uint32_t output_limit = 0;
  std::string output_path;
  std::string language;         /* the owner's language */
  bool has_occurrence = false;
  JobParamOccurrence occurrence;
};

/* What the job process needs to read its file: never stored anywhere. */
struct JobParamKey {
  unsigned char key[8];       /* enciphers the file */
  unsigned char mac_key[8];   /* keys the check value */
  uint32_t length;            /* the enciphered file's length */
  unsigned char mac[8];       /* CBC-MAC of the enciphered file */
  unsigned char report_key[32]; /* proves the run's reports to the agent (caller_auth.h) */
};

/* Size of the key record on the hand-over pipe. */
#define JOBP_KEY_RECORD_SIZE 60

/* Results of the readers. */
enum {
  JOBP_OK = 0,
  JOBP_ENOFILE = 1,     /* the file cannot be opened or read */
  JOBP_ESHORT = 2,      /* shorter or longer than announced, or not a multiple of 8 */
  JOBP_ETAMPERED = 3,   /* the check value does not match */
  JOBP_EFORMAT = 4,     /* the record does not parse */
  JOBP_ENOMEM = 5,
};

/*
** Flattens p into *out (the record above, not padded). Returns 0, or 1 when
** p does not fit the format (more than 5 inputs).
*/
int qtawfja_FlattenJobArgs(const JobRunParams &p, std::vector<unsigned char> *out);

/*
** Parses a flattened record of len bytes (padding after it allowed, fewer
** than 8 bytes). Returns JOBP_OK or JOBP_EFORMAT: a length that runs past
** the end, a text without its NUL, more than 5 inputs, a trigger flag other
** than 0 or 1, or a total length that is not where the record ends.
*/
int qtawufa_UnflattenRecord(const unsigned char *buf, size_t len, JobRunParams *out);

/* The file's path for a job process id. Returns 0, or 2 without ZULMAR_HOME. */
int qtawjpp_JobParamPath(const AgentContext *ctx, pid_t pid, std::string *out);

/* Fills key and mac_key from the system's random source. Returns 0 or -1. */
int qtawnjk_NewJobKey(JobParamKey *key);

/*
** Pads and enciphers record under key->key, computes key->length and
** key->mac, and writes the file for pid: the jparam directory is made when
** missing (mode 0711, so the job's account can reach its own file but list
** nothing), the file is created anew without following links with mode 0600
** and, when the process runs as root, handed to uid and gid. Returns 1 when
** written, 0 when it could not be (nothing is left behind); then, with why
** not NULL, *why says which step failed and the system's reason.
*/
int qtawwjp_WriteJobParamFile(AgentContext *ctx, const std::vector<unsigned char> &record,
                              pid_t pid, uid_t uid, gid_t gid, JobParamKey *key,
                              std::string *why = nullptr);

/*
** Deletes the file of a job process id. Returns 0, also when there is none,
** or the network library's code of the failed delete.
*/
int qtawjd_DeleteJobParamFile(const AgentContext *ctx, pid_t pid);

/*
** Deletes every job parameter file left in the jparam directory: called by
** the work process at its start, before it starts any job, when no file
** there belongs to a run of its own (a job process of an earlier life has
** read and deleted its file, or never will). Only plain process-id names
** are touched. Returns how many were deleted.
*/
int qtawjpo_DeleteOrphanParamFiles(const AgentContext *ctx);

/*
** The key record as it travels on the hand-over pipe: key, check-value key,
** u32 length (little-endian), check value, report key.
*/
void qtawekr_EncodeKeyRecord(const JobParamKey *key, unsigned char out[JOBP_KEY_RECORD_SIZE]);

/*
** The key record the parent passed, read once: the descriptor is closed and
** the variable removed. Returns 1 with *key, 0 when none was passed, -1 when
** one was announced but could not be read whole.
*/
int qtawijk_InheritedJobKey(JobParamKey *key);

/*
** Reads the file of pid into *out, checks its length and check value against
** key and deciphers it. Returns a JOBP_ code.
*/
int ReadJobParameters(const AgentContext *ctx, const JobParamKey *key, pid_t pid,
                      std::vector<unsigned char> *out);

/*
** Reads the own process's parameter file, parses it into *out and deletes
** the file (whatever the outcome). Returns 0, or -1 with the JOBP_ code of
** the failure in *why (may be NULL).
*/
int UnflattenJobArgs(AgentContext *ctx, const JobParamKey *key, JobRunParams *out, int *why);

#endif /* AGENT_LAUNCH_JOB_PARAMS_H */
