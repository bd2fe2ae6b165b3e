/*
** mib_tables.h - the static description of the agent's MIB.
**
** Twenty subtree descriptors (the applTable entry, six RDBMS-MIB entries and
** thirteen entries under the maker's private arc), their index and column
** definitions, one value-source table per served subtree saying where each
** column's value comes from and how long a fetched value may be reused, the
** place of each subtree in the value cache, and the two traps. Everything
** here is constant data; mib_handlers.h answers requests through it and
** mib_cache.h is shaped by it.
*/
#ifndef MIB_TABLES_H
#define MIB_TABLES_H

#include <stddef.h>
#include <stdint.h>

struct SubagentService;

/* The maker's enterprise number: the private arc P is 1.3.6.1.4.1.<this>. */
#define QTAMIB_ENTERPRISE 62017u
/* The same private arc as an OID text. */
#define QTAMIB_ENTERPRISE_OID "1.3.6.1.4.1.62017"

/* Value classes of column definitions. */
enum MibClass : int32_t {
  MIB_CLASS_INTEGER = 1,
  MIB_CLASS_UNSIGNED = 2,
  MIB_CLASS_IPADDRESS = 3,
  MIB_CLASS_OCTETS = 4,
  MIB_CLASS_TEXT = 5,
  MIB_CLASS_OID = 6,
};

/* ASN.1 tags. */
enum MibTag : int32_t {
  MIB_TAG_INTEGER = 2,
  MIB_TAG_OCTETS = 4,
  MIB_TAG_OID = 6,
  MIB_TAG_COUNTER = 65,
  MIB_TAG_GAUGE = 66,
};

/* A column or index component. All zero apart from number: not served. */
typedef struct MibColumnDef {
  uint32_t number;
  int32_t cls;
  int32_t tag;
  int32_t minimum;
  uint32_t maximum;
  uint32_t flags;
} MibColumnDef;

/* One node of an index list or a varbind list. */
typedef struct MibVarbind {
  struct MibVarbind *next;
  const MibColumnDef *def;   /* none after a failure */
  int64_t value;             /* integer value; text length; on input the buffer capacity; status after a failure */
  unsigned char *buffer;     /* text bytes, or object identifier components */
} MibVarbind;

/* Varbind statuses after a failure. */
enum MibStatus : int32_t {
  MIB_STATUS_TOOBIG = 1,
  MIB_STATUS_NOSUCHNAME = 2,
  MIB_STATUS_GENERR = 5,
};

/* Handler results. */
enum MibResult : int {
  MIB_OK = 0,
  MIB_TOOBIG = 1,
  MIB_NOSUCH = 2,
  MIB_NOTSERVED = 5,
};

struct MibSubtreeOps;
typedef int (*MibGetFn)(struct SubagentService *svc, const struct MibSubtreeOps *ops,
                        MibVarbind *index, MibVarbind *varbinds);
typedef int (*MibGetNextFn)(struct SubagentService *svc, const struct MibSubtreeOps *ops,
                            MibVarbind *index, MibVarbind *out_index, MibVarbind *varbinds);

/* A subtree's operations record: slots 3 and 4 are get and get-next. */
typedef struct MibSubtreeOps {
  void *slot1;
  void *slot2;
  MibGetFn get;
  MibGetNextFn getnext;
  void *slot5;
  void *slot6;
  void *slot7;
  void *slot8;
} MibSubtreeOps;

/* A subtree descriptor. */
typedef struct MibSubtree {
  uint32_t word0;
  const MibSubtreeOps *ops;
  uint32_t word1;
  uint32_t oid_length;
  const uint32_t *oid;
  uint32_t index_count;
  const MibColumnDef *index_defs;
  uint32_t highest_column;
  const MibColumnDef *columns;  /* highest_column + 1 entries; entry 0 all zero */
  uint32_t word2;
} MibSubtree;

/* Value forms: how a getter's text goes into a varbind. */
enum MibForm : uint32_t { MIB_FORM_NONE = 0, MIB_FORM_TEXT = 1, MIB_FORM_INTEGER = 2, MIB_FORM_OID = 3 };

