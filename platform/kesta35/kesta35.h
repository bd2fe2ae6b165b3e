/*
** kesta35: core utilities shared by every program: the runtime context, the
** home directory, and date contexts.
*/
#ifndef KESTA35_H
#define KESTA35_H

#include <stddef.h>

#include "glossa32.h"

/* The runtime context of a process; mode is what its creator asked for. */
typedef struct KsRuntime {
  int mode;
  LxLanguage language;  /* the environment's language, read at creation */
} KsRuntime;

/*
** Creates the runtime context. Returns 0 and *out, or 1 when memory is short.
** Free it with ksrtfree.
*/
int ksrtcre(int mode, KsRuntime **out);
void ksrtfree(KsRuntime *rt);

/*
** Writes the product's home directory, the value of ZULMAR_HOME without a
** trailing '/', into buf. Returns 0, 1 when ZULMAR_HOME is unset or empty,
** 2 when it does not fit into cap bytes.
*/
int kshome(char *buf, size_t cap);

/* A date context: language and time zone that dates are shown in. */
typedef struct KsDateContext {
  LxLanguage language;
  char timezone[64];  /* TZ, or "" for the system's zone */
} KsDateContext;

/* Fills *dc for the given language. Returns 0; never fails. */
int ksdtcre(KsDateContext *dc, const LxLanguage *lang);

#endif /* KESTA35_H */
