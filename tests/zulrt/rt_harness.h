/*
 * rt_harness.h - statement blocks built by hand, the way a precompiled C
 * file fills them: a cud array with one entry per statement, a statement
 * descriptor filled field by field (the rest left as garbage, as a local
 * descriptor is) and the call into the run-time library.
 */
#ifndef RT_HARNESS_H
#define RT_HARNESS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef RT_NO_SQLCA_DEFINITION
#define SQLCA_STORAGE_CLASS
#define SQLCA_INIT
#endif
#include "sqlca.h"

#define RT_MAX_BINDS 8

struct sqlcxp {
  unsigned short fillen;
  char filnam[12];
};

struct sqlexd {
  unsigned long sqlvsn;
  unsigned long arrsiz;
  unsigned long iters;
  unsigned short offset;
  unsigned short selerr;
  unsigned short sqlety;
  unsigned short unused;
  const short *cud;
  unsigned char *sqlest;
  const char *stmt;
  unsigned char **sqphsv;
  unsigned long *sqphsl;
  short **sqpind;
  unsigned long *sqparm;
  unsigned int **sqparc;
  unsigned char *sqhstv[RT_MAX_BINDS];
  unsigned long sqhstl[RT_MAX_BINDS];
  short *sqindv[RT_MAX_BINDS];
  unsigned long sqharm[RT_MAX_BINDS];
  unsigned int *sqharc[RT_MAX_BINDS];
};

extern void sqlcxt(void **, const unsigned long *, struct sqlexd *, const struct sqlcxp *);
extern void sqlcx2t(void **, const unsigned long *, struct sqlexd *, const struct sqlcxp *);
extern void sqlbuft(void **, char *);
extern void sqlgs2t(void **, char *);
extern void sqlzult(void **, const unsigned long *, void *);

/* One bind: host address, element length, indicator, mode, external type. */
struct rt_bind {
  void *addr;
  unsigned long len;
  short *ind;
  int mode;
  int type;
};

/* A compilation unit: its static value, its cud array and file record. */
struct rt_unit {
  unsigned long sqlctx;
  short cud[4096];
  int next;
};

static const struct sqlcxp rt_file = {8, "rt_cases"};

static void rt_unit_init(struct rt_unit *u, unsigned long sqlctx, short flags) {
  u->sqlctx = sqlctx;
  u->cud[0] = 8;
  u->cud[1] = flags;
  u->next = 2;
}

/* Appends a statement entry; returns its offset. */
static int rt_entry(struct rt_unit *u, int number, int code, int line, int text_length, int nb,
                    const struct rt_bind *b) {
  int off = u->next, i, inputs = 0;
  short *e = u->cud + off;
  for (i = 0; i < nb; i++)
    if (b[i].mode & 1) inputs++;
  e[0] = off & 0x1fff;
  e[1] = off >> 13;
  e[2] = 0;
  e[3] = number;
  e[4] = text_length & 0x1fff;
  e[5] = text_length >> 13;
  e[6] = code;
  e[7] = line & 0x1fff;
  e[8] = line >> 13;
  e[9] = nb;
  e[10] = inputs;
  e[11] = 0;
  e[12] = 1;
  e[13] = 0;
  for (i = 0; i < nb; i++) {
    e[14 + 4 * i] = b[i].mode;
    e[15 + 4 * i] = b[i].type;
    e[16 + 4 * i] = 0;
    e[17 + 4 * i] = 0;
  }
  u->next += 14 + 4 * nb;
  return off;
}

/* Whether a statement code writes sqlstm.stmt. */
static int rt_code_has_text(int code, const char *text) {
  switch (code) {
    case 13: case 14: case 15: case 19: case 20: case 27: case 29: case 30: case 31: case 32:
      return 0;
    case 17: case 24:
      return text != NULL;
    default:
      return 1;
  }
}

/* Status targets of a block: sqlety and sqlest. */
static unsigned short rt_sqlety = 0;
static unsigned char *rt_sqlest = NULL;
static void **rt_context = NULL;

/* Fills a descriptor as a statement block does and calls the library.
 * *slot keeps the statement's cud offset between runs of the same block. */
static void rt_call(struct rt_unit *u, int *slot, int number, int code, int line, const char *text,
                    unsigned long iters, int nb, const struct rt_bind *b) {
  struct sqlexd sqlstm;
  int i;
  if (*slot == 0)
    *slot = rt_entry(u, number, code, line, rt_code_has_text(code, text) && text ? (int)strlen(text) : 0, nb, b);
  memset(&sqlstm, 0xa5, sizeof sqlstm); /* a local descriptor starts as garbage */
  sqlstm.sqlvsn = 8;
  sqlstm.arrsiz = RT_MAX_BINDS;
  if (rt_code_has_text(code, text)) sqlstm.stmt = text ? text : "";
  sqlstm.iters = iters;
  sqlstm.offset = (unsigned short)*slot;
  if (code == 4) sqlstm.selerr = 1;
  sqlstm.cud = u->cud;
  sqlstm.sqlest = rt_sqlest ? rt_sqlest : (unsigned char *)&sqlca;
  sqlstm.sqlety = rt_sqlety;
  for (i = 0; i < nb; i++) {
    if (b[i].type == 10) continue;
    sqlstm.sqhstv[i] = (unsigned char *)b[i].addr;
    sqlstm.sqhstl[i] = b[i].len;
    sqlstm.sqindv[i] = b[i].ind;
    sqlstm.sqharm[i] = 0;
  }
  if (nb > 0) {
    sqlstm.sqphsv = sqlstm.sqhstv;
    sqlstm.sqphsl = sqlstm.sqhstl;
    sqlstm.sqpind = sqlstm.sqindv;
    sqlstm.sqparm = sqlstm.sqharm;
    sqlstm.sqparc = sqlstm.sqharc;
  }
  if (code == 41 || code == 42)
    sqlcx2t(rt_context, &u->sqlctx, &sqlstm, &rt_file);
  else
    sqlcxt(rt_context, &u->sqlctx, &sqlstm, &rt_file);
}

#define RT_N(b) ((int)(sizeof(b) / sizeof((b)[0])))

/* One block of unit u at this place in the source. */
#define RT_EXEC(u, number, code, text, iters, b)                                \
  do {                                                                          \
    static int rt_slot_ = 0;                                                    \
    rt_call((u), &rt_slot_, (number), (code), __LINE__, (text), (iters), RT_N(b), (b)); \
  } while (0)
#define RT_EXEC0(u, number, code, text)                                          \
  do {                                                                          \
    static int rt_slot_ = 0;                                                    \
    rt_call((u), &rt_slot_, (number), (code), __LINE__, (text), 1, 0, NULL);     \
  } while (0)

/* Prints the outcome of the last statement. */
__attribute__((unused)) static void rt_report(const char *label) {
  printf("%s: sqlcode=%d rows=%d warn=%c\n", label, sqlca.sqlcode, sqlca.sqlerrd[2],
         sqlca.sqlwarn[0] == 'W' ? 'W' : '-');
}

/* Prints the message of the last statement, up to the first " (". */
__attribute__((unused)) static void rt_message(const char *label) {
  char m[71];
  char *cut;
  memcpy(m, sqlca.sqlerrm.sqlerrmc, sqlca.sqlerrm.sqlerrml);
  m[sqlca.sqlerrm.sqlerrml] = 0;
  cut = strstr(m, ":");
  if (cut) *cut = 0;
  printf("%s: %s\n", label, m);
}

#endif
