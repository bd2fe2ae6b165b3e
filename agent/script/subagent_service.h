/*
** The sub-agent layer between the agent and an SNMP master agent: a service
** wrapping a driver (a named table of operations), and the agent's reader of
** its parameter file snmp.zul. The one driver here is "noop".
*/
#ifndef SUBAGENT_SERVICE_H
#define SUBAGENT_SERVICE_H

#include <stddef.h>
#include <stdint.h>

struct NetworkGlobalContext;
struct nlpatbl;
struct SubagentService;

/* Result of a parameter read when the parameter file cannot be opened. */
#define SQTSX_NOPARAMS (-999)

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
  int (*unused9)(struct SubagentService *svc);
  int (*counter)(struct SubagentService *svc, uint32_t *value);
  void (*trap)(struct SubagentService *svc, int trap_slot, const char *enterprise_oid,
               int specific, int varbind_count, void *varbinds);
  int (*unused12)(struct SubagentService *svc);
  int (*unused13)(struct SubagentService *svc);
  int (*unused14)(struct SubagentService *svc);
} SubagentDriver;

typedef struct SubagentService {
  const SubagentDriver *driver;
  struct NetworkGlobalContext *nl;
  void *agent_data;              /* the AgentContext, stored after start-up */
  struct nlpatbl *params;        /* snmp.zul and the command-line words, loaded on first use */
  void *driver_word1;
  void *driver_word2;
  /* Kept for loading the parameters on first use. */
  int argc;
  char **argv;
  int params_failed;
} SubagentService;

/* A visible service and its SNMP index. */
typedef struct ServiceIndex {
  const char *name;
  int32_t index;
} ServiceIndex;

/* The driver table for a name: always "noop". */
const SubagentDriver *sqtsxdrv_GetDriver(const char *name);

/*
** Creates the service: the driver's create, then the network context given
** (or none). argc/argv are the words after the program name; queue-key
** options must already be removed. Returns the service, or NULL.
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
int sqtsxcnt_GetCounter(SubagentService *svc, uint32_t *value);
void sqtsxtrp_SendTrap(SubagentService *svc, int trap_slot, const char *enterprise_oid,
                       int specific, int varbind_count, void *varbinds);
void sqtsxsda_SetAgentData(SubagentService *svc, void *ctx);
void *sqtsxgda_GetAgentData(SubagentService *svc);

/*
** Value 1 of key (key_len 0: its string length) into *value (pointing into the
** table). Returns the value's length, 0 when the key is absent (*value NULL),
** SQTSX_NOPARAMS when the parameter file cannot be loaded.
*/
int sqtsxgps_GetParamString(SubagentService *svc, const char *key, size_t key_len,
                            const char **value);

/* As sqtsxgps_GetParamString with value 0, the whole value text. */
int sqtsxgpv_GetParamValue(SubagentService *svc, const char *key, size_t key_len,
                           const char **value);

/* Integer value of key: 1 when found, 0 when absent (*value -1), or SQTSX_NOPARAMS. */
int sqtsxgpi_GetParamInt(SubagentService *svc, const char *key, size_t key_len, long *value);

/*
** The visible services (snmp.visibleservices) with their indexes (snmp.index.<name>),
** packed into buf: ServiceIndex pairs at its start, names packed downward from
** its end, sorted by index. *needed gets the bytes all of them need.
** Returns the number of services, 0 when the list is absent or has an empty
** element, -1 when an index is missing or not positive, -2 when buf is too
** small, SQTSX_NOPARAMS when the parameter file cannot be loaded.
*/
int sqtsxlsv_ListServices(SubagentService *svc, void *buf, size_t size, size_t *needed);
int sqtsxga_GetAllIndices(SubagentService *svc, void *buf, size_t size, size_t *needed);

#endif
