/*
** The precompiler driver: the steps of one precompile run up to the passes,
** the phases later components plug into it, and the driver's file helpers.
*/
#ifndef KZ_DRIVER_H
#define KZ_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kz_run_context.h"

/*
** The steps that later components plug into the run. Each entry may be NULL,
** in which case the step does nothing. They are called in this order:
**   register_checker  first of all, before the national-language start-up;
**   semantic_start    after the logon data area is made: logon and the
**                     semantic checker's start; non-zero fails the run;
**   semantic_end      when the run's holdings are released: the checker's
**                     context (the session itself the driver ends);
**   fips_init         after the tree heap is started;
**   fips_set_level    during the option reconciliation, level 1 or 2;
**   compile           with the input file open: pass 1, pass 2, code
**                     generation and the FIPS report; returns non-zero when
**                     the run failed (its diagnostics are reported already).
** After the listing the driver ends the database session on the logon data
** area itself when a check level that logs on was asked for.
*/
struct DriverPhases {
  void (*register_checker)(DriverContext *ctx);
  int (*semantic_start)(DriverContext *ctx);
  void (*semantic_end)(DriverContext *ctx);
  void (*fips_init)(DriverContext *ctx);
  void (*fips_set_level)(DriverContext *ctx, int level, unsigned line);
  int (*compile)(DriverContext *ctx, FILE *input);
};

extern const DriverPhases kz_driver_phases;

/* The run of kazc: returns its exit status. */
int kazc_main(int argc, char **argv);

/*
** Where kazc finds its message catalogues and its system include directory
** when no home gives them: the installation it runs from (or the build tree's
** links into the source tree), PREFIX/share/zulmar. Sets ZULMAR_MESSAGES to
** its messages unless ZULMAR_MESSAGES is set or $ZULMAR_HOME/messages is a
** directory, and KAZ22 to its kaz22 (whose c/include holds sqlca.h, zulca.h
** and sqlda.h) unless KAZ22 or ZULMAR_HOME is set. Call it first in main.
*/
void kazc_UseOwnPlaces();

/*
** Index of the last '.' in len characters, 0 when there is none (a '.' at
** index 0 counts as none). The _text form works on a text in character set cs.
*/
size_t find_last_dot(const uint32_t *chars, size_t len);
size_t find_last_dot_text(const LxCharset *cs, const char *name);

/* name without its extension (from its last '.', unless that is its first
** character). */
std::string strip_extension(const LxCharset *cs, const char *name);

/*
** Makes a new file "tmpXXXXXX.<ext>" in the current directory whose name no
** other file has (created empty, exclusively) and writes its name into buf.
** Returns 0, or -1 when no file could be made.
*/
int make_temp_file_name(const char *ext, char *buf, size_t cap);

/* Records the names of the temporary code and compilation-unit files. */
void record_temp_file_names(DriverContext *ctx, const char *code, const char *unit);

/* Removes both named files; a NULL name is skipped. */
void remove_temp_files(const char *a, const char *b);

/* Whether the word "varchar" is registered as a host type (always). */
bool varchar_keyword_enabled();

/* Opens facility KR2 into the driver's message context. Returns 1, or 0 after
** printing the NOERRFILE line. */
int message_context_open(DriverContext *ctx);

#endif /* KZ_DRIVER_H */
