/*
** The record of one precompile run that every pass shares: character set,
** diagnostics, tree heap, options, memory and messages, with the run's fixed
** names and exit statuses. The driver fills it; the passes and code
** generation take it.
*/
#ifndef KZ_RUN_CONTEXT_H
#define KZ_RUN_CONTEXT_H

#include <cstddef>
#include <cstdint>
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
#define KZ_SYSCONFIG "/kaz22/kmscfg.cfg"
#define KZ_INPUT_EXT ".pc"
#define KZ_LISTING_EXT ".lis"

/* Exit statuses. */
enum { KZ_EXIT_OK = 0, KZ_EXIT_ABORT = 1, KZ_EXIT_FIPS = 2, KZ_EXIT_FAILED = 3 };

struct FipsFlagger;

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
  FipsFlagger *fips = nullptr;      /* FIPS flagger of the run, null when none was started */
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

/* Writes text to standard output unchanged. */
void console_print(const char *text);

#endif /* KZ_RUN_CONTEXT_H */
