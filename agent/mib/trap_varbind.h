/*
** trap_varbind.h - one variable binding of an SNMP trap, as the agent hands
** traps to the sub-agent service (sqtsxtrp_SendTrap's varbind array).
*/
#ifndef TRAP_VARBIND_H
#define TRAP_VARBIND_H

#include <stdint.h>

/* Trap slots of the sub-agent layer's trap table. */
enum {
  SQTS_TRAP_DBSTATE = 1,     /* a monitored database changed state */
  SQTS_TRAP_EVENT = 2,       /* an event occurrence */
};

typedef struct TrapVarbind {
  const uint32_t *oid;       /* the object identifier's components */
  uint32_t oid_length;       /* number of components */
  int32_t cls;               /* value class (1 integer, ...) */
  int32_t tag;               /* BER tag (2 integer, 4 octet string, ...) */
  int32_t value;             /* the integer value, or the text length */
  const char *text;          /* the text, or NULL */
} TrapVarbind;

#endif
