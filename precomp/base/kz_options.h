/*
** The option processor: 39 options filled from their defaults, the system
** configuration file, the command line, a user configuration file named by
** CONFIG= and the command line again; name=value arguments with unique-prefix
** names, keyword values, lists in parentheses and "?" help; the option table
** and option help; and the queries of every other component.
*/
#ifndef KZ_OPTIONS_H
#define KZ_OPTIONS_H

#include <cstdint>
#include <string>

#include "kz_memory.h"
#include "kz_messages.h"
#include "kz_stream.h"

/* Value kinds. */
enum OptionKind : int32_t {
  OPT_INTEGER = 1,
  OPT_TEXT = 2,
  OPT_TEXT_LIST = 3,
  OPT_INTEGER_LIST = 4,
  OPT_YESNO = 5
};

/* Descriptor types. */
enum { OPT_DESC_INTEGER = 1, OPT_DESC_TEXT = 2, OPT_DESC_YESNO = 5 };

/* Value sets: a list of allowed values, a range {minimum, maximum}, free. */
enum { OPT_SET_LIST = 1, OPT_SET_RANGE = 2, OPT_SET_FREE = 3 };

/* Sources of a value. */
enum {
  OPT_SRC_DEFAULT = 0,
  OPT_SRC_CONFIG = 1,   /* a configuration file */
  OPT_SRC_COMMAND = 2,  /* the command line, first pass */
  OPT_SRC_COMMAND2 = 3, /* the command line, second pass (recorded as 2) */
  OPT_SRC_INLINE = 4,   /* an EXEC ZULMAR OPTION statement */
  OPT_SRC_KEEP = 5      /* the driver's reconciliation: the source stays */
};

/* Status codes; each is also the number of its KGO message. */
enum {
  OPT_OK = 0,
  OPT_CONFIG_SEEN = 1,
  OPT_CONFIG_IN_FILE = 35,
  OPT_NO_VALUE = 40,
  OPT_UNKNOWN = 41,
  OPT_LIST_SYNTAX = 43,
  OPT_BAD_VALUE = 44,
  OPT_AMBIGUOUS = 45,
  OPT_CONFIG_OPEN = 46,
  OPT_NOT_INLINE = 47,
  OPT_NO_SYSCONFIG = 66,
  OPT_NO_TABLE = 129,
  OPT_NO_MEMORY = 132,
  OPT_BAD_TEXT = 133,
  OPT_EMPTY = 134,
  OPT_HELP = 135,
  OPT_BAD_KIND = 138
};
#define OPT_FATAL_CLASS 0x80

/* The option numbers other components ask for by name. */
enum {
  OPT_CODE = 2, OPT_COMP_CHARSET = 3, OPT_CPP_SUFFIX = 5, OPT_CHAR_MAP = 6,
  OPT_DEF_SQLCODE = 7, OPT_DEFINE = 8, OPT_ERRORS = 9, OPT_FIPS = 10, OPT_INAME = 12,
  OPT_INCLUDE = 13, OPT_LINES = 15, OPT_LNAME = 16, OPT_PAGE_WIDTH = 17, OPT_LTYPE = 18,
  OPT_MAXLITERAL = 19, OPT_MAXOPENCURSORS = 20, OPT_MODE = 21, OPT_NLS_CHAR = 22,
  OPT_NLS_LOCAL = 23, OPT_ONAME = 24, OPT_PARSE = 28, OPT_SQLCHECK = 31, OPT_SYS_INCLUDE = 32,
  OPT_USERID = 36, OPT_COUNT = 39
};

/* Keyword numbers: keyword k is KR2 message 1200 + k. */
enum {
  KW_ANSI = 0, KW_ANSI_C = 1, KW_CPP = 2, KW_H = 3, KW_FULL = 4, KW_ISO = 5, KW_KR_C = 6,
  KW_LIMITED = 7, KW_LONG = 8, KW_SINGLE_BYTE = 9, KW_VARCHAR2 = 10, KW_NO = 11, KW_NONE = 12,
  KW_ZULMAR = 13, KW_PARTIAL = 14, KW_SEMANTICS = 15, KW_SHORT = 16, KW_MULTI_BYTE = 17,
  KW_SQL92 = 18, KW_SQL89 = 19, KW_SYNTAX = 20, KW_CHARZ = 21, KW_STRING = 22, KW_CHARF = 23,
  KW_YES = 24, KW_EMPTY = 25, KW_COUNT = 26
};

