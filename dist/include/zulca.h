/*
 * zulca.h - the extended communications area of the Zulmar run-time
 * library: the text of the statement that failed and the place in the
 * program it came from. Programs precompiled with SQLCA_CALL=YES pass it to
 * the library before each statement.
 *
 * The storage follows the rules of sqlca.h: ZULCA_STORAGE_CLASS in the one
 * defining unit, ZULCA_INIT for an initialised area, ZULCA_NONE for none.
 */
#ifndef ZUL_ZULCA_H
#define ZUL_ZULCA_H

struct zulca {
  char zulcaid[8];        /* "ZULCA   " */
  int zulabc;             /* size of the structure */
  unsigned char zulchf;   /* non-zero: keep the statement text */
  unsigned char zulrsv[3];
  struct {
    unsigned short zulstml;   /* length of the statement text */
    char zulstmc[70];         /* the statement text, cut to fit */
  } zulstm;
  struct {
    unsigned short zulfnml;   /* length of the file name */
    char zulfnmc[70];         /* the file of the statement */
  } zulfnm;
  unsigned long zullnr;   /* the line of the statement */
};

#ifndef ZULCA_NONE
#ifdef ZULCA_STORAGE_CLASS
ZULCA_STORAGE_CLASS struct zulca zulca
#ifdef ZULCA_INIT
  = {{'Z', 'U', 'L', 'C', 'A', ' ', ' ', ' '}, sizeof(struct zulca), 0, {0}, {0, {0}}, {0, {0}}, 0}
#endif
  ;
#else
extern struct zulca zulca;
#endif
#endif

#endif /* ZUL_ZULCA_H */
