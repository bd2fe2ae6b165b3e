/*
** The agent's parameters as the sub-agent service carries them: snmp.zul (in
** $XKP_ADMIN or $ZULMAR_HOME/network/admin) and the command-line words, loaded
** on first use, and the agent data the service holds for its driver. Every
** agent process reads its settings through these readers, whether or not a
** master agent is there.
*/
#ifndef AGENT_CORE_SUBAGENT_PARAMS_H
#define AGENT_CORE_SUBAGENT_PARAMS_H

#include <stddef.h>
#include <stdint.h>

struct NetworkGlobalContext;
struct nlpatbl;
struct SubagentDriver;

/* Result of a parameter read when the parameter file cannot be opened. */
#define SQTSX_NOPARAMS (-999)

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

/* Stores and returns the agent data (the AgentContext) of the service. */
void sqtsxsda_SetAgentData(SubagentService *svc, void *ctx);
void *sqtsxgda_GetAgentData(SubagentService *svc);

/* Releases the loaded parameter table (the service itself stays). */
void sqtsxfpt_FreeParams(SubagentService *svc);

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

#endif /* AGENT_CORE_SUBAGENT_PARAMS_H */
