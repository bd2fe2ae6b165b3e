/*
** The precompiler driver: the run's contexts, the steps of one precompile run
** up to the passes, and the small helpers other components call back into.
*/
#ifndef KZ_DRIVER_H
#define KZ_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "glossa32_text.h"
#include "logon_area.h"
#include "kz_diag.h"
#include "kz_listing.h"
#include "kz_memory.h"
#include "kz_options.h"
#include "kz_tree.h"

/* Fixed names and texts of the driver. */
#define KZ_PRODUCT "kaz22"
#define KZ_BANNER_PRODUCT "Kaz*C/C++"
#define KZ_VERSION 0x02202000u
#define KZ_SYSCONFIG "/kaz22/kmscfg.cfg"
#define KZ_INPUT_EXT ".pc"
#define KZ_LISTING_EXT ".lis"

/* Exit statuses. */
enum { KZ_EXIT_OK = 0, KZ_EXIT_ABORT = 1, KZ_EXIT_FIPS = 2, KZ_EXIT_FAILED = 3 };

/* The driver's record; the host context handed to code generation and
** semantic checking. */
struct DriverContext {
  void *semantic = nullptr;         /* semantic-checking context */
  const LxCharset *cs = nullptr;
  const LxEnv *env = nullptr;
  DiagnosticsCollector *diag = nullptr;
  TreeHeap *heap = nullptr;
  OptionSet *options = nullptr;
  ZulHda *logon_area = nullptr;     /* the database client's logon data area */
  void *logon_block = nullptr;      /* the 256-byte block it lives in */
  void *fips = nullptr;             /* FIPS flagger context */
  std::string temp_code;            /* temporary "cod" file */
  std::string temp_unit;            /* temporary "cud" file */
  void *current_statement = nullptr;
  /* owned by the driver for the run */
  MemoryCallbacks memory{};
  MemoryPool pool{};                /* every block of memory, freed when the run ends */
  MessageContext msg{};
  KzFacility kr2;
  std::string input_name;
  int fips_level = 0;               /* level asked for by the options (0, 1, 2) */
};

/*
** The steps that later components plug into the run. Each entry may be NULL,
** in which case the step does nothing. They are called in this order:
**   register_checker  first of all, before the national-language start-up;
**   semantic_start    after the logon data area is made: logon and the
**                     semantic checker's start; non-zero fails the run;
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
  void (*fips_init)(DriverContext *ctx);
  void (*fips_set_level)(DriverContext *ctx, int level, unsigned line);
  int (*compile)(DriverContext *ctx, FILE *input);
};

extern const DriverPhases kz_driver_phases;

/* The run of kazc: returns its exit status. */
int kazc_main(int argc, char **argv);

/* Writes text to standard output unchanged. */
void console_print(const char *text);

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
