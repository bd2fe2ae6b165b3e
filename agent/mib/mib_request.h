/*
** mib_request.h - one get or get-next on the agent's MIB by numeric object
** identifier, answered through the subtrees' handlers (mib_handlers.h).
**
** Both the zultolvex command and the master-agent driver ask their questions
** here, so that both walk the MIB in the same order and give the same values.
*/
#ifndef MIB_REQUEST_H
#define MIB_REQUEST_H

#include <stdint.h>

#include <vector>

#include "mib_tables.h"

struct SubagentService;

/* Result of a request. */
enum MibRequestResult : int {
  MIBREQ_OK = 0,
  MIBREQ_NOSUCH = 1,     /* no such object (get), or nothing after it (get-next) */
  MIBREQ_FAILED = 2,     /* a handler failed */
};

/* An answered object: its identifier and its value. */
struct MibAnswer {
  std::vector<uint32_t> oid;
  const MibColumnDef *def = nullptr;   /* the column: class and tag of the value */
  int64_t value = 0;                   /* integer value, or the byte count of bytes */
  std::vector<unsigned char> bytes;    /* text, address or OID components (4 bytes each) */
};

/*
** qtamrfnd_FindSubtree: the position in qtamib_Subtrees of the first subtree
** whose identifier is not less than oid over their common length, or -1 when
** oid lies past the last one.
*/
int qtamrfnd_FindSubtree(const std::vector<uint32_t> &oid);

/*
** qtamrget_Get: the object oid. Returns MIBREQ_OK with *answer filled (its
** oid the object's own identifier as the index list reads it from oid),
** MIBREQ_NOSUCH when oid names no served column of a subtree, MIBREQ_FAILED
** when the handler refuses (no such row included).
*/
int qtamrget_Get(SubagentService *svc, const std::vector<uint32_t> &oid, MibAnswer *answer);

/*
** qtamrnxt_GetNext: the first object after oid in the walk order. Starts at
** subtree position from (as qtamrfnd_FindSubtree gives it for oid); a request
** between two subtrees or past a subtree's last column goes on to the next
** subtree's first row. With one_subtree the search ends at that subtree's end.
** Returns MIBREQ_OK, MIBREQ_NOSUCH when nothing follows, MIBREQ_FAILED when a
** handler fails.
*/
int qtamrnxt_GetNext(SubagentService *svc, int from, const std::vector<uint32_t> &oid,
                     bool one_subtree, MibAnswer *answer);

#endif
