/*
** The FIPS flagger: notes every place where the input uses something the
** FIPS SQL standard does not allow at the flagging level of the run, and
** prints a report of them after code generation. The grammar actions, the
** statement dispatcher, the statement handlers, the declaration code and
** the SQL text regeneration record deviations by check number and source
** line; the flagger keeps a line by the check's level and group. With no
** level set nothing is kept and nothing is printed.
*/
#ifndef KZ_FIPS_H
#define KZ_FIPS_H

#include <cstdint>

#include "glossa32_text.h"
#include "kz_memory.h"
#include "kz_run_context.h"
#include "kz_tree.h"

/* Results of the flagger's operations. */
enum FipsResult : int { FIPS_OK = 0, FIPS_UNKNOWN_CHECK = 1 };

/* Exit status of the process after an internal error of the report. */
enum { FIPS_INTERNAL_EXIT = 2 };

/*
** One row of the check table: the check number, the message of facility
** KCF that describes it, the level it belongs to and its group. Groups 1
** and 2 are deviations (syntax, run-time behaviour), kept at or above their
** level; group 3 are features of a higher level, kept while the flagging
** level is below theirs; group 4 are obsolete features, kept at or above
** their level.
*/
struct FipsCheck {
  int32_t check;
  int16_t message;
  int16_t level;
  int16_t group;
};

/* The table, sorted by check number, and its row count. */
enum { FIPS_CHECK_COUNT = 29 };
extern const FipsCheck fips_check_table[FIPS_CHECK_COUNT];
extern const int32_t fips_check_count;

/* A change of the flagging level and the source line from which it holds. */
struct FipsLevelChange {
  uint8_t level;
  uint32_t line;
};

/* The flagger of one run. Lines are 32-bit so that a source longer than
** 65535 lines is reported with its true line numbers. */
struct FipsFlagger {
  uint8_t level;                   /* 0 (not flagging) until a level is set */
  TreeHeap *owner;                 /* its callbacks own the arrays below */
  DriverContext *driver;
  const LxCharset *cs;
  const LxEnv *env;
  void (*print)(const char *text); /* writes one text of the report */
  ChunkedArray *level_changes;     /* FipsLevelChange records, in order */
  ChunkedArray *lines[FIPS_CHECK_COUNT]; /* uint32_t lines per table row, made on first use */
};

/*
** Zeroes f (level 0), stores the owner, the driver's record, the print
** callback and the national-language handles, and makes the empty list of
** level changes. Returns FIPS_OK.
*/
int fips_flagger_init(TreeHeap *owner, DriverContext *driver, FipsFlagger *f, void (*print)(const char *text),
                      const LxCharset *cs, const LxEnv *env);

/*
** When change's level differs from the current level, appends the change
** and makes its level current. Returns FIPS_OK.
*/
int fips_set_level(FipsFlagger *f, const FipsLevelChange *change);

/*
** Records check at line when the check's level and group ask for it at
** the current level. Returns FIPS_UNKNOWN_CHECK for a number outside the
** table, else FIPS_OK (whether or not the line was kept).
*/
int fips_record(FipsFlagger *f, int32_t check, uint32_t line);

/*
** Prints the report through the print callback when a level was ever set.
** A level outside those the report knows is an internal error: the line
** "FIPS Flagger check n" (n the failing point) goes to standard output and
** the process ends with FIPS_INTERNAL_EXIT.
*/
void fips_print_report(FipsFlagger *f);

/* Releases the arrays of f through its owner's callbacks. */
void fips_flagger_release(FipsFlagger *f);

/* The current flagging level of the run's flagger, 0 when it has none. */
int fips_level_of(const DriverContext *driver);

/* Records check at line on the run's flagger, when it has one. */
void fips_note(DriverContext *driver, int32_t check, uint32_t line);

#endif /* KZ_FIPS_H */
