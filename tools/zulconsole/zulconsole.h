/*
** zulconsole: a test console for the agent's remote procedures. The parts
** shared by the program and its tests: JSON lines of received reports and
** the console's texts for statuses.
*/
#ifndef ZULCONSOLE_H
#define ZULCONSOLE_H

#include <stdio.h>

#include <string>

#include "rpc_records.h"
#include "rpc_table.h"

/* A JSON string literal of text (NULL: null); invalid UTF-8 becomes U+FFFD. */
std::string zcjson_String(const char *text);

/* One report as a JSON object on one line (no line end). */
std::string zcjson_Job(const JobStatus *st);
std::string zcjson_Event(const char *sender_host, const EventOccurrence *occ);
std::string zcjson_Registration(const RegistrationRow *row);

/* What a status means, for messages: the agent's, the file transfer's or the remote-call layer's. */
std::string zcStatusText(int status);

/* What the status of a job procedure (ScheduleJob, ModifyJob, ShowSchedule, CancelJob) means. */
std::string zcJobStatusText(int status);

/* What the status of an event procedure (RegisterEvent, CancelRegistration, ShowEventReg) means. */
std::string zcEventStatusText(int status);

/*
** The console's procedure table for listen: ReportJob and ReportEvent, each
** printing its report as one JSON line to the stream zcListenOut and
** answering status 0. Every call received is printed, once: two reports
** equal in every field (two statuses of one job with the same text in the
** same second) are two reports. The records carry nothing else that tells
** one report from another, so a report the agent sends again after its
** answer was lost is printed again. zcListenPrinted counts the lines printed.
*/
extern const RpcProcedureRow zcListenTable[];
extern FILE *zcListenOut;
extern unsigned long zcListenPrinted;

#endif
