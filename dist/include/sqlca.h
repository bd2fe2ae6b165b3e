/*
 * sqlca.h - the SQL communications area.
 *
 * Every executable embedded statement reports its outcome here: sqlcode
 * (0 success, 1403 or 100 no row, negative an error), the message in
 * sqlerrm, the row count in sqlerrd[2] and the warning flags in sqlwarn.
 *
 * Without SQLCA_STORAGE_CLASS a unit sees an extern declaration of the
 * program-wide area, which libzulrt provides. A unit may hold the area
 * itself instead: it defines SQLCA_STORAGE_CLASS as empty (or as static for
 * a private area) before including this file; SQLCA_INIT gives the
 * defining unit an initialised area.
 */
#ifndef ZUL_SQLCA_H
#define ZUL_SQLCA_H

struct sqlca {
  char sqlcaid[8];        /* "SQLCA   " */
  int sqlabc;             /* size of the structure */
  int sqlcode;            /* status of the last statement */
  struct {
    unsigned short sqlerrml;  /* length of the message */
    char sqlerrmc[70];        /* the message text */
  } sqlerrm;
  char sqlerrp[8];
  int sqlerrd[6];         /* [2]: rows processed */
  char sqlwarn[8];        /* [0] 'W' when any warning flag is set;
                             [1] 'W' a value was cut to fit its host variable;
                             [3] 'W' the INTO list named fewer host variables
                                 than the select list has columns (the rest
                                 were not fetched) */
  char sqlext[8];
};

#ifndef SQLCA_NONE
#ifdef SQLCA_STORAGE_CLASS
SQLCA_STORAGE_CLASS struct sqlca sqlca
#ifdef SQLCA_INIT
  = {{'S', 'Q', 'L', 'C', 'A', ' ', ' ', ' '}, sizeof(struct sqlca), 0, {0, {0}}, {0}, {0}, {0}, {0}}
#endif
  ;
#else
extern struct sqlca sqlca;
#endif
#endif

#endif /* ZUL_SQLCA_H */
