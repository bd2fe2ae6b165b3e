/*
 * sqlda.h - the descriptor area of dynamic SQL.
 *
 * A descriptor area describes the select list or the bind variables of a
 * prepared statement, one slot per item, and carries the program's buffers
 * for them:
 *
 *   EXEC SQL DESCRIBE SELECT LIST FOR s INTO da;     fills F, S, C, T, L, P, A, U
 *   EXEC SQL DESCRIBE BIND VARIABLES FOR s INTO da;  fills F, S, C (T 1, L 0)
 *   EXEC SQL OPEN c USING DESCRIPTOR da;             reads F, V, L, T, I (inputs)
 *   EXEC SQL EXECUTE s USING DESCRIPTOR da;          the same
 *   EXEC SQL FETCH c USING DESCRIPTOR da;            writes V and I of F slots
 *
 * DESCRIBE sets F to the number of items, or to minus that number when the
 * area has fewer slots (N); it then fills the first N. T gives the
 * database's type (1 character, 2 number, 12 date, 96 fixed character, 23
 * bytes, 24 long bytes, 11 row identity), L its length in characters (for a
 * number its display width), P and A precision and scale (0 when the
 * database gives none), U 1 when the item may be NULL. S[i] receives the
 * item's name (up to M[i] bytes, not terminated), C[i] its length.
 *
 * Before OPEN, EXECUTE or FETCH the program sets, per slot, T to the
 * external type it passes (1 VARCHAR2, 3 INTEGER, 4 FLOAT, 5 STRING (NUL
 * terminated), 9 VARCHAR, 96 CHAR, 97 CHARZ, 23 RAW), L to the buffer's
 * size in bytes, V to the buffer and I to an indicator (or NULL): as input,
 * an indicator below 0 passes NULL; after a fetch it is -1 for NULL, 0, or
 * the full length of a value that was cut.
 *
 * sqlald allocates an area of max_items slots, each with a name buffer of
 * max_name bytes (0 for none); the third argument is kept for the usual
 * argument list and must be 0. sqlclu frees the area and its name buffers,
 * never the program's V and I buffers. Both are in libzulrt.
 */
#ifndef ZUL_SQLDA_H
#define ZUL_SQLDA_H

#ifdef __cplusplus
extern "C" {
#endif

struct sqlda {
  int N;     /* slots of the area */
  char **V;  /* per slot: the program's value buffer */
  int *L;    /* per slot: its size in bytes (DESCRIBE: the item's length) */
  short *T;  /* per slot: external type (DESCRIBE: the database's type) */
  short **I; /* per slot: the indicator, or NULL */
  int F;     /* items found by DESCRIBE (negative: more than N) */
  char **S;  /* per slot: name buffer */
  short *M;  /* per slot: name buffer size */
  short *C;  /* per slot: name length */
  short *P;  /* per slot: precision */
  short *A;  /* per slot: scale */
  short *U;  /* per slot: 1 when the item may be NULL */
};

typedef struct sqlda SQLDA;

struct sqlda *sqlald(int max_items, int max_name, int reserved);
void sqlclu(struct sqlda *da);

#ifdef __cplusplus
}
#endif

#endif /* ZUL_SQLDA_H */
