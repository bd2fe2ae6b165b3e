/*
** The agent's own addresses, as GetAgentInfo reports them.
*/
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_startup.h"
#include "agent_context.h"
#include "rpc_records.h"
#include "monitored_db.h"
#include "subagent_service.h"
#include "wlnt.h"

/* Copies len bytes of text into a new NUL-terminated block; NULL for no text. */
static char *dup_text(const char *text, size_t len) {
  // A null text gives null, so an absent optional value stays absent in the record.
  if (!text) return nullptr;
  // The length is passed in, so the source needs no terminator of its own. The block belongs to
  // the record, and qtaxadr_FreeAddresses releases it.
  char *p = static_cast<char *>(sqtamem_Alloc(len + 1));
  if (!p) return nullptr;
  std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

/* The value of a parameter as a new text, or NULL when absent. */
static char *param_text(AgentContext *ctx, const char *key) {
  const char *v = nullptr;
  int len = sqtsxgps_GetParamString(ctx->subagent, key, 0, &v);
  // An absent key (0) and an unreadable parameter file (SQTSX_NOPARAMS, negative) both give NULL.
  return len > 0 ? dup_text(v, static_cast<size_t>(len)) : nullptr;
}

int qtaxadr_LoadAddresses(AgentContext *ctx) {
  // Zeroed, so qtaxadr_FreeAddresses can take the record at whatever stage the loading stops.
  auto *rec = static_cast<AddressRecord *>(std::calloc(1, sizeof(AddressRecord)));
  if (!rec) return -1;
  /* Per monitored database, in database order: its snmp.sid. value, service and home. */
  if (ctx->database_count > 0) {
    rec->databases = static_cast<AddressDatabase *>(
        std::calloc(ctx->database_count, sizeof(AddressDatabase)));
    if (!rec->databases) {
      qtaxadr_FreeAddresses(rec);
      return -1;
    }
    // Set only once the array exists, because qtaxadr_FreeAddresses walks this many entries.
    rec->database_count = ctx->database_count;
    for (uint32_t i = 0; i < ctx->database_count; i++) {
      const DatabaseEntry *db = &ctx->databases[i];
      const char *name = db->service->name;
      AddressDatabase *a = &rec->databases[i];
      a->sid_service = param_text(ctx, (std::string("snmp.sid.") + name).c_str());
      a->service = dup_text(name, std::strlen(name));
      a->home = db->home ? dup_text(db->home, std::strlen(db->home)) : nullptr;
    }
  }
  rec->address = param_text(ctx, "tolvex.address");
  rec->spawn_address = param_text(ctx, "tolvex.spawnaddress");
  char home[4096];
  if (kshome(home, sizeof home) != 0) {
    qtaxadr_FreeAddresses(rec);
    return -1;
  }
  // With home /opt/x the program part becomes /opt/x/bin/tolvexf.
  std::string beq = std::string("(description=(address=(protocol=beq)(prog=") + home +
                    "/bin/tolvexf)(detach=no)(args='auxiliary')))";
  rec->bequeath = dup_text(beq.c_str(), beq.size());
  // A missing host name does not fail the load; the record keeps an empty one.
  if (snlgfqh(rec->host, sizeof rec->host) != 0) rec->host[0] = '\0';
  // Stored last, so a failed load leaves ctx->addresses as it was and the context never points to
  // a freed record.
  ctx->addresses = rec;
  return 0;
}

void qtaxadr_FreeAddresses(AddressRecord *rec) {
  if (!rec) return;
  // The texts go first, since they are reached through the array freed after them.
  for (uint32_t i = 0; i < rec->database_count; i++) {
    std::free(rec->databases[i].sid_service);
    std::free(rec->databases[i].service);
    std::free(rec->databases[i].home);
  }
  std::free(rec->databases);
  std::free(rec->address);
  std::free(rec->spawn_address);
  std::free(rec->bequeath);
  std::free(rec);
}
