/*
** The sub-agent layer between the agent and an SNMP master agent: a service
** wrapping a driver (a named table of operations). The service also carries
** the agent's parameters (subagent_params.h). Drivers: "noop" (nothing is
** served, traps are dropped; the default) and "agentx" (subagent_agentx.h),
** chosen by the setting snmp.driver.
*/
#ifndef SUBAGENT_SERVICE_H
#define SUBAGENT_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#include "subagent_params.h"

/* A driver: its name, then fourteen operations in this slot order. */
typedef struct SubagentDriver {
  const char *name;
  uint32_t (*capabilities)(struct SubagentService *svc);
  struct SubagentService *(*create)(struct NetworkGlobalContext **nl, const char *component,
                                    int argc, char **argv, int *active);
  void (*free)(struct SubagentService *svc);
  int (*register_mib)(struct SubagentService *svc, void *subtrees, void **handle);
  void (*deregister_mib)(struct SubagentService *svc, void *subtrees, void *handle);
  int (*register_database)(struct SubagentService *svc, void *subtrees, void *index_varbind,
                           int zero, void **handle);
  void (*deregister_database)(struct SubagentService *svc, int zero, void *handle);
  int (*wait)(struct SubagentService *svc, int milliseconds);
  /* A descriptor that turns readable when wait has work, or -1. */
  int (*descriptor)(struct SubagentService *svc);
  int (*counter)(struct SubagentService *svc, uint32_t *value);
  void (*trap)(struct SubagentService *svc, int trap_slot, const char *enterprise_oid,
               int specific, int varbind_count, void *varbinds);
  /* Milliseconds until wait has timed work of its own (the library's
  ** time-outs and alarms), 0 when due now, -1 when none is set. */
  int (*timeout)(struct SubagentService *svc);
  int (*unused13)(struct SubagentService *svc);
  int (*unused14)(struct SubagentService *svc);
} SubagentDriver;

/* The driver table for a name (NULL or empty: "noop"); NULL for an unknown name. */
const SubagentDriver *sqtsxdrv_GetDriver(const char *name);

/*
** Creates the service: the driver named by snmp.driver (default "noop"; an
** unreadable parameter file also gives "noop", its failure then reported by
** the first read), its create, then the network context given (or none).
** argc/argv are the words after the program name; queue-key options must
** already be removed. Returns the service, or NULL when the driver is
** unknown or its create fails.
*/
SubagentService *sqtsxcrt_CreateService(struct NetworkGlobalContext *nl, const char *component,
                                        int argc, char **argv, int *active);

uint32_t sqtsxcap_GetCapabilities(SubagentService *svc);
void sqtsxfre_FreeService(SubagentService *svc);
int sqtsxreg_RegisterMib(SubagentService *svc, void *subtrees, void **handle);
void sqtsxdrg_DeregisterMib(SubagentService *svc, void *subtrees, void *handle);
int sqtsxrdb_RegisterDatabase(SubagentService *svc, void *subtrees, void *index_varbind,
                              int zero, void **handle);
void sqtsxddb_DeregisterDatabase(SubagentService *svc, int zero, void *handle);
int sqtsxwai_Wait(SubagentService *svc, int milliseconds);
/* The driver's wait descriptor (-1: none; a loop then just calls wait each pass). */
int sqtsxdsc_GetDescriptor(SubagentService *svc);
/* Milliseconds until the driver's wait has timed work (0: now), -1 when none
** (also without a service): a loop sleeps no longer than this. */
int sqtsxtmo_NextTimeout(SubagentService *svc);
int sqtsxcnt_GetCounter(SubagentService *svc, uint32_t *value);
void sqtsxtrp_SendTrap(SubagentService *svc, int trap_slot, const char *enterprise_oid,
                       int specific, int varbind_count, void *varbinds);

#endif
