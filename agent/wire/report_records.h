/*
** The reports the agent sends to consoles, in memory: job statuses and event
** occurrences. They are queued per user (report_queues.h), travel as the
** arguments of ReportJob and ReportEvent, and a fixit job's occurrence
** reaches its job process. Texts are NUL-terminated; an absent text is NULL.
*/
#ifndef AGENT_WIRE_REPORT_RECORDS_H
#define AGENT_WIRE_REPORT_RECORDS_H

#include <stdint.h>

/* An owner name with the console's owner word, returned unchanged in reports. */
typedef struct OwnerRef {
  char *name;
  uint32_t word;
} OwnerRef;

/* Date and time of a report; the eighth byte is not used. */
typedef struct ReportTime {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
} ReportTime;

/* Job status bits. */
enum { JOBSTAT_FAILED = 1, JOBSTAT_DONE = 2, JOBSTAT_STARTED = 4, JOBSTAT_EXPIRED = 8 };

/*
** Reply statuses of ReportJob beyond the job lookup's own codes (what the
** job process, and a script's zuljobstat, learn of their status).
*/
enum {
  RJ_REPLY_QUEUED = 0,      /* the status waits for its owner */
  RJ_REPLY_NOT_QUEUED = 1,  /* nothing was queued: the run stays marked */
  RJ_REPLY_OUTPUT_LOST = 3, /* queued, but the output file could not be kept */
  RJ_REPLY_QUEUE_FULL = 4,  /* an intermediate status refused: its owner's status queue is full */
};

/* One job status report (ReportJob). */
typedef struct JobStatus {
  uint32_t job_id;
  char *object;
  uint32_t job_word;
  uint32_t status;
  ReportTime time;
  char *agent_host;
  OwnerRef owner;
  char *error_text;
  uint16_t argc;
  char *args;
  uint16_t result_count;
  char *result_text;
  char *output_file; /* path; the output's text in place of it when delivered */
} JobStatus;

/* One event occurrence report (ReportEvent). */
typedef struct EventOccurrence {
  char *event_name;
  uint32_t registration_id;
  char *object;
  ReportTime time;
  uint8_t severity;
  OwnerRef owner;
  char *message;
  uint16_t argc;
  char *args;
  uint16_t result_count;
  char *results;
} EventOccurrence;

#endif /* AGENT_WIRE_REPORT_RECORDS_H */
