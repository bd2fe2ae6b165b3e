/*
** The configuration-parameter lookup behind sltbevWindows: a name is looked
** up in the "Zulmar" section of win.ini, then in the configuration file (the
** win.ini entry ZUL_CONFIG of that section, or "ZULMAR.INI" found along PATH,
** whose lines are "name = value").
*/
#ifndef SWMNGR_CONFIG_H
#define SWMNGR_CONFIG_H

#include <stddef.h>

/* Status of a lookup: code 0 on success; the other two fields are fixed. */
struct SwmConfigStatus {
  int code = 0;
  int zero = 0;
  int fixed = 9999;
};

/* Status codes. */
enum {
  SWM_CFG_NOTFOUND = 21000, /* not in win.ini or not in the file */
  SWM_CFG_TRUNCATED = 21001, /* the win.ini value does not fit its buffer */
  SWM_CFG_BADARG = 21100,
  SWM_CFG_TOOLONG = 21101
};

/*
** Looks name (name_length bytes) up. Flags bit 0: a value found is looked up
** again as a name (while shorter than 32 characters, at most 255 times), and
** the last value found is the answer. The answer, with its white space made
** blanks and leading and trailing white space dropped, goes to output
** (output_size bytes, not terminated). Returns its length (status 0); -1 when
** the name is not found; -2 on a bad argument or an answer that does not fit
** (the first output_size bytes are copied, status SWM_CFG_TOOLONG).
*/
int swm_ConfigLookup(SwmConfigStatus *status, const char *name, size_t name_length, char *output,
                     size_t output_size, int flags);

#endif /* SWMNGR_CONFIG_H */
