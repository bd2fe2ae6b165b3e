/*
** Parameter tables: loading parameter files and command-line words, and the
** typed look-ups.
*/
#include "nlpa.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Loads name=value definitions from file text and from command-line words into one table, then
// answers typed look-ups on it. File text passes through Loader, which joins multi-line values,
// and words pass through nlpaargs; both end in pa_store, which alone changes the entries and their
// index. Loading carries on past bad input and keeps the first error, so a table is usable even
// when the call returns a code. Files go in before words, which is why words override them. The
// number and boolean look-ups fetch their text through nlpagsp and convert it on each call.
constexpr size_t PA_MAXFILE = 16u << 20;  // a parameter file larger than this is refused

bool pa_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a view into the caller's characters, so the text behind s must outlive the result.
std::string_view pa_trim(std::string_view s) {
  while (!s.empty() && pa_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && pa_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Index keys and look-up names both go through here, which makes names compare without regard to
// case. The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string pa_lower(std::string_view s) {
  std::string l(s);
  for (char &c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

/*
** Scans text for parentheses outside quotes, carrying the depth and an open
** quote from one piece of a value to the next.
*/
struct ParenScan {
  // Parentheses open so far; one inside quotes is not counted.
  int depth = 0;
  // The quote character now open, or 0. Only the same character closes it, so an apostrophe inside
  // double quotes is plain text.
  char quote = 0;
  // Takes one character; true when it stands outside quotes.
  bool step(char c) {
    if (quote) {
      if (c == quote) quote = 0;
      return false;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(') depth++;
    else if (c == ')') depth--;
    // An opening quote has just set quote, so it counts as inside, as does the closing one above.
    // Callers therefore never take a quote mark for a separator.
    return !quote;
  }
  // Returns false on an unmatched ')'. Sets close to the offset just after the
  // ')' that brings the depth back to 0, or npos while the value stays open.
  bool feed(std::string_view text, size_t &close) {
    close = std::string_view::npos;
    for (size_t i = 0; i < text.size(); i++) {
      // step must run for every character, as it keeps the depth and quote; only a ')' outside
      // quotes can close the value.
      if (!step(text[i]) || text[i] != ')') continue;
      if (depth < 0) return false;
      if (depth == 0) {
        // For "(a(b)) x" the depth goes 1, 2, 1, 0 and close becomes 6, leaving " x" for the
        // caller to judge.
        close = i + 1;
        return true;
      }
    }
    return true;
  }
};

/* Splits a parenthesised list value into its elements, or returns false when it is no list. */
bool pa_listitems(std::string_view v, std::vector<std::string> &items) {
  // Only the outer characters are looked at; the callers have already checked that the first
  // parenthesis is closed by the last one.
  if (v.size() < 2 || v.front() != '(' || v.back() != ')') return false;
  std::string_view inner = v.substr(1, v.size() - 2);
  // A '=' at the first level before any ',' makes it a binding, not a list.
  ParenScan first;
  // "(ADDRESS=(HOST=a))" meets '=' at depth 0 and is a binding. "(a, b=c)" reaches the ',' first
  // and is a list, as is "((A=1),(B=2))", whose '=' signs lie at depth 1.
  for (char c : inner) {
    if (!first.step(c) || first.depth != 0) continue;
    if (c == '=') return false;
    if (c == ',') break;
  }
  items.clear();
  // "()" is a list with no elements, so its value count is 0 and value number 1 is not found,
  // while number 0 still gives "()".
  if (pa_trim(inner).empty()) return true;
  ParenScan scan;
  size_t start = 0;
  // The loop runs one step past the end so that the last element, which has no ',' after it, is
  // stored too. "(a,(b,c),)" gives "a", "(b,c)" and an empty third element.
  for (size_t i = 0; i <= inner.size(); i++) {
    bool end = i == inner.size();
    if (!end && (!scan.step(inner[i]) || inner[i] != ',' || scan.depth != 0)) continue;
    items.emplace_back(pa_trim(inner.substr(start, i - start)));
    start = i + 1;
  }
  return true;
}

// Drops one pair of matching quotes. The value was trimmed before, so blanks inside the quotes
// survive; a lone quote or an unmatched pair stays as written.
std::string pa_unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

// Adds or replaces one definition. The callers check the name and the balance of the parentheses
// first; nothing is checked here.
void pa_store(nlpatbl *t, std::string_view name, std::string_view value, const std::string &source,
              int line) {
  nlpaent e;
  e.name = std::string(name);
  e.source = source;
  e.line = line;
  std::string_view v = pa_trim(value);
  if (!v.empty() && v.front() == '(') {
    e.value = std::string(v);
    // A binding counts as one value, so number 1 repeats the whole text of number 0.
    if (!pa_listitems(v, e.items)) e.items.assign(1, e.value);
  } else {
    e.value = pa_unquote(v);
    e.items.assign(1, e.value);
  }
  std::string key = pa_lower(name);
  auto it = t->byname.find(key);
  if (it != t->byname.end()) {
    nlpaent &old = t->ents[it->second];
    // A redefinition keeps the first spelling of the name and its place in the order, but takes
    // the new value, source and line. The index needs no change, as the position stays the same.
    e.name = old.name;
    old = std::move(e);
    return;
  }
  // The size before the push is the index of the new entry. Entries are never removed, so stored
  // indexes stay right.
  t->byname.emplace(std::move(key), t->ents.size());
  t->ents.push_back(std::move(e));
}

/* Checks a name; returns the problem or nullptr. */
const char *pa_badname(std::string_view name) {
  if (name.empty()) return "empty parameter name";
  for (char c : name)
    if (pa_blank(c) || c == '(' || c == ')' || c == '"' || c == '\'')
      return "blank, quote or parenthesis in a parameter name";
  return nullptr;
}

/* True when a continuation line looks like the start of a new definition. */
bool pa_newdef(std::string_view line) {
  if (line.empty() || pa_blank(line[0])) return false;
  size_t i = 0;
  while (i < line.size() && !pa_blank(line[i]) && line[i] != '=' && line[i] != '(' &&
         line[i] != ')' && line[i] != '#')
    i++;
  if (i == 0) return false;
  while (i < line.size() && pa_blank(line[i])) i++;
  return i < line.size() && line[i] == '=';
}

struct Loader {
  nlpatbl *t;
  std::string source;
  // A code of 0 means that no error has been met; error() tests this to keep the first one.
  nlerr first;  // the first error met

  void error(int line, const std::string &what) {
    if (first.code) return;
    std::string where = line > 0 ? source + " line " + std::to_string(line) : source;
    nlersett(&first, NLFAC_NL, NLE_SYNTAX, where + ": " + what, {source, line});
  }

  void text(std::string_view all) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // Views into the text are collected, not copies, so it must stay alive during the call. Text
    // ending in a newline gives no extra empty line, as start then equals the size.
    while (start <= all.size()) {
      size_t nl = all.find('\n', start);
      if (nl == std::string_view::npos) {
        if (start < all.size()) lines.push_back(all.substr(start));
        break;
      }
      lines.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    size_t i = 0;
    while (i < lines.size()) {
      std::string_view raw = lines[i];
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      int lineno = static_cast<int>(i) + 1;
      // From here on i is the 0-based index of the next line, and so also the 1-based number of
      // the line last taken. The errors below that pass i rely on this.
      i++;
      std::string_view l = pa_trim(raw);
      if (l.empty() || l.front() == '#') continue;
      // The first '=' splits the line, so a value may hold further ones: "a = b=c" sets a to
      // "b=c".
      size_t eq = l.find('=');
      if (eq == std::string_view::npos) {
        // A line with parentheses but no '=' is most likely left over from a value that was closed
        // too early or given up, hence the different message.
        error(lineno, l.find_first_of("()") != std::string_view::npos ? "unbalanced parenthesis"
                                                                       : "missing '=' after the name");
        continue;
      }
      std::string_view name = pa_trim(l.substr(0, eq));
      if (const char *bad = pa_badname(name)) {
        error(lineno, bad);
        continue;
      }
      std::string_view v = pa_trim(l.substr(eq + 1));
      if (v.empty() || v.front() != '(') {
        pa_store(t, name, v, source, lineno);
        continue;
      }
      // The scan lives across all pieces of the value, so depth and an open quote carry over from
      // line to line.
      ParenScan scan;
      size_t close;
      std::string value;
      std::string_view piece = v;
      bool ok = true;
      for (;;) {
        if (!scan.feed(piece, close)) {
          error(static_cast<int>(i), "unbalanced parenthesis");
          ok = false;
          break;
        }
        if (close != std::string_view::npos) {
          std::string_view rest = pa_trim(piece.substr(close));
          if (!rest.empty()) {
            // The scan stops at the balancing ')', so one ')' too many, as in "(a))", shows up
            // here as the rest of the line.
            error(static_cast<int>(i), rest.front() == ')' ? "unbalanced parenthesis"
                                                            : "text after the closing parenthesis");
            ok = false;
            break;
          }
          if (!value.empty()) value += ' ';
          value += piece;
          break;
        }
        if (!value.empty()) value += ' ';
        value += piece;
        // The value goes on: take the next line that is not a comment.
        for (;;) {
          if (i >= lines.size()) {
            error(lineno, "unbalanced parenthesis (value not closed at the end of the file)");
            ok = false;
            break;
          }
          std::string_view next = lines[i];
          if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
          std::string_view tn = pa_trim(next);
          // Blank and comment lines inside an open value are skipped without adding to it, and
          // this holds inside an open quote as well.
          if (tn.empty() || tn.front() == '#') {
            i++;
            continue;
          }
          // i is not advanced, so the outer loop reads this line as a definition of its own and
          // one missing ')' does not swallow the rest of the file. Inside an open quote the line
          // is taken as text.
          if (!scan.quote && pa_newdef(next)) {
            error(lineno, "unbalanced parenthesis (value not closed before line " +
                              std::to_string(i + 1) + ")");
            ok = false;
            break;
          }
          i++;
          // Pieces are trimmed before they are joined: "(a," followed by "   b)" becomes "(a, b)".
          piece = tn;
          break;
        }
        if (!ok) break;
      }
      if (ok) pa_store(t, name, value, source, lineno);
    }
  }
};

int pa_finish(nlerr *er, Loader &ld) {
  if (!ld.first.code) return 0;
  if (er) *er = ld.first;
  return ld.first.code;
}

/* Reads a whole file; returns 0, NLE_NOFILE or NLE_READ. */
int pa_readfile(nlerr *er, const char *path, std::string &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    // errno is saved at once, since building the message below may change it.
    int err = errno;
    return nlersett(er, NLFAC_NL, err == ENOENT ? NLE_NOFILE : NLE_READ,
                    std::string("cannot open parameter file ") + path + ": " + std::strerror(err),
                    {path, err});
  }
  out.clear();
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
    // Tested after each block, so at most one buffer beyond the limit is ever held. A file of
    // exactly 16 MiB passes.
    if (out.size() > PA_MAXFILE) {
      std::fclose(f);
      return nlersett(er, NLFAC_NL, NLE_READ,
                      std::string("parameter file ") + path + " is larger than 16 MiB", {path});
    }
  }
  int bad = std::ferror(f);
  int err = errno;
  std::fclose(f);
  if (bad)
    return nlersett(er, NLFAC_NL, NLE_READ,
                    std::string("cannot read parameter file ") + path + ": " + std::strerror(err),
                    {path, err});
  return 0;
}

// Returns a pointer into the entry vector, which a later store may move or overwrite.
const nlpaent *pa_find(const nlpatbl *t, const char *name, size_t len) {
  if (!t || !name) return nullptr;
  if (len == 0) len = std::strlen(name);
  auto it = t->byname.find(pa_lower(std::string_view(name, len)));
  return it == t->byname.end() ? nullptr : &t->ents[it->second];
}

int pa_absent(nlerr *er, const char *name, size_t len) {
  std::string n = name ? std::string(name, len ? len : std::strlen(name)) : std::string();
  return nlersett(er, NLFAC_NL, NLE_NOTFOUND, "parameter " + n + " is not set", {n});
}

}  // namespace

// Every word is tried even after a bad one; good words are stored and the first error is returned.
// NULL words are skipped. A value must close within its own word, as no continuation exists here.
int nlpaargs(nlerr *er, nlpatbl *tbl, int argc, const char *const *argv) {
  if (!tbl) return nlersett(er, NLFAC_NL, NLE_INTERNAL, "nlpaargs: no table");
  int rc = 0;
  for (int k = 0; k < argc && argv; k++) {
    const char *w = argv[k];
    if (!w) continue;
    std::string_view word(w);
    size_t eq = word.find('=');
    std::string_view name = eq == std::string_view::npos ? std::string_view() : pa_trim(word.substr(0, eq));
    const char *bad = eq == std::string_view::npos ? "is not name=value" : pa_badname(name);
    if (!bad) {
      std::string_view v = pa_trim(word.substr(eq + 1));
      if (!v.empty() && v.front() == '(') {
        ParenScan scan;
        size_t close;
        if (!scan.feed(v, close) || close == std::string_view::npos)
          bad = "has unbalanced parentheses";
        else if (!pa_trim(v.substr(close)).empty())
          bad = pa_trim(v.substr(close)).front() == ')' ? "has unbalanced parentheses"
                                                        : "has text after the closing parenthesis";
      }
      if (!bad) {
        pa_store(tbl, name, v, "command line", 0);
        continue;
      }
    }
    if (!rc)
      rc = nlersett(er, NLFAC_NL, NLE_SYNTAX,
                    "command line: word \"" + std::string(word) + "\" " + bad, {std::string(word)});
  }
  return rc;
}

int nlpaintx(nlerr *er, const char *text, size_t len, const char *source, nlpatbl **out) {
  if (out) *out = nullptr;
  if (!out) return nlersett(er, NLFAC_NL, NLE_INTERNAL, "nlpaintx: no result");
  nlpatbl *t = new (std::nothrow) nlpatbl;
  if (!t) return nlersett(er, NLFAC_NL, NLE_NOMEM, "out of memory for a parameter table");
  Loader ld{t, source ? source : "parameter text", {}};
  // A NULL text gives an empty table and no error.
  if (text) ld.text(std::string_view(text, len ? len : std::strlen(text)));
  *out = t;
  return pa_finish(er, ld);
}

int nlpainsp(nlerr *er, const char *path, int argc, const char *const *argv, nlpatbl **out) {
  if (out) *out = nullptr;
  if (!out) return nlersett(er, NLFAC_NL, NLE_INTERNAL, "nlpains: no result");
  nlpatbl *t = new (std::nothrow) nlpatbl;
  if (!t) return nlersett(er, NLFAC_NL, NLE_NOMEM, "out of memory for a parameter table");
  *out = t;
  int rc = 0;
  if (path) {
    t->path = path;
    std::string text;
    rc = pa_readfile(er, path, text);
    if (!rc) {
      Loader ld{t, path, {}};
      ld.text(text);
      rc = pa_finish(er, ld);
    }
  }
  // Words get an error record of their own, so that a bad word cannot overwrite the file's error
  // in *er.
  nlerr argerr;
  int arc = nlpaargs(&argerr, t, argc, argv);
  // A bad word outranks a missing file, but not an unreadable or malformed one. With good words
  // and no file, the result stays NLE_NOFILE and the table holds the words.
  if (arc && (!rc || rc == NLE_NOFILE)) {
    rc = arc;
    if (er) *er = argerr;
  }
  return rc;
}

int nlpains(nlerr *er, const nlfndesc *fd, int argc, const char *const *argv, nlpatbl **out) {
  if (out) *out = nullptr;
  std::string path;
  int rc = nlfnpath(er, fd, &path);
  if (rc == NLE_BADDESC) return rc;
  // nlpainsp is called without a path and may write to *er, so the file-name error is saved and
  // put back when the words are good. When they fail, their error is the one returned.
  if (rc) {
    // Without a file name the words still make a table.
    nlerr keep = er ? *er : nlerr{};
    int arc = nlpainsp(er, nullptr, argc, argv, out);
    if (!arc && er) *er = keep;
    return arc ? arc : rc;
  }
  return nlpainsp(er, path.c_str(), argc, argv, out);
}

// Goes through the command-line route, so the entry gets "command line" as its source and 0 as its
// line, and a failure is worded as one of a command-line word.
int nlpaset(nlerr *er, nlpatbl *tbl, const char *name, const char *value) {
  std::string word = std::string(name ? name : "") + "=" + (value ? value : "");
  const char *argv[] = {word.c_str()};
  return nlpaargs(er, tbl, 1, argv);
}

void nlpatrm(nlpatbl *tbl) { delete tbl; }

int nlpagsp(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx,
            const char **val, size_t *vallen) {
  if (val) *val = nullptr;
  if (vallen) *vallen = 0;
  const nlpaent *e = pa_find(tbl, name, len);
  if (!e) return pa_absent(er, name, len);
  const std::string *s = nullptr;
  if (idx == 0) s = &e->value;
  else if (idx > 0 && static_cast<size_t>(idx) <= e->items.size()) s = &e->items[idx - 1];
  if (!s)
    return nlersett(er, NLFAC_NL, NLE_NOTFOUND,
                    "parameter " + e->name + " has no value number " + std::to_string(idx),
                    {e->name, idx});
  // The pointer holds only until the table is next changed: a redefinition replaces the string,
  // and a new name may make the vector move its entries.
  if (val) *val = s->c_str();
  if (vallen) *vallen = s->size();
  return 0;
}

// Shared by the signed and unsigned look-ups. The output is written only on success, so a caller's
// default survives a failure.
static int pa_number(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx,
                     bool is_signed, unsigned long *uout, long *sout) {
  const char *v = nullptr;
  size_t vl = 0;
  if (int rc = nlpagsp(er, tbl, name, len, idx, &v, &vl)) return rc;
  std::string s(pa_trim(std::string_view(v, vl)));
  const char *p = s.c_str();
  bool neg = *p == '-';
  const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
  // Only 0x selects another base; a leading zero does not mean octal. "0x1F" gives 31 and "010"
  // gives 10.
  int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
  char *end = nullptr;
  // strtol and strtoul report overflow through errno but never clear it, so an old value would
  // look like a failure.
  errno = 0;
  // Refuses an empty value, a bare sign, and a second sign or a blank after the first.
  bool ok = *digits && !pa_blank(*digits) && *digits != '-' && *digits != '+';
  if (ok && is_signed) {
    long r = std::strtol(p, &end, base);
    ok = errno == 0 && end && *end == '\0' && end != p;
    if (ok && sout) *sout = r;
  } else if (ok) {
    unsigned long r = std::strtoul(p, &end, base);
    // strtoul accepts "-1" and wraps it to the largest value, so the sign is tested separately.
    // The end test refuses trailing text such as "10k".
    ok = !neg && errno == 0 && end && *end == '\0' && end != p;
    if (ok && uout) *uout = r;
  }
  if (ok) return 0;
  // Cannot be NULL here, because nlpagsp has just found the same name.
  const nlpaent *e = pa_find(tbl, name, len);
  return nlersett(er, NLFAC_NL, NLE_NOTNUM,
                  "parameter " + e->name + ": value \"" + s + "\" is not " +
                      (is_signed ? "a number" : "an unsigned number"),
                  {e->name, s});
}

int nlpagup(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx,
            unsigned long *out) {
  return pa_number(er, tbl, name, len, idx, false, out, nullptr);
}

int nlpagip(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx, long *out) {
  return pa_number(er, tbl, name, len, idx, true, nullptr, out);
}

int nlpagbp(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx, int *out) {
  const char *v = nullptr;
  size_t vl = 0;
  if (int rc = nlpagsp(er, tbl, name, len, idx, &v, &vl)) return rc;
  // Lower-cased before comparing, so "YES" and "On" count; the error text below shows this
  // lower-case form.
  std::string s = pa_lower(pa_trim(std::string_view(v, vl)));
  int b = -1;
  if (s == "true" || s == "yes" || s == "on" || s == "1") b = 1;
  else if (s == "false" || s == "no" || s == "off" || s == "0") b = 0;
  if (b < 0) {
    const nlpaent *e = pa_find(tbl, name, len);
    return nlersett(er, NLFAC_NL, NLE_NOTBOOL,
                    "parameter " + e->name + ": value \"" + s + "\" is not true or false",
                    {e->name, s});
  }
  if (out) *out = b;
  return 0;
}

int nlpagvc(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int *count) {
  const nlpaent *e = pa_find(tbl, name, len);
  if (!e) return pa_absent(er, name, len);
  if (count) *count = static_cast<int>(e->items.size());
  return 0;
}

int nlpaseq(const nlpatbl *tbl, size_t *cursor, const char **name, const char **value) {
  if (!tbl || !cursor || *cursor >= tbl->ents.size()) return NLE_NOTFOUND;
  // The cursor is simply the next index. Redefining a name during the walk does not shift it, and
  // names added meanwhile are reached at the end.
  const nlpaent &e = tbl->ents[(*cursor)++];
  if (name) *name = e.name.c_str();
  if (value) *value = e.value.c_str();
  return 0;
}
