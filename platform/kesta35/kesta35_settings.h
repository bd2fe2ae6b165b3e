/*
** kesta35 settings and number formatting.
**
** Settings are named values of the product: ZULMAR_HOME (the home directory)
** and KAZ22 (the precompiler's directory). Each is taken from the environment
** variable of its name; KAZ22 defaults to $ZULMAR_HOME/kaz22.
*/
#ifndef KESTA35_SETTINGS_H
#define KESTA35_SETTINGS_H

#include <stddef.h>

/* Results of ksgetsetting. */
#define KSS_OK      0
#define KSS_UNSET   1  /* no value and no default */
#define KSS_TOOLONG 2  /* the value does not fit into cap bytes */

/*
** Writes the value of setting name into buf (cap bytes, NUL-terminated); a
** directory value loses its trailing '/'. Returns a KSS_ code.
*/
int ksgetsetting(const char *name, char *buf, size_t cap);

/*
** Writes value in decimal into buf (cap bytes), right-aligned in width
** characters filled on the left with pad ('0' puts the fill after a minus
** sign). Returns the length, or 0 when it does not fit (buf then holds "").
*/
size_t ksfmtnum(char *buf, size_t cap, long value, int width, char pad);

#endif /* KESTA35_SETTINGS_H */
