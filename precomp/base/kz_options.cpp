/*
** The option processor.
*/
#include "kz_options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

/* Longest line of a configuration file, name part and list part looked at. */
enum { CONFIG_LINE = 80, NAME_SPAN = 30, LIST_SPAN = 200, HELP_PIECE = 48 };

/* Columns of the option table. */
enum { TABLE_WIDTH = 80, VALUE_COLUMN = 15, HELP_COLUMN = 30 };

namespace {

// Texts of the processor itself. A status code is also the number of its message here, which
// set_status relies on; names, help and keywords of the options come through kr2 from a facility
// the caller supplies.
const char *kgo(OptionSet *set, int n) { return kz_msg(&set->kgo, n); }

const char *kr2(OptionSet *set, int n) { return kz_msg(set->msg->kr2, n); }

const LxCharset *charset(const OptionSet *set) {
  return set->msg && set->msg->cs ? set->msg->cs : lxcsfind("US7ASCII");
}

// No range check: n must lie in 0..count-1. Callers that take n from outside test it first.
const OptionDescriptor &desc(const OptionSet *set, int n) { return set->table[n]; }

const char *option_name(OptionSet *set, int n) {
  return kr2(set, set->msg->text_index[0] + desc(set, n).text_number);
}

const char *option_help(OptionSet *set, int n) {
  return kr2(set, set->msg->text_index[2] + desc(set, n).text_number);
}

// k is the keyword number as the table stores it, not its position among the allowed values of an
// option.
const char *keyword_text(OptionSet *set, int32_t k) {
  return kr2(set, set->msg->text_index[4] + k);
}

/* Records a status with its KGO text and, when given, an appended text. */
int set_status(OptionSet *set, int code, int option, const std::string &appended = "") {
  set->status = code;
  set->status_option = option;
  set->status_text = kgo(set, code);
  set->status_text += appended;
  return code;
}

bool fatal(int status) { return (status & OPT_FATAL_CLASS) != 0; }

/* Makes room for one more value of v. */
bool reserve(OptionSet *set, OptionValue *v) {
  if (v->count < v->capacity) return true;
  int32_t cap = v->capacity ? v->capacity * 2 : 4;
  const MemoryCallbacks *mem = set->mem;
  bool texts = v->value_kind == OPT_TEXT || v->value_kind == OPT_TEXT_LIST;
  if (texts) {
    // Both new arrays are made before an old one is released, so when memory is short v keeps its
    // values and its capacity. Capacities go 4, 8, 16 and so on.
    auto *t = static_cast<char **>(kz_alloc(mem, cap * sizeof(char *)));
    auto *k = static_cast<int32_t *>(kz_alloc(mem, cap * sizeof(int32_t)));
    if (!t || !k) {
      kz_free(mem, t, 0);
      kz_free(mem, k, 0);
      return false;
    }
    if (v->count) {
      std::memcpy(t, v->texts, v->count * sizeof(char *));
      std::memcpy(k, v->keywords, v->count * sizeof(int32_t));
    }
    // Only the old pointer array goes; the strings themselves now belong to the new one.
    kz_free(mem, v->texts, v->capacity * sizeof(char *));
    kz_free(mem, v->keywords, v->capacity * sizeof(int32_t));
    v->texts = t;
    v->keywords = k;
  } else {
    auto *num = static_cast<int32_t *>(kz_alloc(mem, cap * sizeof(int32_t)));
    if (!num) return false;
    if (v->count) std::memcpy(num, v->numbers, v->count * sizeof(int32_t));
    kz_free(mem, v->numbers, v->capacity * sizeof(int32_t));
    v->numbers = num;
  }
  v->capacity = cap;
  return true;
}

/* Drops every value of v (the arrays stay). */
void clear_values(OptionSet *set, OptionValue *v) {
  for (int32_t i = 0; v->texts && i < v->count; i++) {
    // The size matches the block kz_strdup made, text and NUL.
    kz_free(set->mem, v->texts[i], std::strlen(v->texts[i]) + 1);
    v->texts[i] = nullptr;
  }
  v->count = 0;
  v->cursor = 0;
}

/* Stores a number or a text of v: single kinds replace, list kinds append. */
bool store(OptionSet *set, OptionValue *v, const char *text, int32_t number, int32_t keyword) {
  bool list = v->value_kind == OPT_TEXT_LIST || v->value_kind == OPT_INTEGER_LIST;
  // The old value is freed before the new text is copied, so text must not point into v itself. If
  // memory then runs out, a single-valued option is left without a value.
  if (!list) clear_values(set, v);
  if (!reserve(set, v)) return false;
  if (v->value_kind == OPT_TEXT || v->value_kind == OPT_TEXT_LIST) {
    char *copy = kz_strdup(set->mem, text ? text : "");
    if (!copy) return false;
    v->texts[v->count] = copy;
    v->keywords[v->count] = keyword;
  } else {
    v->numbers[v->count] = number;
  }
  // Raised only once the slot is filled, so the values below count can be read and freed at any
  // time.
  v->count++;
  return true;
}

/* Whether name (of its own length, at least one character) begins word. */
bool prefix_of(const OptionSet *set, const char *name, size_t len, const char *word) {
  // An empty name would begin every word, so it is refused here.
  if (len == 0 || len > std::strlen(word)) return false;
  return lxtncasecmp(charset(set), name, word, len) == 0;
}

/* Position of c within the first span bytes of text, or npos. */
size_t find_within(const std::string &text, char c, size_t span) {
  // A character at or past span counts as absent. With a span of 30, an "=" at position 29 is
  // found and one at position 30 is not, and the argument is then taken as having no name.
  size_t at = text.find(c);
  return at != std::string::npos && at < span ? at : std::string::npos;
}

/* Whether text is a well-formed character string in the run's set. */
bool iterable(const OptionSet *set, const char *text) {
  const LxCharset *cs = charset(set);
  if (!cs->multibyte) return true;
  size_t len = std::strlen(text);
  for (size_t pos = 0; pos < len;) {
    int w = lxcbytes(cs, text + pos, len - pos);
    if (w == 0) return false;
    // In a multibyte set, a byte of 0x80 or more that stands alone as a character is refused, even
    // though lxcbytes gives it a width.
    if (w == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
    pos += static_cast<size_t>(w);
  }
  return true;
}

/* A value of option n for display, the password of the user option hidden. */
std::string shown(const OptionSet *set, int n, const std::string &text) {
  return option_shown_value(set, n, text.c_str());
}

/* Appends the value kinds' current values of option n to out for help. */
void append_values(OptionSet *set, int n, std::string *out) {
  const OptionValue &v = set->values[n];
  for (int32_t i = 0; i < v.count; i++) {
    if (i) *out += kgo(set, 1010);
    if (v.value_kind == OPT_TEXT_LIST) *out += shown(set, n, v.texts[i]);
    else *out += std::to_string(v.numbers[i]);
  }
}

/* Shown text of a text option's value: the keyword text when the stored text
** is empty, the "none" text when both are. */
std::string text_value(OptionSet *set, int n) {
  const OptionValue &v = set->values[n];
  std::string t = v.count ? v.texts[0] : "";
  if (t.empty() && v.count && v.keywords[0]) t = keyword_text(set, v.keywords[0]);
  if (t.empty()) t = kgo(set, 1007);
  return shown(set, n, t);
}

/* The help text of one option (the value "?"). */
std::string help_text(OptionSet *set, int n) {
  // Builds the text in a fixed order: name, type and current value by value kind, then the allowed
  // values, then the help message. The allowed values are a list, the two ends of a range, or the
  // "none" text for a free option.
  const OptionDescriptor &d = desc(set, n);
  const OptionValue &v = set->values[n];
  const char *name = option_name(set, n);
  std::string s = kgo(set, 1000);
  s += name;
  s += kgo(set, 1025);
  switch (v.value_kind) {
    case OPT_INTEGER:
      s += kgo(set, 1005);
      s += kgo(set, 1002);
      s += std::to_string(v.count ? v.numbers[0] : 0);
      break;
    case OPT_TEXT:
      s += kgo(set, 1004);
      s += kgo(set, 1002);
      s += text_value(set, n);
      break;
    case OPT_TEXT_LIST:
    case OPT_INTEGER_LIST:
      s += kgo(set, v.value_kind == OPT_TEXT_LIST ? 1004 : 1005);
      s += kgo(set, 1026);
      s += name;
      s += kgo(set, 1025);
      s += kgo(set, v.value_kind == OPT_TEXT_LIST ? 1012 : 1013);
      s += kgo(set, 1002);
      s += kgo(set, 1027);
      append_values(set, n, &s);
      s += kgo(set, 1028);
      break;
    case OPT_YESNO:
      s += kgo(set, 1006);
      s += kgo(set, 1002);
      s += kgo(set, v.count && v.numbers[0] ? 1016 : 1017);
      break;
    default:
      break;
  }
  s += kgo(set, 1014);
  s += kgo(set, 1003);
  if (d.value_set == OPT_SET_LIST) {
    if (d.desc_type == OPT_DESC_YESNO) {
      s += kgo(set, 1015);
    } else {
      for (int32_t i = 0; i < d.allowed_count; i++) {
        if (i) s += kgo(set, 1010);
        s += d.desc_type == OPT_DESC_TEXT ? keyword_text(set, d.allowed[i])
                                          : std::to_string(d.allowed[i]);
      }
    }
  } else if (d.value_set == OPT_SET_RANGE) {
    s += std::to_string(d.allowed[0]);
    s += kgo(set, 1009);
    s += std::to_string(d.allowed[1]);
  } else {
    s += kgo(set, 1007);
  }
  s += "\n";
  s += kgo(set, 1001);
  s += option_help(set, n);
  s += "\n";
  return s;
}

/* Puts text into line at column, after what is there (one blank apart). */
void place(std::string *line, size_t column, const std::string &text, char fill) {
  std::string cut = *line;
  while (!cut.empty() && cut.back() == fill) cut.pop_back();
  // If the text already there reaches the column, the new text moves right instead of overwriting
  // it. For column 15, a name of 14 characters leaves the value at 15, while one of 20 characters
  // pushes it to 21.
  if (cut.size() >= column && column > 0) {
    cut += fill;
    column = cut.size();
  }
  line->resize(column > line->size() ? column : line->size(), fill);
  // Everything from the column on is replaced, so the fields of a line must be placed from left to
  // right.
  line->replace(column, std::string::npos, text);
}

/* Splits a help text into pieces of at most 48 characters, each ending
** just after the last fill character that fits. */
std::vector<std::string> help_pieces(const std::string &help, char fill) {
  std::vector<std::string> pieces;
  std::string rest = help;
  while (!rest.empty()) {
    if (rest.size() < HELP_PIECE) {
      pieces.push_back(rest);
      break;
    }
    // Looks for the last fill character at positions 0 to 47. In a help text of 60 characters with
    // that one at 45, the first piece takes 46 characters and 14 remain; with none in reach, the
    // piece is cut at 48.
    size_t cut = rest.find_last_of(fill, HELP_PIECE - 1);
    cut = cut == std::string::npos ? size_t{HELP_PIECE} : cut + 1;
    pieces.push_back(rest.substr(0, cut));
    rest.erase(0, cut);
  }
  return pieces;
}

/* Reads the lines of a configuration file into args. A line longer than 80
** characters is cut and its rest read as the next line; an empty line ends
** the file. */
int read_config(OptionSet *set, CharStream *stream, std::vector<std::string> *args) {
  char buf[CONFIG_LINE + 1];
  bool continued = false;
  while (stream_read_line(stream, buf, sizeof buf)) {
    std::string line(buf);
    bool whole = !line.empty() && line.back() == '\n';
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    /* the newline that ends a line cut at exactly 80 characters is no empty line */
    if (line.empty() && whole && continued) {
      continued = false;
      continue;
    }
    continued = !whole;
    size_t a = line.find_first_not_of(" \t");
    size_t b = line.find_last_not_of(" \t");
    line = a == std::string::npos ? "" : line.substr(a, b - a + 1);
    // The line has been trimmed by now, so one of blanks alone ends the file too.
    if (line.empty()) break;
    // Lines read before this one stay in args, and options_load still applies them unless the
    // status is of the fatal class.
    if (!iterable(set, line.c_str())) return set_status(set, OPT_BAD_TEXT, -1);
    args->push_back(line);
  }
  return OPT_OK;
}

/* Applies the arguments with source; stops at a fatal status. */
void apply_all(OptionSet *set, const std::vector<std::string> &args, int source) {
  std::string config;
  for (const std::string &arg : args) {
    // The return value is not needed: a non-fatal refusal leaves its status in set and the next
    // argument is still tried. A later success does not clear that status. config only receives a
    // name that these passes do not follow.
    option_parse_arg(set, arg.c_str(), source, &config);
    if (fatal(set->status)) return;
  }
}

/* Whether text begins or ends with a blank (a space, tab or line end). */
bool blank_at_edge(const std::string &text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

/* Reads the value elements of a list: "(a,b)" or a single value (which
** ends at a ")" closing an inline OPTION statement). Returns false with
** status 43 on a syntax error, its text followed by the argument as shown
** and the reason: several values without parentheses, a list without its
** ")", an empty value, text before the "(" or after the ")", a
** parenthesis inside a value (lists do not nest), or a value that begins
** or ends with a blank (values are separated by the comma alone, so such a
** value would never name what was meant). */
bool list_elements(OptionSet *set, int n, const std::string &arg, const std::string &value,
                   std::vector<std::string> *out, bool *parenthesized) {
  auto refuse = [&](int reason) {
    set_status(set, OPT_LIST_SYNTAX, n, ": " + shown(set, n, arg) + kgo(set, reason));
    return false;
  };
  size_t open = find_within(value, '(', LIST_SPAN);
  *parenthesized = open != std::string::npos;
  if (!*parenthesized) {
    // A single value may end at the ")" of the statement around it, but a comma means several
    // values, which need parentheses.
    size_t end = value.find_first_of(",)");
    if (end != std::string::npos && value[end] == ',') return refuse(1032);
    out->push_back(value.substr(0, end));
    return true;
  }
  if (open != 0) return refuse(1035);
  size_t pos = open + 1;
  while (true) {
    // Traced for "(a,b)": the first round takes "a" from position 1 up to the comma at 2, the
    // second takes "b" from 3 up to the ")" at 4, which is the last character, so the list is
    // accepted. In "()" the end equals pos at once, which is the empty-value case.
    size_t end = value.find_first_of(",)", pos);
    if (end == std::string::npos) return refuse(1033);
    if (end == pos) return refuse(1034);
    std::string element = value.substr(pos, end - pos);
    if (element.find('(') != std::string::npos) return refuse(1037);
    if (blank_at_edge(element)) return refuse(1038);
    out->push_back(element);
    if (value[end] == ')') return end + 1 == value.size() ? true : refuse(1036);
    pos = end + 1;
  }
}

}  // namespace

std::string option_shown_value(const OptionSet *, int n, const char *text) {
  std::string s = text ? text : "";
  if (n != OPT_USERID) return s;
  size_t slash = s.find('/');
  if (slash == std::string::npos) return s;
  size_t at = s.rfind('@');
  if (at == std::string::npos || at < slash) at = s.size();
  return s.substr(0, slash + 1) + "********" + s.substr(at);
}

int options_defaults(OptionSet *set) {
  if (!set->table) return set_status(set, OPT_NO_TABLE, -1);
  // The block comes zero-filled, so if a later step fails, the options not yet reached have no
  // arrays and options_release can still walk all of them.
  set->values = static_cast<OptionValue *>(kz_alloc(set->mem, set->count * sizeof(OptionValue)));
  if (!set->values) return set_status(set, OPT_NO_MEMORY, -1);
  for (int n = 0; n < set->count; n++) {
    const OptionDescriptor &d = desc(set, n);
    OptionValue *v = &set->values[n];
    std::memset(v, 0, sizeof *v);
    v->number = d.number;
    v->value_kind = d.value_kind;
    v->source = OPT_SRC_DEFAULT;
    // Checked before anything is stored, because store and reserve choose between the text and
    // number arrays by this kind.
    if (d.value_kind < OPT_INTEGER || d.value_kind > OPT_YESNO) return set_status(set, OPT_BAD_KIND, n);
    for (int32_t i = 0; i < d.default_count; i++) {
      bool text = d.value_kind == OPT_TEXT || d.value_kind == OPT_TEXT_LIST;
      int32_t k = d.defaults[i];
      // A default of a text option is stored as text and as keyword number, so option_is
      // recognises it just like a value the user gave. For the other kinds the same number is the
      // value itself.
      if (!store(set, v, text ? keyword_text(set, k) : nullptr, k, k))
        return set_status(set, OPT_NO_MEMORY, n);
    }
  }
  return OPT_OK;
}

// Applies the sources so that later ones win: table defaults, the system configuration, then the
// command line. A CONFIG= argument interrupts the command line; its file is applied and the whole
// command line is then replayed over it. Returns 0 with no status left, 1 with a non-fatal one,
// and -1 after a fatal status, failed defaults or a call without arguments. Any values of an
// earlier load must have been released, since they are overwritten here.
int options_load(OptionSet *set, int argc, char **argv, const MemoryCallbacks *mem,
                 MessageContext *msg, PrintCallback print, const OptionDescriptor *table,
                 int32_t count, const int32_t *positional, int32_t positional_count,
                 CharStream *config) {
  set->mem = mem;
  set->msg = msg;
  set->print = print;
  set->table = table;
  set->count = count;
  set->positional = positional;
  set->positional_count = positional_count;
  set->positional_cursor = 0;
  set->status = OPT_OK;
  set->status_text.clear();
  kz_facility_open(&set->kgo, msg->env, "KAZ22", "KGO");

  print(kgo(set, 1024));
  print(config && config->name ? config->name : "");
  print("\n");
  print("\n");

  if (options_defaults(set) != OPT_OK) return -1;

  if (!config || config->kind != STREAM_FILE || !config->file) {
    // Does not stop the load, but makes the result 1 unless a CONFIG= argument clears the status
    // later.
    set_status(set, OPT_NO_SYSCONFIG, -1);
  } else {
    std::vector<std::string> lines;
    read_config(set, config, &lines);
    if (fatal(set->status)) return -1;
    apply_all(set, lines, OPT_SRC_CONFIG);
    if (fatal(set->status)) return -1;
  }

  // Tested after the system configuration is applied, so the table shows the values that would be
  // in force and not just the defaults.
  if (argc <= 1) {
    options_print_table(set);
    set_status(set, OPT_HELP, -1);
    return -1;
  }

  std::string config_name;
  for (int i = 1; i < argc; i++) {
    option_parse_arg(set, argv[i], OPT_SRC_COMMAND, &config_name);
    if (fatal(set->status)) return -1;
    // Arguments after CONFIG= wait for the replay; until then only those before it have been
    // applied.
    if (set->status == OPT_CONFIG_SEEN) break;
  }

  if (set->status == OPT_CONFIG_SEEN) {
    // OPT_CONFIG_SEEN is a signal between the two passes and no error, so it must not remain as
    // the result.
    set->status = OPT_OK;
    set->status_text.clear();
    FILE *f = std::fopen(config_name.c_str(), "r");
    if (!f) {
      set_status(set, OPT_CONFIG_OPEN, -1, config_name);
    } else {
      CharStream user;
      stream_open(&user, config_name.c_str(), f, STREAM_FILE, charset(set), nullptr);
      std::vector<std::string> lines;
      read_config(set, &user, &lines);
      stream_close(&user);
      if (fatal(set->status)) return -1;
      apply_all(set, lines, OPT_SRC_CONFIG);
      if (fatal(set->status)) return -1;
    }
    // The first pass and the file may have used up positions. Without this reset, the first file
    // name of the replay would go to the second positional option or be refused as unknown.
    set->positional_cursor = 0;
    std::vector<std::string> again(argv + 1, argv + argc);
    // OPT_SRC_COMMAND2 makes option_parse_arg skip the CONFIG= argument, which would otherwise ask
    // for the file again.
    apply_all(set, again, OPT_SRC_COMMAND2);
    if (fatal(set->status)) return -1;
  }
  return set->status == OPT_OK ? 0 : 1;
}

// A visible option may be shortened as long as only one fits, while a hidden one needs its full
// name in any case of letters. The search goes on after a match to find a second: with page_width
// and page_length in the table, "page_w" finds the first and "page" is ambiguous. Returns the
// option number, or -1 with a status set.
int option_find(OptionSet *set, const char *name) {
  size_t len = std::strlen(name);
  int found = -1;
  for (int n = 0; n < set->count; n++) {
    const char *word = option_name(set, n);
    bool match = desc(set, n).hidden ? len <= 31 && lxtcasecmp(charset(set), name, word) == 0
                                     : prefix_of(set, name, len, word);
    if (!match) continue;
    if (found < 0) {
      found = n;
      continue;
    }
    if (!desc(set, n).hidden) {
      set_status(set, OPT_AMBIGUOUS, -1, name);
      return -1;
    }
  }
  if (found < 0) set_status(set, OPT_UNKNOWN, -1, name);
  return found;
}

// Takes one argument through its stages: split at "=", find the option, answer "?", then store the
// value or the list. Returns 0 when it was applied or skipped, 1 when it was refused or named a
// configuration file, and 2 when help was printed or the lookup or the storing ended in a fatal
// status.
int option_parse_arg(OptionSet *set, const char *arg_text, int source, std::string *config_name) {
  std::string arg(arg_text ? arg_text : "");
  if (arg.empty()) return set_status(set, OPT_EMPTY, -1), 1;
  if (!iterable(set, arg.c_str())) return set_status(set, OPT_BAD_TEXT, -1), 1;

  int n;
  std::string value;
  // Only the first "=" splits, so a value may hold more of them: "define=A=1" gives the name
  // "define" and the value "A=1".
  size_t eq = find_within(arg, '=', NAME_SPAN);
  if (eq == std::string::npos) {
    if (find_within(arg, '?', NAME_SPAN) != std::string::npos) {
      options_print_all_help(set);
      set_status(set, OPT_HELP, -1);
      return 2;
    }
    if (set->positional_cursor >= set->positional_count) {
      set_status(set, OPT_UNKNOWN, -1, arg);
      return 1;
    }
    n = set->positional[set->positional_cursor++];
    value = arg;
  } else {
    std::string name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    if (value.empty()) return set_status(set, OPT_NO_VALUE, -1, arg), 1;
    // Tested before the option table, so any beginning of CONFIG means the configuration file:
    // "co=x" names a file, while "cod=x" goes on to option_find.
    bool is_config = prefix_of(set, name.c_str(), name.size(), "CONFIG");
    if (is_config) {
      if (source == OPT_SRC_COMMAND2) return 0;
      if (source == OPT_SRC_INLINE) return set_status(set, OPT_NOT_INLINE, -1, arg), 1;
      if (source == OPT_SRC_COMMAND) {
        if (config_name) *config_name = value;
        int also = option_find(set, name.c_str());
        if (also >= 0) option_set(set, also, value.c_str(), 0, source);
        // Set last on purpose: option_find and option_set may leave a status of their own, and
        // options_load looks for this one to start the second round.
        set_status(set, OPT_CONFIG_SEEN, -1);
        return 1;
      }
      set_status(set, OPT_CONFIG_IN_FILE, -1);
    }
    n = option_find(set, name.c_str());
    if (n < 0) return fatal(set->status) ? 2 : 1;
    if (source == OPT_SRC_INLINE && !desc(set, n).inline_ok)
      return set_status(set, OPT_NOT_INLINE, n, shown(set, n, arg)), 1;
  }

  if (value == "?") {
    option_print_help(set, n);
    set_status(set, OPT_HELP, n);
    return 2;
  }

  const OptionDescriptor &d = desc(set, n);
  OptionValue *v = &set->values[n];
  int rc;
  if (d.value_kind == OPT_TEXT_LIST || d.value_kind == OPT_INTEGER_LIST) {
    std::vector<std::string> elements;
    bool parenthesized;
    if (!list_elements(set, n, arg, value, &elements, &parenthesized)) return 1;
    // A list in parentheses replaces what the option holds, its default included, while a single
    // value is added to it: "include=(a,b)" leaves two values, and a following "include=c" makes
    // three.
    if (parenthesized) clear_values(set, v);
    rc = OPT_OK;
    for (const std::string &e : elements) {
      rc = option_set(set, n, e.c_str(), 0, source);
      // Elements stored before the refused one stay in the option.
      if (rc != OPT_OK) break;
    }
  } else {
    // Drops what follows the value in an inline statement: "a.c)" is stored as "a.c".
    size_t end = value.find_first_of(",)");
    rc = option_set(set, n, value.substr(0, end).c_str(), 0, source);
  }
  // option_set sees the value alone, so the status is set again here with the whole argument, its
  // password hidden.
  if (rc == OPT_BAD_VALUE) set_status(set, OPT_BAD_VALUE, n, shown(set, n, arg));
  if (rc != OPT_OK) return fatal(rc) ? 2 : 1;
  return 0;
}

// Checks a value against the descriptor and stores it; a refused value leaves the option as it
// was. For the number kinds, a nonzero number is used as given and 0 means that text is to be read
// instead, so a caller that wants zero passes it as text, "0".
int option_set(OptionSet *set, int n, const char *text, int32_t number, int source) {
  if (n < 0 || n >= set->count) return set_status(set, OPT_UNKNOWN, n);
  const OptionDescriptor &d = desc(set, n);
  OptionValue *v = &set->values[n];
  text = text ? text : "";
  int32_t keyword = 0;
  switch (d.value_kind) {
    case OPT_INTEGER:
    case OPT_INTEGER_LIST: {
      if (number == 0) {
        long l;
        if (lxtnum(text, std::strlen(text), &l) != LXT_OK) return set_status(set, OPT_BAD_VALUE, n);
        number = static_cast<int32_t>(l);
      }
      bool ok = d.value_set == OPT_SET_FREE;
      if (d.value_set == OPT_SET_RANGE) ok = number >= d.allowed[0] && number <= d.allowed[1];
      for (int32_t i = 0; d.value_set == OPT_SET_LIST && i < d.allowed_count; i++)
        ok = ok || d.allowed[i] == number;
      if (!ok) return set_status(set, OPT_BAD_VALUE, n);
      break;
    }
    case OPT_YESNO: {
      // The first letter decides, so "yes", "Y" and "true" all give 1. Any other text is read as a
      // number unless the caller gave one.
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      if (c == 'T' || c == 'Y') {
        number = 1;
      } else if (c == 'F' || c == 'N') {
        number = 0;
      } else if (number == 0) {
        long l;
        if (lxtnum(text, std::strlen(text), &l) != LXT_OK) return set_status(set, OPT_BAD_VALUE, n);
        number = static_cast<int32_t>(l);
      }
      break;
    }
    case OPT_TEXT:
    case OPT_TEXT_LIST: {
      // A free text keeps keyword 0; only options with a set of allowed values get a keyword
      // number here.
      if (d.value_set == OPT_SET_FREE) break;
      size_t len = std::strlen(text);
      keyword = -1;
      for (int32_t i = 0; len > 0 && i < d.allowed_count && keyword < 0; i++) {
        const char *word = keyword_text(set, d.allowed[i]);
        if (prefix_of(set, text, len, word)) keyword = d.allowed[i];
      }
      if (keyword < 0) return set_status(set, OPT_BAD_VALUE, n);
      // The full keyword text is stored in place of the abbreviation, so readers of the option see
      // one spelling per keyword.
      text = keyword_text(set, keyword);
      break;
    }
    default:
      return set_status(set, OPT_BAD_KIND, n);
  }
  if (!store(set, v, text, number, keyword)) return set_status(set, OPT_NO_MEMORY, n);
  // The replay is recorded as an ordinary command-line source, so readers of source need not know
  // of the second pass.
  if (source != OPT_SRC_KEEP) v->source = source == OPT_SRC_COMMAND2 ? OPT_SRC_COMMAND : source;
  return OPT_OK;
}

const OptionValue *option_value(OptionSet *set, int n) {
  if (n < 0 || n >= set->count || !set->values) {
    set_status(set, OPT_UNKNOWN, n);
    return nullptr;
  }
  return &set->values[n];
}

// The text belongs to the set and is freed when the option gets a new single value or is cleared.
// A number option has no texts and gives "".
const char *option_text(OptionSet *set, int n) {
  const OptionValue *v = option_value(set, n);
  if (!v || !v->texts || v->count == 0) return "";
  return v->texts[0];
}

// 0 stands for a stored zero as well as for an unknown option, one without a value and a text
// option.
int32_t option_number(OptionSet *set, int n) {
  const OptionValue *v = option_value(set, n);
  if (!v || !v->numbers || v->count == 0) return 0;
  return v->numbers[0];
}

// Text options are compared by keyword number, not by their text, so this suits options with a
// fixed set of keywords. A list matches when one of its values does.
bool option_is(OptionSet *set, int n, int32_t value) {
  const OptionValue *v = option_value(set, n);
  if (!v) return false;
  switch (v->value_kind) {
    case OPT_INTEGER:
    case OPT_YESNO:
      return v->count && v->numbers[0] == value;
    case OPT_TEXT:
      return v->count && v->keywords[0] == value;
    case OPT_TEXT_LIST:
      for (int32_t i = 0; i < v->count; i++)
        if (v->keywords[i] == value) return true;
      return false;
    case OPT_INTEGER_LIST:
      for (int32_t i = 0; i < v->count; i++)
        if (v->numbers[i] == value) return true;
      return false;
    default:
      set_status(set, OPT_BAD_VALUE, n);
      return false;
  }
}

// Hands out one value per call, returning 1, then returns 0 once and starts over, so a loop that
// runs to the end can be repeated. A loop left early must call option_rewind, or the next one
// begins in the middle. Both outputs may be NULL.
int option_next_value(OptionSet *set, int n, const char **text, int32_t *number) {
  if (n < 0 || n >= set->count) return set_status(set, OPT_UNKNOWN, n), 0;
  OptionValue *v = &set->values[n];
  if (v->cursor >= v->count) {
    v->cursor = 0;
    return 0;
  }
  int32_t i = v->cursor++;
  if (v->value_kind == OPT_TEXT || v->value_kind == OPT_TEXT_LIST) {
    if (text) *text = v->texts[i];
  } else if (number) {
    *number = v->numbers[i];
  }
  return 1;
}

void option_rewind(OptionSet *set, int n) {
  if (n >= 0 && n < set->count) set->values[n].cursor = 0;
}

void options_print_table(OptionSet *set) {
  char fill = kgo(set, 1019)[0] ? kgo(set, 1019)[0] : ' ';
  char rule = kgo(set, 1031)[0] ? kgo(set, 1031)[0] : '-';
  std::string head(TABLE_WIDTH, fill);
  place(&head, 0, kgo(set, 1020), fill);
  place(&head, VALUE_COLUMN, kgo(set, 1021), fill);
  place(&head, HELP_COLUMN, kgo(set, 1023), fill);
  set->print((head + "\n").c_str());
  set->print((std::string(TABLE_WIDTH, rule) + "\n").c_str());
  for (int n = 0; n < set->count; n++) {
    if (desc(set, n).hidden) continue;
    const OptionValue &v = set->values[n];
    std::vector<std::string> values;
    // The newest value comes first, so the latest addition to a list stands on the line with the
    // option name.
    for (int32_t i = v.count - 1; i >= 0; i--) {
      std::string t;
      if (v.value_kind == OPT_TEXT || v.value_kind == OPT_TEXT_LIST) {
        t = v.texts[i][0] ? shown(set, n, v.texts[i]) : kgo(set, 1007);
      } else if (v.value_kind == OPT_YESNO) {
        t = kgo(set, v.numbers[i] ? 1016 : 1017);
      } else {
        t = std::to_string(v.numbers[i]);
      }
      values.push_back(t);
    }
    std::vector<std::string> pieces = help_pieces(option_help(set, n), fill);
    // Values and help pieces run down side by side, and the longer column sets the number of
    // lines. The minimum of 1 still prints the name of an option with no values and no help.
    size_t lines = std::max<size_t>(1, std::max(values.size(), pieces.size()));
    for (size_t i = 0; i < lines; i++) {
      std::string line(TABLE_WIDTH, fill);
      line.clear();
      if (i == 0) place(&line, 0, option_name(set, n), fill);
      if (i < values.size()) place(&line, VALUE_COLUMN, values[i], fill);
      if (i < pieces.size()) place(&line, HELP_COLUMN, pieces[i], fill);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      set->print((line + "\n").c_str());
    }
  }
}

void option_print_help(OptionSet *set, int n) {
  set->print(help_text(set, n).c_str());
}

void options_print_all_help(OptionSet *set) {
  set->print("\n");
  for (int n = 0; n < set->count; n++) {
    if (desc(set, n).hidden) continue;
    set->print(help_text(set, n).c_str());
    set->print("\n");
  }
  set->print("\n");
}

// Frees the strings first, then the three arrays of each option; those its kind does not use are
// NULL. The values pointer may be NULL when loading stopped early, and it is cleared so that a
// second call does not walk freed memory.
void options_release(OptionSet *set) {
  for (int n = 0; set->values && n < set->count; n++) {
    OptionValue *v = &set->values[n];
    clear_values(set, v);
    kz_free(set->mem, v->texts, v->capacity * sizeof(char *));
    kz_free(set->mem, v->keywords, v->capacity * sizeof(int32_t));
    kz_free(set->mem, v->numbers, v->capacity * sizeof(int32_t));
  }
  kz_free(set->mem, set->values, set->count * sizeof(OptionValue));
  set->values = nullptr;
  kz_facility_close(&set->kgo);
}
