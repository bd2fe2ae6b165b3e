/*
** Sub-agent service: the driver chosen by snmp.driver, and the "noop" driver.
*/
#include "subagent_service.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_trace.h"
#include "subagent_agentx.h"
#include "wlnt.h"

namespace {


// Selects a driver table by name, wraps it in a service and forwards sub-agent calls through the
// service's driver pointer. Creation reads snmp.driver with a temporary service on the stack, lets
// the chosen driver allocate the real one, then fills in the shared fields and hands over the
// parameters. The forwarding functions accept a null service and then do nothing or return a
// neutral value, so an agent without one runs the same code paths.
uint32_t noop_capabilities(SubagentService *) { return 0; }

// Sets *active although nothing is served: CommBody then still calls the registration below, which
// succeeds at once.
SubagentService *noop_create(NetworkGlobalContext **, const char *, int, char **, int *active) {
  auto *svc = static_cast<SubagentService *>(std::calloc(1, sizeof(SubagentService)));
  if (svc && active) *active = 1;
  return svc;
}

void noop_free(SubagentService *svc) { std::free(svc); }
// Reports success but leaves *handle untouched, so the caller has to null it beforehand, as
// CommBody does with mib_handle.
int noop_register_mib(SubagentService *, void *, void **) { return 0; }
void noop_deregister_mib(SubagentService *, void *, void *) {}
int noop_register_database(SubagentService *, void *, void *, int, void **) { return 0; }
void noop_deregister_database(SubagentService *, int, void *) {}

/* Waits whole seconds: (milliseconds + 999) / 1000 of them. */
int noop_wait(SubagentService *, int milliseconds) {
  // A wait of 1 ms sleeps 1 s and 1001 ms sleeps 2 s; zero or less returns at once.
  if (milliseconds > 0) sleep(static_cast<unsigned>((milliseconds + 999) / 1000));
  return 0;
}

int noop_zero(SubagentService *) { return 0; }
int noop_descriptor(SubagentService *) { return -1; }
int noop_timeout(SubagentService *) { return -1; }
int noop_counter(SubagentService *, uint32_t *value) {
  *value = 0;
  return 0;
}
void noop_trap(SubagentService *, int, const char *, int, int, void *) {}

const SubagentDriver kNoopDriver = {
    .name = "noop",
    .capabilities = noop_capabilities,
    .create = noop_create,
    .free = noop_free,
    .register_mib = noop_register_mib,
    .deregister_mib = noop_deregister_mib,
    .register_database = noop_register_database,
    .deregister_database = noop_deregister_database,
    .wait = noop_wait,
    .descriptor = noop_descriptor,
    .counter = noop_counter,
    .trap = noop_trap,
    .timeout = noop_timeout,
    .unused13 = noop_zero,
    .unused14 = noop_zero,
};

}  // namespace

const SubagentDriver *sqtsxdrv_GetDriver(const char *name) {
  if (!name || !*name || strcasecmp(name, kNoopDriver.name) == 0) return &kNoopDriver;
  if (strcasecmp(name, qtsxagx_AgentxDriver.name) == 0) return &qtsxagx_AgentxDriver;
  return nullptr;
}

SubagentService *sqtsxcrt_CreateService(NetworkGlobalContext *nl, const char *component,
                                        int argc, char **argv, int *active) {
  if (active) *active = 0;
  /* The parameters are read once, before the driver's service exists, and
  ** handed over to it. */
  SubagentService probe{};
  probe.nl = nl;
  probe.argc = argc;
  probe.argv = argv;
  const char *name = nullptr;
  int len = sqtsxgps_GetParamString(&probe, "snmp.driver", 0, &name);
  // Copied by the reported length, which also terminates the name for c_str(). An absent or
  // unreadable setting becomes an empty string and so selects noop.
  std::string driver = len > 0 && name ? std::string(name, static_cast<size_t>(len)) : "";
  const SubagentDriver *drv = sqtsxdrv_GetDriver(driver.c_str());
  if (!drv) {
    qtaxtrc_TraceNl(nl, "sqtsxcrt", 2, "snmp.driver names no driver: %s", driver.c_str());
    sqtsxfpt_FreeParams(&probe);
    return nullptr;
  }
  NetworkGlobalContext *ctx = nl;
  // The driver gets the address of a local copy, so a pointer it replaces there does not reach
  // svc->nl, which is set from the caller's nl.
  SubagentService *svc = drv->create(&ctx, component, argc, argv, active);
  if (!svc) {
    sqtsxfpt_FreeParams(&probe);
    return nullptr;
  }
  svc->driver = drv;
  svc->nl = nl;
  svc->argc = argc;
  svc->argv = argv;
  // Ownership moves here: from now on sqtsxfre_FreeService releases the parameters, so the probe
  // must not free them as the failure paths above do.
  svc->params = probe.params;
  svc->params_failed = probe.params_failed;
  return svc;
}

uint32_t sqtsxcap_GetCapabilities(SubagentService *svc) {
  return svc ? svc->driver->capabilities(svc) : 0;
}

void sqtsxfre_FreeService(SubagentService *svc) {
  if (!svc) return;
  // Has to come before the driver's free, which may release the memory svc itself occupies, as
  // noop_free does.
  sqtsxfpt_FreeParams(svc);
  svc->driver->free(svc);
}

int sqtsxreg_RegisterMib(SubagentService *svc, void *subtrees, void **handle) {
  return svc ? svc->driver->register_mib(svc, subtrees, handle) : 0;
}

void sqtsxdrg_DeregisterMib(SubagentService *svc, void *subtrees, void *handle) {
  if (svc) svc->driver->deregister_mib(svc, subtrees, handle);
}

int sqtsxrdb_RegisterDatabase(SubagentService *svc, void *subtrees, void *index_varbind,
                              int zero, void **handle) {
  return svc ? svc->driver->register_database(svc, subtrees, index_varbind, zero, handle) : 0;
}

void sqtsxddb_DeregisterDatabase(SubagentService *svc, int zero, void *handle) {
  if (svc) svc->driver->deregister_database(svc, zero, handle);
}

int sqtsxwai_Wait(SubagentService *svc, int milliseconds) {
  // Without a service this returns immediately instead of sleeping, so a loop cannot rely on it
  // for pacing.
  return svc ? svc->driver->wait(svc, milliseconds) : 0;
}

int sqtsxdsc_GetDescriptor(SubagentService *svc) {
  return svc ? svc->driver->descriptor(svc) : -1;
}

int sqtsxtmo_NextTimeout(SubagentService *svc) {
  // The one operation tested for null: a driver table may leave timeout out, but has to fill the
  // other slots forwarded here.
  return svc && svc->driver->timeout ? svc->driver->timeout(svc) : -1;
}

int sqtsxcnt_GetCounter(SubagentService *svc, uint32_t *value) {
  *value = 0;
  return svc ? svc->driver->counter(svc, value) : 0;
}

void sqtsxtrp_SendTrap(SubagentService *svc, int trap_slot, const char *enterprise_oid,
                       int specific, int varbind_count, void *varbinds) {
  if (svc) svc->driver->trap(svc, trap_slot, enterprise_oid, specific, varbind_count, varbinds);
}


