/*
** The argument and reply records of the agent's remote procedures, in
** memory. Each has a field descriptor in rpc_codecs.cpp that the
** remote-call layer walks; texts are NUL-terminated, an absent text is
** NULL. Records decoded from a call live in the call's memory until it is
** released (rpc_codecs.h); callers copy what they keep.
*/
#ifndef AGENT_WIRE_RPC_RECORDS_H
#define AGENT_WIRE_RPC_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "report_records.h" /* OwnerRef, ReportTime, JobStatus, EventOccurrence */

/* A job script or input: kind 1 names a file, kind 2 carries inline text. */
enum { SCRIPT_KIND_FILE = 1, SCRIPT_KIND_INLINE = 2 };
typedef struct ScriptDescriptor {
  uint8_t kind;
  char *text;
} ScriptDescriptor;

/* The operating-system account of a job. */
typedef struct JobAccount {
  char *user;
  char *password;
} JobAccount;

/* The arguments of one job (ScheduleJob). */
typedef struct JobArguments {
  ScriptDescriptor *script;
  uint16_t input_count;
  ScriptDescriptor *inputs; /* input_count entries */
  char *object;
  JobAccount *account;
  char *schedule;
  uint32_t argc;
  char *args;
  OwnerRef owner;
  uint16_t disabled;
  uint16_t held;
  uint32_t flags;
  uint32_t output_limit;
} JobArguments;

/* Registration flag: also send an SNMP trap for each occurrence. */
enum { REGFLAG_TRAP = 4 };

/* The request of RegisterEvent. */
typedef struct RegistrationRequest {
  char *event_name;
  char *object;
  uint16_t argc;
  char *args;
  OwnerRef owner;
  uint32_t fixit_job;
  uint32_t flags;
} RegistrationRequest;

/* One row of ShowEventReg. */
typedef struct RegistrationRow {
  uint32_t registration_id;
  uint32_t interval;
  uint32_t fixit_job;
  uint32_t flags;
  char *owner_name;
  char *event_name;
  char *object;
} RegistrationRow;

/* ---- per procedure ---- */

typedef struct ScheduleJobArgs {
  JobArguments *job;
} ScheduleJobArgs;
typedef struct ScheduleJobReply {
  uint32_t status;
  uint32_t job_id;
} ScheduleJobReply;

typedef struct ModifyJobArgs {
  uint32_t job_id;
  char *schedule;
  uint16_t disabled;
} ModifyJobArgs;

typedef struct ShowScheduleReply {
  uint32_t status;
  uint32_t count;
  uint32_t *job_ids;
} ShowScheduleReply;

typedef struct CancelJobArgs {
  uint16_t interrupt;
  uint32_t job_id;
} CancelJobArgs;

typedef struct RegisterEventArgs {
  RegistrationRequest *request;
  uint32_t interval; /* seconds */
} RegisterEventArgs;
typedef struct RegisterEventReply {
  uint32_t status;
  uint32_t registration_id;
  char *text;
} RegisterEventReply;

typedef struct ModifyRegistrationArgs {
  uint32_t registration_id;
  uint32_t word;
} ModifyRegistrationArgs;

typedef struct ShowEventRegReply {
  uint32_t status;
  uint32_t count;
  RegistrationRow *rows;
} ShowEventRegReply;

typedef struct ReportEventArgs {
  char *sender_host; /* empty when a job process sends */
  EventOccurrence occurrence;
} ReportEventArgs;

/* The limits of a console user; 0 asks for the default 500. */
typedef struct UserLimits {
  uint32_t max_jobstat;
  uint32_t max_evtrpt;
} UserLimits;
typedef struct SetUserInfo {
  char *protocol;
  char *address;
  char *language;
  UserLimits limits;
} SetUserInfo;
typedef struct SetUserArgs {
  char *name;
  SetUserInfo info;
} SetUserArgs;

/* Flags of a file transfer. */
enum {
  FT_TOCLIENT = 0x10,   /* direction marks set and cleared by the stream marshaller */
  FT_TOSERVER = 0x20,
  FT_BINARY = 0x40,
  FT_SERVERWRITES = 0x100 /* PutFile */
};

/* The record of GetFile and PutFile. */
typedef struct FileTransferRequest {
  uint16_t flags;
  void *handle;          /* the local file while the stream runs; does not travel */
  uint16_t server_len;
  char *server_name;     /* server_len characters, relative to the agent directory */
  uint16_t client_len;
  char *client_name;
  uint32_t error;        /* status of the first failed file operation on the marshalling side */
} FileTransferRequest;

typedef struct PackageInfoArgs {
  char *package;
} PackageInfoArgs;
typedef struct PackageInfoReply {
  uint32_t status;
  char *result;
} PackageInfoReply;

/* Per monitored database, as GetAgentInfo reports it (the agent's address record keeps them). */
typedef struct AddressDatabase {
  char *sid_service;      /* value of snmp.sid.<service> then the service name, or NULL */
  char *service;
  char *home;
} AddressDatabase;

/* GetAgentInfo: the agent's addresses (the per-database triples are AddressDatabase). */
typedef struct AgentInfoReply {
  uint32_t database_count;
  AddressDatabase *databases;
  char *listen_address;
  char *spawn_address;
  char *aux_description;
  char *host;
} AgentInfoReply;

#endif /* AGENT_WIRE_RPC_RECORDS_H */