/* Static description of one option. */
struct OptionDescriptor {
  int32_t number;
  int32_t text_number;   /* name: KR2 1000 + this, help: KR2 1100 + this */
  int32_t desc_type;     /* OPT_DESC_ */
  int32_t inline_ok;     /* may be set by an OPTION statement */
  int32_t hidden;        /* full name required; left out of table, help, ambiguity */
  int32_t value_kind;    /* OptionKind */
  int32_t default_count;
  const int32_t *defaults;  /* keyword numbers for text kinds, numbers otherwise */
  int32_t value_set;     /* OPT_SET_ */
  int32_t allowed_count;
  const int32_t *allowed;   /* keyword numbers for text descriptors, numbers otherwise */
};

/* The precompiler's 39 options, and its positional options {12, 24}. */
extern const OptionDescriptor kz_option_table[OPT_COUNT];
extern const int32_t kz_positional_options[2];

/* Run-time value of one option. */
struct OptionValue {
  int32_t number;
  int32_t value_kind;
  int32_t source;
  int32_t count;         /* values held (1 for single-valued options) */
  int32_t cursor;        /* iteration cursor of option_next_value */
  int32_t capacity;      /* room in the arrays below */
  int32_t *numbers;      /* kinds 1, 4, 5 */
  char **texts;          /* kinds 2, 3 */
  int32_t *keywords;     /* kinds 2, 3: keyword number per text, 0 for a free text */
};

/* National-language handles, facility KR2 and the option text index. */
struct MessageContext {
  const LxCharset *cs;
  const LxEnv *env;
  KzFacility *kr2;
  const int32_t *text_index;  /* {1000, 39, 1100, 39, 1200, 26} */
  int32_t reserved;
};

extern const int32_t kz_option_text_index[6];

typedef void (*PrintCallback)(const char *text);

struct OptionSet {
  OptionValue *values = nullptr;
  const MemoryCallbacks *mem = nullptr;
  MessageContext *msg = nullptr;
  KzFacility kgo;
  const OptionDescriptor *table = nullptr;
  int32_t count = 0;
  PrintCallback print = nullptr;
  const int32_t *positional = nullptr;
  int32_t positional_count = 0;
  int32_t positional_cursor = 0;
  int32_t status = 0;
  int32_t status_option = -1;
  std::string status_text;
  std::string sysconfig_name;  /* shown at the start of the load */
};

/*
** Loads the options: defaults, the system configuration file (config, a file
** stream or a name-only stream when there is none), argv[1] onwards, a CONFIG
** file and argv again. Returns 0 when the final status is 0, 1 for any other
** status, -1 after a fatal status or after help output; the status code and
** text stay in the set.
*/
int options_load(OptionSet *set, int argc, char **argv, const MemoryCallbacks *mem,
                 MessageContext *msg, PrintCallback print, const OptionDescriptor *table,
                 int32_t count, const int32_t *positional, int32_t positional_count,
                 CharStream *config);

/* Fills every option with its default. Returns the status. */
int options_defaults(OptionSet *set);

/*
** Applies one argument name=value from source; a CONFIG file name goes to
** config_name. Callers look at the status left in the set. Returns 0 after
** success, 1 after CONFIG or a recorded error, another value after a fatal
** status or help output.
*/
int option_parse_arg(OptionSet *set, const char *arg, int source, std::string *config_name);

/* Option number of a name or unique prefix; -1 with status 41 or 45. */
int option_find(OptionSet *set, const char *name);

/* The value record of option n; NULL with status 41 when n is out of range. */
const OptionValue *option_value(OptionSet *set, int n);

/* Typed reads of a single-valued option: its text ("" for none), its number. */
const char *option_text(OptionSet *set, int n);
int32_t option_number(OptionSet *set, int n);

/* Whether option n has value v (number, keyword number, or any list element);
** another value kind sets status 44 and answers false. */
bool option_is(OptionSet *set, int n, int32_t v);

/*
** The next value of list option n: its text (text lists) or number (integer
** lists). Returns 1 with the value, or 0 after the last one, restarting the
** iteration. option_rewind restarts it.
*/
int option_next_value(OptionSet *set, int n, const char **text, int32_t *number);
void option_rewind(OptionSet *set, int n);

/*
** Validates and stores one value of option n: text kinds match text against
** the allowed keywords; integer kinds take number when it is not 0, else
** convert text. Returns the status left (0 when stored).
*/
int option_set(OptionSet *set, int n, const char *text, int32_t number, int source);

/* Prints the option table, the help of option n, the help of every option. */
void options_print_table(OptionSet *set);
void option_print_help(OptionSet *set, int n);
void options_print_all_help(OptionSet *set);

/* Text shown for a value of option n: the password of the user option is
** replaced, so it is never printed. */
std::string option_shown_value(const OptionSet *set, int n, const char *text);

/* Releases the values (texts and arrays) and closes facility KGO. */
void options_release(OptionSet *set);

#endif /* KZ_OPTIONS_H */