/* Value kinds. */
enum MibKind : uint32_t {
  MIB_KIND_NONE = 0,
  MIB_KIND_CONSTANT = 1,   /* constant, index or fixed value */
  MIB_KIND_PARAM = 2,      /* parameter-file value of argument + service name */
  MIB_KIND_COUNTER = 3,    /* the sub-agent's up-time counter */
  MIB_KIND_COMPUTED = 4,   /* a query or the database's state */
  MIB_KIND_SERVICE = 5,    /* the service name */
  MIB_KIND_VERSION = 6,    /* the server version */
};

/* Getter roles. */
enum MibGetter : uint32_t {
  MIB_GET_NONE = 0,
  MIB_GET_ROW_INDEX,
  MIB_GET_CACHED,          /* constant or cached text */
  MIB_GET_PRIVATE_ARC,
  MIB_GET_SCALAR,
  MIB_GET_OPER_STATUS,
  MIB_GET_START_TIME,
  MIB_GET_REL_STATE,
  MIB_GET_ROW_NUMBER,
  MIB_GET_NUMBERED_CELL,
  MIB_GET_FILE_CELL,
  MIB_GET_PARAM_CELL,
  MIB_GET_REPL_CELL,
  MIB_GET_THIRD_INDEX,
  MIB_GET_DEFERRED_CELL,
  MIB_GET_COUNT,
};

/* One row of a value-source table, indexed by column number (row 0 first). */
typedef struct MibColumnSpec {
  uint32_t column;
  uint32_t form;
  uint32_t kind;
  uint32_t max_age;        /* hundredths of a second */
  const char *arg;
  const char *arg2;
  uint32_t getter;
} MibColumnSpec;

/* Maximum ages in hundredths of a second. */
enum : uint32_t { MIB_AGE_FAST = 3000, MIB_AGE_SLOW = 30000 };

/* Request-handler families. */
enum MibFamily : uint32_t {
  MIB_FAMILY_PERDB = 0,
  MIB_FAMILY_RELATION,
  MIB_FAMILY_PARAM,
  MIB_FAMILY_NUMBERED,
  MIB_FAMILY_FILE,
  MIB_FAMILY_REPLICATION,
  MIB_FAMILY_DEFERRED,
  MIB_FAMILY_EVENT,
};

/* Where a served subtree lives in the value cache. */
enum MibCachePlace : uint32_t { MIB_CACHE_NONE = 0, MIB_CACHE_GROUP, MIB_CACHE_TABLE };

enum {
  MIB_SUBTREES = 20,
  MIB_GROUPS = 11,
  MIB_TABLES = 8,
  MIB_TRAP_SLOTS = 30,
};

/* Everything the handlers need about one subtree (number counts from 1). */
typedef struct MibServed {
  uint32_t number;
  const MibSubtree *subtree;
  const MibColumnSpec *specs;    /* NULL for the event table */
  uint32_t spec_rows;
  uint32_t family;
  uint32_t place;
  uint32_t place_index;          /* group or table, from 0 */
  uint32_t query_table;          /* table whose query and cell the rows come from */
} MibServed;

/* The zero-terminated list of the twenty descriptors, in walk order. */
extern const MibSubtree *const qtamib_Subtrees[MIB_SUBTREES + 1];

/* The twenty served-subtree records, in the same order. */
extern const MibServed qtamib_Served[MIB_SUBTREES];

/* The served record whose subtree has ops as its operations record, or NULL. */
const MibServed *qtamibfs_FindServed(const MibSubtreeOps *ops);

/* A trap's varbind template. */
typedef struct MibTrapTemplate {
  const uint32_t *oid;
  uint32_t oid_length;
  int32_t cls;
  int32_t tag;
  int32_t value;
  const char *text;
} MibTrapTemplate;

/* A trap: its slot, enterprise OID (zero-terminated), specific number, varbinds. */
typedef struct MibTrapDef {
  uint32_t slot;
  const uint32_t *enterprise;
  uint32_t enterprise_length;
  int32_t specific;
  uint32_t varbind_count;
  const MibTrapTemplate *varbinds;
} MibTrapDef;

extern const MibTrapDef qtamib_StateTrap;
extern const MibTrapDef qtamib_EventTrap;

/* The enterprise OID in dotted form ("1.3.6.1.2.1.39.2"); buf of size bytes. */
void qtamibeo_EnterpriseText(const MibTrapDef *trap, char *buf, size_t size);

#endif
