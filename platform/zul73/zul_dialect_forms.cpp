/*
** zul_dialect_forms.cpp - the product's own SQL forms for SQLite and PostgreSQL.
**
** The text is cut into tokens (names, numbers, bind variables, punctuation,
** and opaque runs: strings, quoted names, comments), the forms are rewritten
** on the tokens and the text is put together again.
*/
#include "zul_dialect_forms.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace {

/* Set while a PostgreSQL text is rewritten again after the server refused
** date arithmetic on names: names count as dates. */
thread_local bool g_names_are_dates = false;

struct Tok {
  enum Kind { Word, Num, Bind, Opaque, Space, Punct, Group } kind;
  std::string text;
  bool date = false;  /* a Group known to yield a date */
};

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::vector<Tok> Lex(const std::string& s) {
  std::vector<Tok> out;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    size_t j = i + 1;
    Tok::Kind k = Tok::Punct;
    if (c == '\'' || c == '"') {
      while (j < n && !(s[j] == c && !(j + 1 < n && s[j + 1] == c))) j += s[j] == c ? 2 : 1;
      j = j < n ? j + 1 : n;
      k = Tok::Opaque;
    } else if (c == '-' && j < n && s[j] == '-') {
      while (j < n && s[j] != '\n') j++;
      k = Tok::Opaque;
    } else if (c == '/' && j < n && s[j] == '*') {
      size_t e = s.find("*/", j + 1);
      j = e == std::string::npos ? n : e + 2;
      k = Tok::Opaque;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      while (j < n && std::isspace(static_cast<unsigned char>(s[j]))) j++;
      k = Tok::Space;
    } else if (IdentStart(c)) {
      while (j < n && IdentChar(s[j])) j++;
      k = Tok::Word;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && j < n && std::isdigit(static_cast<unsigned char>(s[j])))) {
      while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                       ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
        j++;
      k = Tok::Num;
    } else if (c == ':' && j < n && IdentChar(s[j]) && !(i > 0 && s[i - 1] == ':')) {
      while (j < n && IdentChar(s[j])) j++;
      k = Tok::Bind;
    } else if ((c == '|' && j < n && s[j] == '|') || (c == '<' && j < n && (s[j] == '=' || s[j] == '>')) ||
               ((c == '>' || c == '!') && j < n && s[j] == '=') || (c == ':' && j < n && s[j] == ':')) {
      j++;
    }
    out.push_back({k, s.substr(i, j - i)});
    i = j;
  }
  return out;
}

std::string Join(const std::vector<Tok>& t, size_t b, size_t e) {
  std::string r;
  for (size_t i = b; i < e && i < t.size(); i++) r += t[i].text;
  return r;
}

bool Is(const Tok& t, const char* w) { return t.kind == Tok::Word && Lower(t.text) == w; }
bool IsP(const Tok& t, const char* p) { return t.kind == Tok::Punct && t.text == p; }

/* Index of the next / previous token that is not blank or comment, or npos. */
size_t Next(const std::vector<Tok>& t, size_t i) {
  for (i++; i < t.size(); i++)
    if (t[i].kind != Tok::Space && !(t[i].kind == Tok::Opaque && (t[i].text[0] == '-' || t[i].text[0] == '/')))
      return i;
  return std::string::npos;
}
size_t Prev(const std::vector<Tok>& t, size_t i) {
  while (i-- > 0)
    if (t[i].kind != Tok::Space && !(t[i].kind == Tok::Opaque && (t[i].text[0] == '-' || t[i].text[0] == '/')))
      return i;
  return std::string::npos;
}

/* The matching ')' of the '(' at i, or npos. */
size_t Close(const std::vector<Tok>& t, size_t i) {
  int depth = 0;
  for (; i < t.size(); i++) {
    if (IsP(t[i], "(")) depth++;
    if (IsP(t[i], ")") && --depth == 0) return i;
  }
  return std::string::npos;
}
size_t Open(const std::vector<Tok>& t, size_t i) {
  int depth = 0;
  for (;; i--) {
    if (IsP(t[i], ")")) depth++;
    if (IsP(t[i], "(") && --depth == 0) return i;
    if (i == 0) return std::string::npos;
  }
}

/* Words that are no operand of arithmetic. */
bool Keyword(const Tok& t) {
  static const char* const kWords[] = {
      "select", "where", "and", "or", "not", "then", "else", "when", "case", "end", "by", "in", "is",
      "like", "between", "set", "values", "on", "having", "all", "any", "some", "distinct", "as", "from",
      "into", "return", "prior", "null", "exists", "escape", "union", "intersect", "except", "minus", "order"};
  if (t.kind != Tok::Word) return false;
  std::string l = Lower(t.text);
  for (const char* w : kWords)
    if (l == w) return true;
  return false;
}

/* Calls that yield a date. */
bool DateCall(const std::string& name) {
  return name == "to_date" || name == "add_months" || name == "last_day" || name == "zul_date_add" ||
         name == "zul_sysdate";
}

/* An operand: [b, e) and whether it is written as a date. */
struct Operand {
  size_t b = std::string::npos, e = 0;
  bool date = false;
  bool name = false;  /* a name, a call or a group: maybe a date at run time */
};

/* Whether the call of the name at fn, its '(' at open, yields a date: a date
** function, or TRUNC / ROUND whose first argument starts as a date. */
bool CallYieldsDate(const std::vector<Tok>& t, size_t fn, size_t open) {
  std::string name = Lower(t[fn].text);
  if (name != "trunc" && name != "round") return DateCall(name);
  size_t a = Next(t, open);
  return a != std::string::npos && (Is(t[a], "sysdate") || (t[a].kind == Tok::Group && t[a].date) ||
                                    (t[a].kind == Tok::Word && DateCall(Lower(t[a].text))));
}

/* A primary that is token i on its own: a group, a number, a bind or a
** string literal. Returns true with *o set, or false for any other token. */
bool SingleTokenPrimary(const Tok& x, size_t i, Operand* o) {
  if (x.kind == Tok::Group) {
    *o = {i, i + 1, x.date, true};
    return true;
  }
  if (x.kind == Tok::Num || x.kind == Tok::Bind || (x.kind == Tok::Opaque && x.text[0] == '\'')) {
    *o = {i, i + 1, false, false};
    return true;
  }
  return false;
}

/* The primary that ends at token i (inclusive). */
Operand PrimaryBefore(const std::vector<Tok>& t, size_t i) {
  Operand o;
  if (i == std::string::npos) return o;
  const Tok& x = t[i];
  if (SingleTokenPrimary(x, i, &o)) return o;
  if (IsP(x, ")")) {
    size_t open = Open(t, i);
    if (open == std::string::npos) return o;
    size_t fn = Prev(t, open);
    if (fn != std::string::npos && t[fn].kind == Tok::Word && !Keyword(t[fn])) {
      return {fn, i + 1, CallYieldsDate(t, fn, open), true};
    }
    return {open, i + 1, false, true};
  }
  if (x.kind == Tok::Word && !Keyword(x)) {
    size_t b = i;
    while (b >= 2 && IsP(t[b - 1], ".") && t[b - 2].kind == Tok::Word) b -= 2;
    bool sys = (b == i && Is(x, "sysdate")) || g_names_are_dates;
    return {b, i + 1, sys, true};
  }
  return o;
}

/* The primary that starts at token i. */
Operand PrimaryAt(const std::vector<Tok>& t, size_t i) {
  Operand o;
  if (i == std::string::npos) return o;
  const Tok& x = t[i];
  if (SingleTokenPrimary(x, i, &o)) return o;
  if (IsP(x, "(")) {
    size_t close = Close(t, i);
    if (close == std::string::npos) return o;
    return {i, close + 1, false, true};
  }
  if (x.kind == Tok::Word && !Keyword(x)) {
    size_t e = i;
    while (e + 2 < t.size() && IsP(t[e + 1], ".") && t[e + 2].kind == Tok::Word) e += 2;
    size_t after = Next(t, e);
    if (after != std::string::npos && IsP(t[after], "(")) {
      size_t close = Close(t, after);
      if (close == std::string::npos) return o;
      return {i, close + 1, CallYieldsDate(t, e, after), true};
    }
    return {i, e + 1, (e == i && Is(x, "sysdate")) || g_names_are_dates, true};
  }
  return o;
}

/* The right operand of + or - at op: a primary and any * or / chain. */
Operand RightOperand(const std::vector<Tok>& t, size_t op) {
  Operand o = PrimaryAt(t, Next(t, op));
  if (o.b == std::string::npos) return o;
  for (;;) {
    size_t m = Next(t, o.e - 1);
    if (m == std::string::npos || !(IsP(t[m], "*") || IsP(t[m], "/"))) break;
    Operand more = PrimaryAt(t, Next(t, m));
    if (more.b == std::string::npos) return Operand();
    o.e = more.e;
    o.date = false;
    o.name = true;
  }
  return o;
}

/* The left operand of + or - at op: a primary and any * or / chain before. */
Operand LeftOperand(const std::vector<Tok>& t, size_t op) {
  Operand o = PrimaryBefore(t, Prev(t, op));
  if (o.b == std::string::npos) return o;
  for (;;) {
    size_t m = Prev(t, o.b);
    if (m == std::string::npos || !(IsP(t[m], "*") || IsP(t[m], "/"))) break;
    Operand more = PrimaryBefore(t, Prev(t, m));
    if (more.b == std::string::npos) return Operand();
    o.b = more.b;
    o.date = false;
    o.name = true;
  }
  /* a concatenation before binds first: leave the whole alone */
  size_t before = Prev(t, o.b);
  if (before != std::string::npos && IsP(t[before], "||")) return Operand();
  return o;
}

/* Date arithmetic, each + and - in turn from the left. */
void RewriteDateArithmetic(std::vector<Tok>* tp, ZulSqlDialect d) {
  std::vector<Tok>& t = *tp;
  for (size_t i = 0; i < t.size(); i++) {
    if (!(IsP(t[i], "+") || IsP(t[i], "-"))) continue;
    Operand l = LeftOperand(t, i);
    if (l.b == std::string::npos) continue; /* unary */
    Operand r = RightOperand(t, i);
    if (r.b == std::string::npos) continue;
    bool plus = t[i].text == "+";
    std::string a = Join(t, l.b, l.e), b = Join(t, r.b, r.e), text;
    bool date = false;
    if (d == ZUL_DIALECT_SQLITE) {
      if (!l.name && !r.name) continue; /* numbers and binds only: plain arithmetic */
      text = std::string(plus ? "zul_date_add(" : "zul_date_sub(") + a + ", " + b + ")";
      date = (l.date && !r.date) || (plus && r.date && !l.date);
    } else {
      if (!l.date && !r.date) continue;
      if (plus && l.date && !r.date) {
        text = "CAST((" + a + ") + (" + b + ") * interval '1 day' AS timestamp(0))";
        date = true;
      } else if (plus && r.date && !l.date) {
        text = "CAST((" + b + ") + (" + a + ") * interval '1 day' AS timestamp(0))";
        date = true;
      } else if (!plus && l.date && r.date) {
        text = "(EXTRACT(EPOCH FROM (" + a + ") - (" + b + ")) / 86400)";
      } else if (!plus && l.date) {
        text = "CAST((" + a + ") - (" + b + ") * interval '1 day' AS timestamp(0))";
        date = true;
      } else {
        continue; /* number - date, date + date: the server refuses them */
      }
    }
    Tok g{Tok::Group, text, date};
    t.erase(t.begin() + static_cast<long>(l.b), t.begin() + static_cast<long>(r.e));
    t.insert(t.begin() + static_cast<long>(l.b), g);
    i = l.b;
  }
}

/* The operands of the / at i: the dividend [l.b, i), the primary before it
** with any * or / chain before that, and the divisor [*rb, r.e), the
** primary after it with a sign in front of it included. False when they
** are not read this way. */
bool DivisionOperands(const std::vector<Tok>& t, size_t i, Operand* l, size_t* rb, Operand* r) {
  *l = PrimaryBefore(t, Prev(t, i));
  if (l->b == std::string::npos) return false;
  for (;;) {
    size_t m = Prev(t, l->b);
    if (m == std::string::npos || !(IsP(t[m], "*") || IsP(t[m], "/"))) break;
    Operand more = PrimaryBefore(t, Prev(t, m));
    if (more.b == std::string::npos) break;
    l->b = more.b;
  }
  *rb = Next(t, i);
  if (*rb == std::string::npos) return false;
  size_t at = *rb;
  if (IsP(t[at], "-") || IsP(t[at], "+")) at = Next(t, at);
  *r = PrimaryAt(t, at);
  return r->b != std::string::npos;
}

/* Whether the operands [b, e) of an operator cut a call from its window or
** filter clause: the left one is the clause (row_number() OVER (...)), or
** the right one is a call that the clause follows. */
bool CutsWindowClause(const std::vector<Tok>& t, size_t b, size_t e) {
  auto clause = [](const Tok& x) { return Is(x, "over") || Is(x, "filter") || Is(x, "within"); };
  size_t after = Next(t, e - 1);
  return clause(t[b]) || (after != std::string::npos && clause(t[after]));
}

/* The / at *i and its operands (DivisionOperands) replaced by one group of
** the text quotient(dividend, divisor), *i left at the group; t is left as
** it is when the operands are not read, or would cut a call from its
** window clause (CutsWindowClause). */
void ReplaceDivision(
    std::vector<Tok>* tp, size_t* i,
    const std::function<std::string(const std::string&, const std::string&)>& quotient) {
  std::vector<Tok>& t = *tp;
  Operand l, r;
  size_t rb = 0;
  if (!DivisionOperands(t, *i, &l, &rb, &r) || CutsWindowClause(t, l.b, r.e)) return;
  std::string a = Join(t, l.b, *i), b = Join(t, rb, r.e);
  while (!a.empty() && std::isspace(static_cast<unsigned char>(a.back()))) a.pop_back();
  std::string text = quotient(a, b);
  t.erase(t.begin() + static_cast<long>(l.b), t.begin() + static_cast<long>(r.e));
  t.insert(t.begin() + static_cast<long>(l.b), Tok{Tok::Group, text, false});
  *i = l.b;
}

/* Division that never cuts off the fraction, each / in turn from the left
** (DivisionOperands). On SQLite, whose / between whole numbers gives a
** whole number, the pair goes through zul_div; on PostgreSQL, whose integer
** / does the same, the divisor is multiplied by 1.0 first, which makes a
** whole number numeric and leaves a floating-point one as it is. A / whose
** operands are not read this way is left as written. */
void RewriteDivision(std::vector<Tok>* tp, ZulSqlDialect d) {
  for (size_t i = 0; i < tp->size(); i++) {
    if (!IsP((*tp)[i], "/")) continue;
    ReplaceDivision(tp, &i, [d](const std::string& a, const std::string& b) {
      return d == ZUL_DIALECT_SQLITE ? "zul_div(" + a + ", " + b + ")"
                                     : "(" + a + " / ((" + b + ") * 1.0))";
    });
  }
}

/* ---------------------------------------------------------- concatenation */

/* Whether token x ends an operand: a number, bind, string, group, name or
** closing parenthesis (a sign after it is then an operator, not a sign). */
bool ConcatEndsOperand(const Tok& x) {
  return x.kind == Tok::Num || x.kind == Tok::Bind || x.kind == Tok::Group ||
         (x.kind == Tok::Opaque && x.text[0] == '\'') || IsP(x, ")") ||
         (x.kind == Tok::Word && !Keyword(x));
}

bool ArithmeticOperator(const Tok& x) {
  return IsP(x, "+") || IsP(x, "-") || IsP(x, "*") || IsP(x, "/") || IsP(x, "%");
}

/* ------------------------------------------------ numbers on PostgreSQL */

/* Set while a PostgreSQL text is rewritten again after the server refused
** the numeric form of its arithmetic: operands keep the types the server
** gives them, as written. */
thread_local bool g_numbers_as_written = false;

/* The functions of numbers that PostgreSQL has in a numeric form beside a
** double precision one (or beside none for an integer): each argument is
** given as numeric, so that the numeric form is the one taken. */
bool NumericCall(const std::string& name) {
  static const char* const kCalls[] = {"abs", "ceil",  "ceiling", "exp",  "floor", "ln",   "log",
                                       "mod", "power", "round",   "sign", "sqrt",  "trunc"};
  for (const char* c : kCalls)
    if (name == c) return true;
  return false;
}

/* The functions whose arguments after the first count characters or
** places: PostgreSQL takes an integer there and no numeric, so arithmetic
** inside them keeps the types the server gives it. */
bool CountingCall(const std::string& name) {
  static const char* const kCalls[] = {"lpad",   "rpad",       "chr",       "left",   "right",
                                       "repeat", "split_part", "substring", "overlay"};
  for (const char* c : kCalls)
    if (name == c) return true;
  return false;
}

/* Whether the operand [b, e) is or holds a date as written: SYSDATE or the
** session's clock, a call that yields a date, a date group, or a typed
** literal (DATE '...', TIMESTAMP '...', INTERVAL '...'). */
bool DateLike(const std::vector<Tok>& t, size_t b, size_t e) {
  static const char* const kClocks[] = {"sysdate", "localtimestamp", "current_date",
                                        "current_timestamp", "systimestamp"};
  static const char* const kTyped[] = {"date", "timestamp", "interval"};
  for (size_t i = b; i < e; i++) {
    const Tok& x = t[i];
    if (x.kind == Tok::Group && x.date) return true;
    if (x.kind == Tok::Opaque && x.text[0] == '\'') {
      size_t p = Prev(t, i);
      for (const char* w : kTyped)
        if (p != std::string::npos && Is(t[p], w)) return true;
    }
    if (x.kind != Tok::Word) continue;
    std::string l = Lower(x.text);
    if (DateCall(l)) return true;
    for (const char* w : kClocks)
      if (l == w) return true;
    size_t n = Next(t, i);
    for (const char* w : kTyped)
      if (l == w && n != std::string::npos && t[n].kind == Tok::Opaque && t[n].text[0] == '\'')
        return true;
  }
  return false;
}

/* Whether [b, e) holds an arithmetic operator outside parentheses: what
** it yields is typed by the operands the pass gives the operator. */
bool ArithmeticAtTop(const std::vector<Tok>& t, size_t b, size_t e) {
  int depth = 0;
  for (size_t i = b; i < e; i++) {
    if (IsP(t[i], "(")) depth++;
    if (IsP(t[i], ")")) depth--;
    if (depth == 0 && ArithmeticOperator(t[i])) return true;
  }
  return false;
}

bool Delimited(const std::vector<Tok>& t, const Operand& o);

/* Whether the primary o, an operand of arithmetic, is given as numeric: an
** integer literal, a bind variable, a name, a call (other than a numeric
** function, CAST, or one that yields a date) or a parenthesised operand
** that is no arithmetic of its own. A decimal literal already is numeric;
** a string takes the type of the other operand; an operand with a cast
** written after it (x::int), or that does not stand alone (Delimited: a
** call's window clause), keeps its own. */
bool GivenAsNumeric(const std::vector<Tok>& t, const Operand& o) {
  if (o.b == std::string::npos || !Delimited(t, o)) return false;
  size_t before = Prev(t, o.b), after = Next(t, o.e - 1);
  if ((before != std::string::npos && (IsP(t[before], "::") || IsP(t[before], "."))) ||
      (after != std::string::npos && (IsP(t[after], "::") || IsP(t[after], "."))))
    return false;
  if (DateLike(t, o.b, o.e)) return false;
  const Tok& x = t[o.b];
  if (o.e == o.b + 1) {
    if (x.kind == Tok::Num) return x.text.find_first_not_of("0123456789") == std::string::npos;
    if (x.kind == Tok::Bind) return true;
    if (x.kind == Tok::Group) return true;
    if (x.kind != Tok::Word || Keyword(x)) return false;
    static const char* const kNotNumbers[] = {"rownum", "level", "user", "true", "false"};
    std::string l = Lower(x.text);
    for (const char* w : kNotNumbers)
      if (l == w) return false;
    return after == std::string::npos ||
           !(t[after].kind == Tok::Opaque && t[after].text[0] == '\'');
  }
  if (IsP(x, "(")) return !ArithmeticAtTop(t, o.b + 1, o.e - 1);
  if (x.kind == Tok::Word) {
    std::string l = Lower(x.text);
    return !NumericCall(l) && l != "cast";
  }
  return true; /* a qualified name */
}

/* One operand to be written as CAST(operand AS type). */
struct CastAt {
  size_t b, e;
  const char* type;
};

/* The arguments of the call whose '(' is at open and ')' at close, each
** as [b, e) without the blanks around it; an empty argument as b == e. */
std::vector<std::pair<size_t, size_t>> CallArguments(const std::vector<Tok>& t, size_t open,
                                                     size_t close) {
  std::vector<std::pair<size_t, size_t>> args;
  int depth = 0;
  size_t start = open + 1;
  for (size_t k = open + 1; k <= close; k++) {
    if (IsP(t[k], "(")) depth++;
    if (IsP(t[k], ")") && k < close) depth--;
    if (!(k == close || (depth == 0 && IsP(t[k], ",")))) continue;
    size_t b = Next(t, start - 1), e = Prev(t, k);
    start = k + 1;
    if (b == std::string::npos || e == std::string::npos || b > e || b >= k) {
      args.push_back({k, k});
      continue;
    }
    args.push_back({b, e + 1});
  }
  return args;
}

/* [b, e) without the parentheses that enclose all of it. */
std::pair<size_t, size_t> Unwrapped(const std::vector<Tok>& t, size_t b, size_t e) {
  while (e > b + 1 && IsP(t[b], "(") && Close(t, b) == e - 1) {
    size_t nb = Next(t, b), ne = Prev(t, e - 1);
    if (nb == std::string::npos || ne == std::string::npos || nb > ne) break;
    b = nb;
    e = ne + 1;
  }
  return {b, e};
}

/* The aggregates that pass their argument's value through (MIN, MAX) or
** compute a number of it (SUM, AVG). */
bool ValueAggregate(const std::string& name) {
  return name == "min" || name == "max" || name == "sum" || name == "avg";
}

/* The bind variable that [b, e) stands for as a value: a bind on its own,
** in parentheses, or the argument of a ValueAggregate (DISTINCT or ALL
** before it); npos for anything else. A character host value or an
** untyped placeholder there takes its type from what it meets. */
size_t HostValueIn(const std::vector<Tok>& t, size_t b, size_t e) {
  std::tie(b, e) = Unwrapped(t, b, e);
  if (b >= e) return std::string::npos;
  if (e == b + 1) return t[b].kind == Tok::Bind ? b : std::string::npos;
  size_t open = Next(t, b);
  if (t[b].kind != Tok::Word || open == std::string::npos || !IsP(t[open], "(") ||
      Close(t, open) + 1 != e || !ValueAggregate(Lower(t[b].text)))
    return std::string::npos;
  std::vector<std::pair<size_t, size_t>> args = CallArguments(t, open, e - 1);
  if (args.size() != 1) return std::string::npos;
  size_t ab = args[0].first;
  if (ab < args[0].second && (Is(t[ab], "distinct") || Is(t[ab], "all"))) ab = Next(t, ab);
  return ab == std::string::npos ? ab : HostValueIn(t, ab, args[0].second);
}

/* Whether [b, e) is MIN, MAX, SUM or AVG of a host value (HostValueIn):
** the server has no type for it on its own. */
bool AggregateOfHost(const std::vector<Tok>& t, size_t b, size_t e) {
  size_t host = HostValueIn(t, b, e);
  return host != std::string::npos && Unwrapped(t, b, e).first != host;
}

/* Whether [b, e) is a number as written: a numeric literal (a sign before
** it too), arithmetic, or a call that yields a number (a numeric function,
** COUNT, SUM, AVG). A name's type is the server's and counts as none. */
bool NumberAsWritten(const std::vector<Tok>& t, size_t b, size_t e) {
  std::tie(b, e) = Unwrapped(t, b, e);
  if (b >= e || DateLike(t, b, e)) return false;
  if (e == b + 1) return t[b].kind == Tok::Num;
  if (ArithmeticAtTop(t, b, e)) return true;
  size_t open = Next(t, b);
  if (t[b].kind != Tok::Word || open == std::string::npos || !IsP(t[open], "(") ||
      Close(t, open) + 1 != e)
    return false;
  std::string l = Lower(t[b].text);
  return NumericCall(l) || l == "count" || l == "sum" || l == "avg";
}

/* The operand of the comparison operator at op on one side: the primary
** next to it, widened to the arithmetic it belongs to when an arithmetic
** operator stands beyond it (then a number as written). */
bool ComparedOperand(const std::vector<Tok>& t, size_t op, bool right, size_t* b, size_t* e,
                     bool* arithmetic) {
  Operand o = right ? PrimaryAt(t, Next(t, op)) : PrimaryBefore(t, Prev(t, op));
  if (o.b == std::string::npos) return false;
  size_t beyond = right ? Next(t, o.e - 1) : Prev(t, o.b);
  *arithmetic = beyond != std::string::npos && ArithmeticOperator(t[beyond]);
  *b = o.b;
  *e = o.e;
  return true;
}

/* Whether [b, e) is a name or a call other than one of a date, whose
** type is the server's: beside a host value that must share its type, the
** host value is given as numeric, and a name of another type makes the
** server refuse the numeric form (the text is then prepared again with
** the types as written). */
bool NameOrCall(const std::vector<Tok>& t, size_t b, size_t e) {
  std::tie(b, e) = Unwrapped(t, b, e);
  if (b >= e || t[b].kind != Tok::Word || Keyword(t[b]) || DateLike(t, b, e)) return false;
  Operand o = PrimaryAt(t, b);
  return o.b == b && o.e == e;
}

/* Whether [b, e) is a string literal (in parentheses too). */
bool StringLiteral(const std::vector<Tok>& t, size_t b, size_t e) {
  std::tie(b, e) = Unwrapped(t, b, e);
  return e == b + 1 && t[b].kind == Tok::Opaque && t[b].text[0] == '\'';
}

/* Whether x compares two values. */
bool ComparisonOperator(const Tok& x) {
  static const char* const kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
  for (const char* o : kOps)
    if (IsP(x, o)) return true;
  return false;
}

/* The casts that give every operand of arithmetic and every argument of a
** numeric function in t the numeric type (a ROUND or TRUNC's places an
** integer), at every depth; none inside the character-counting arguments
** of CountingCall functions, and none on either side of a + or - that
** has a date as an operand. A character host value or placeholder is
** numeric too where its value meets a number: inside SUM and AVG; inside
** MIN or MAX that is itself an operand of arithmetic or of a numeric
** function; among the compared values or the results of DECODE that hold
** a number as written, MIN or MAX of a host value, or a name or call whose
** type is the server's (unless the first result is a string literal,
** which makes the results text); among the arguments of NVL, COALESCE,
** GREATEST and LEAST that hold a number as written; among the values that
** a DECODE or NVL under arithmetic passes on; and on one side of a
** comparison whose other side is a number as written. */
std::vector<CastAt> NumericCasts(const std::vector<Tok>& t) {
  std::vector<bool> counting(t.size(), false);
  for (size_t i = 0; i < t.size(); i++) {
    size_t open = Next(t, i);
    if (t[i].kind != Tok::Word || open == std::string::npos || !IsP(t[open], "(") ||
        !CountingCall(Lower(t[i].text)))
      continue;
    size_t close = Close(t, open);
    for (size_t k = open; k < close && k < t.size(); k++) counting[k] = true;
  }
  std::vector<CastAt> casts;
  std::function<void(size_t, size_t)> numeric_inside;
  auto add = [&](size_t b, size_t e, const char* type) {
    for (const CastAt& c : casts)
      if (c.b == b && c.e == e) return;
    casts.push_back({b, e, type});
    if (std::strcmp(type, "numeric") == 0) numeric_inside(b, e);
  };
  /* the host values that [b, e) passes on as its value cast to numeric:
  ** one standing for it (HostValueIn), those that the argument of MIN,
  ** MAX, SUM or AVG passes on, those among the results of a DECODE whose
  ** first result is no string literal, those among the arguments of NVL,
  ** COALESCE, GREATEST and LEAST */
  numeric_inside = [&](size_t b, size_t e) {
    size_t host = HostValueIn(t, b, e);
    if (host != std::string::npos) {
      add(host, host + 1, "numeric");
      return;
    }
    std::tie(b, e) = Unwrapped(t, b, e);
    size_t open = b < e ? Next(t, b) : std::string::npos;
    if (open == std::string::npos || t[b].kind != Tok::Word || !IsP(t[open], "(") ||
        Close(t, open) + 1 != e)
      return;
    std::string name = Lower(t[b].text);
    std::vector<std::pair<size_t, size_t>> args = CallArguments(t, open, e - 1);
    if (ValueAggregate(name) && args.size() == 1) {
      size_t ab = args[0].first;
      if (ab < args[0].second && (Is(t[ab], "distinct") || Is(t[ab], "all"))) ab = Next(t, ab);
      if (ab != std::string::npos && ab < args[0].second) numeric_inside(ab, args[0].second);
    } else if (name == "decode" && args.size() >= 3) {
      if (StringLiteral(t, args[2].first, args[2].second)) return;
      for (size_t k = 2; k < args.size(); k += 2) numeric_inside(args[k].first, args[k].second);
      if (args.size() % 2 == 0) numeric_inside(args.back().first, args.back().second);
    } else if (name == "nvl" || name == "coalesce" || name == "greatest" || name == "least") {
      for (const auto& x : args) numeric_inside(x.first, x.second);
    }
  };
  /* the host values of a set of values that must share one type cast to
  ** numeric when one of the set is a number as written, MIN or MAX of a
  ** host value (which the server cannot type on its own) or, with names,
  ** a name or call (NameOrCall); none when one is a string literal */
  auto same_type = [&](const std::vector<std::pair<size_t, size_t>>& set, bool names) {
    bool number = false;
    for (const auto& a : set) {
      if (StringLiteral(t, a.first, a.second)) return;
      size_t host = HostValueIn(t, a.first, a.second);
      number = number || NumberAsWritten(t, a.first, a.second) ||
               AggregateOfHost(t, a.first, a.second) ||
               (names && host == std::string::npos && NameOrCall(t, a.first, a.second));
    }
    if (!number) return;
    for (const auto& a : set) numeric_inside(a.first, a.second);
  };
  /* whether [b, e) is a DECODE whose first result is no string literal,
  ** or an NVL, COALESCE, GREATEST or LEAST, that passes on a number: a
  ** result that is a number as written, MIN or MAX of a host value, a name
  ** or call whose type is the server's, or another such choice */
  std::function<bool(size_t, size_t)> choice_of_number = [&](size_t b, size_t e) {
    std::tie(b, e) = Unwrapped(t, b, e);
    size_t open = b < e ? Next(t, b) : std::string::npos;
    if (open == std::string::npos || t[b].kind != Tok::Word || !IsP(t[open], "(") ||
        Close(t, open) + 1 != e)
      return false;
    std::string name = Lower(t[b].text);
    std::vector<std::pair<size_t, size_t>> args = CallArguments(t, open, e - 1), results;
    if (name == "decode" && args.size() >= 3) {
      if (StringLiteral(t, args[2].first, args[2].second)) return false;
      for (size_t k = 2; k < args.size(); k += 2) results.push_back(args[k]);
      if (args.size() % 2 == 0) results.push_back(args.back());
    } else if (name == "nvl" || name == "coalesce" || name == "greatest" || name == "least") {
      results = args;
    }
    for (const auto& a : results) {
      if (StringLiteral(t, a.first, a.second)) return false;
      if (NumberAsWritten(t, a.first, a.second) || AggregateOfHost(t, a.first, a.second) ||
          (HostValueIn(t, a.first, a.second) == std::string::npos &&
           NameOrCall(t, a.first, a.second)) ||
          choice_of_number(a.first, a.second))
        return true;
    }
    return false;
  };
  for (size_t i = 0; i < t.size(); i++) {
    if (counting[i]) continue;
    if (ComparisonOperator(t[i])) {
      size_t lb = 0, le = 0, rb = 0, re = 0;
      bool la = false, ra = false;
      if (!ComparedOperand(t, i, false, &lb, &le, &la) ||
          !ComparedOperand(t, i, true, &rb, &re, &ra))
        continue;
      /* a choice that passes on a number makes the host values the other
      ** side passes on numbers: two DECODEs of host values have a common
      ** type so */
      if (choice_of_number(lb, le) && !StringLiteral(t, rb, re)) numeric_inside(rb, re);
      if (choice_of_number(rb, re) && !StringLiteral(t, lb, le)) numeric_inside(lb, le);
      /* MIN or MAX of a host value, which the server cannot type on its
      ** own, is numeric beside anything but a string literal */
      bool lagg = AggregateOfHost(t, lb, le), ragg = AggregateOfHost(t, rb, re);
      if (la || NumberAsWritten(t, lb, le) || (ragg && !StringLiteral(t, lb, le)))
        numeric_inside(rb, re);
      if (ra || NumberAsWritten(t, rb, re) || (lagg && !StringLiteral(t, rb, re)))
        numeric_inside(lb, le);
      continue;
    }
    if (t[i].kind == Tok::Word && (Prev(t, i) == std::string::npos || !IsP(t[Prev(t, i)], "."))) {
      std::string name = Lower(t[i].text);
      size_t open = Next(t, i);
      size_t close =
          open != std::string::npos && IsP(t[open], "(") ? Close(t, open) : std::string::npos;
      if (close != std::string::npos) {
        std::vector<std::pair<size_t, size_t>> args = CallArguments(t, open, close);
        if (name == "sum" || name == "avg") {
          numeric_inside(i, close + 1);
        } else if (name == "decode" && args.size() >= 3) {
          std::vector<std::pair<size_t, size_t>> compared{args[0]}, results;
          for (size_t k = 1; k < args.size(); k++)
            ((k % 2 == 1 && k + 1 < args.size()) ? compared : results).push_back(args[k]);
          same_type(compared, true);
          if (!StringLiteral(t, results[0].first, results[0].second)) same_type(results, true);
        } else if (name == "nvl" || name == "coalesce" || name == "greatest" || name == "least") {
          same_type(args, false);
        }
      }
    }
    if (ArithmeticOperator(t[i])) {
      size_t prev = Prev(t, i), next = Next(t, i);
      bool binary = prev != std::string::npos && ConcatEndsOperand(t[prev]);
      Operand l = binary ? PrimaryBefore(t, prev) : Operand();
      Operand r;
      if (next != std::string::npos && !IsP(t[next], "+") && !IsP(t[next], "-"))
        r = PrimaryAt(t, next);
      bool additive = IsP(t[i], "+") || IsP(t[i], "-");
      if (additive && ((l.b != std::string::npos && DateLike(t, l.b, l.e)) ||
                       (r.b != std::string::npos && DateLike(t, r.b, r.e))))
        continue;
      if (GivenAsNumeric(t, l)) add(l.b, l.e, "numeric");
      if (GivenAsNumeric(t, r)) add(r.b, r.e, "numeric");
      continue;
    }
    size_t open = Next(t, i);
    size_t prev = Prev(t, i);
    if (t[i].kind != Tok::Word || open == std::string::npos || !IsP(t[open], "(") ||
        (prev != std::string::npos && IsP(t[prev], ".")) || !NumericCall(Lower(t[i].text)))
      continue;
    size_t close = Close(t, open);
    if (close == std::string::npos) continue;
    std::string name = Lower(t[i].text);
    int arg = 0;
    for (const auto& range : CallArguments(t, open, close)) {
      size_t b = range.first, e = range.second;
      int n = arg++;
      if (b >= e) continue;
      bool places = (name == "round" || name == "trunc") && n == 1;
      if (places) {
        if (!(e == b + 1 && t[b].kind == Tok::Num &&
              t[b].text.find_first_not_of("0123456789") == std::string::npos))
          add(b, e, "integer");
        continue;
      }
      if (ArithmeticAtTop(t, b, e) || DateLike(t, b, e)) continue;
      if (e == b + 1 && t[b].kind == Tok::Num && !GivenAsNumeric(t, {b, e, false, false})) continue;
      size_t fn = t[b].kind == Tok::Word ? Next(t, b) : std::string::npos;
      if (fn != std::string::npos && IsP(t[fn], "(") && Close(t, fn) + 1 == e &&
          (NumericCall(Lower(t[b].text)) || Is(t[b], "cast")))
        continue;
      add(b, e, "numeric");
    }
  }
  return casts;
}

/* Every operand of arithmetic and every argument of a numeric function
** given as numeric (NumericCasts), written as CAST(... AS numeric), so that
** integer columns, integer literals, aggregates such as COUNT and SUM of
** integers, character values and untyped placeholders all compute as
** NUMBER does: no integer division, no integer overflow, no function in
** double precision. */
void TypeNumbers(std::vector<Tok>* tp) {
  std::vector<Tok>& t = *tp;
  std::vector<CastAt> casts = NumericCasts(t);
  if (casts.empty()) return;
  std::vector<Tok> out;
  out.reserve(t.size() + casts.size() * 6);
  for (size_t p = 0; p <= t.size(); p++) {
    /* closes at p, the innermost (latest start) first */
    std::vector<const CastAt*> ends, starts;
    for (const CastAt& c : casts) {
      if (c.e == p) ends.push_back(&c);
      if (c.b == p) starts.push_back(&c);
    }
    std::sort(ends.begin(), ends.end(),
              [](const CastAt* a, const CastAt* b) { return a->b > b->b; });
    std::sort(starts.begin(), starts.end(),
              [](const CastAt* a, const CastAt* b) { return a->e > b->e; });
    for (const CastAt* c : ends) {
      out.push_back(Tok{Tok::Space, " "});
      out.push_back(Tok{Tok::Word, "AS"});
      out.push_back(Tok{Tok::Space, " "});
      out.push_back(Tok{Tok::Word, c->type});
      out.push_back(Tok{Tok::Punct, ")"});
    }
    for (size_t k = 0; k < starts.size(); k++) {
      out.push_back(Tok{Tok::Word, "CAST"});
      out.push_back(Tok{Tok::Punct, "("});
    }
    if (p < t.size()) out.push_back(t[p]);
  }
  t.swap(out);
}

/* The significant digits a quotient keeps on PostgreSQL, as NUMBER's own
** arithmetic keeps them. */
constexpr int kQuotientDigits = 38;

/* Division on PostgreSQL once the operands are numeric: the quotient to
** kQuotientDigits significant digits, whatever its size. The server's own
** numeric division keeps as few as 16; the divisor is given 60 places,
** which makes it keep at least that many, and the quotient is rounded to
** its significant digits in its scientific notation (to_char ... EEEE,
** exact for a numeric) and read back, so that 1 / (1 / 3) is 3 again. The
** unary plus keeps the item's name as the server gives an expression's.
** The parentheses inside are rewritten first, then each / of this level
** from the left (DivisionOperands). The arguments of a CountingCall keep
** the server's division: a count of characters takes the whole part. */
void RewriteNumericDivision(std::vector<Tok>* tp) {
  std::vector<Tok>& t = *tp;
  for (size_t i = 0; i < t.size(); i++) {
    if (!IsP(t[i], "(")) continue;
    size_t close = Close(t, i);
    if (close == std::string::npos) continue;
    size_t fn = Prev(t, i);
    if (fn != std::string::npos && t[fn].kind == Tok::Word && CountingCall(Lower(t[fn].text))) {
      i = close;
      continue;
    }
    std::vector<Tok> inner(t.begin() + static_cast<long>(i) + 1,
                           t.begin() + static_cast<long>(close));
    RewriteNumericDivision(&inner);
    t.erase(t.begin() + static_cast<long>(i) + 1, t.begin() + static_cast<long>(close));
    t.insert(t.begin() + static_cast<long>(i) + 1, inner.begin(), inner.end());
    i += inner.size() + 1;
  }
  static const std::string kFormat = "'9." + std::string(kQuotientDigits - 1, '9') + "EEEE'";
  for (size_t i = 0; i < t.size(); i++) {
    if (IsP(t[i], "(")) {
      size_t close = Close(t, i);
      if (close != std::string::npos) i = close; /* its own level, rewritten above */
      continue;
    }
    if (!IsP(t[i], "/")) continue;
    ReplaceDivision(tp, &i, [](const std::string& a, const std::string& b) {
      return "(+CAST(to_char((" + a + ") / ((" + b + ") + 0e-60), " + kFormat + ") AS numeric))";
    });
  }
}

/* The end of the primary [b, e) with the casts written after it
** ("x::numeric(9,2)"). */
size_t PastCasts(const std::vector<Tok>& t, size_t e) {
  for (;;) {
    size_t c = Next(t, e - 1);
    if (c == std::string::npos || !IsP(t[c], "::")) return e;
    size_t type = Next(t, c);
    if (type == std::string::npos || t[type].kind != Tok::Word) return e;
    e = type + 1;
    size_t open = Next(t, type);
    if (open != std::string::npos && IsP(t[open], "(")) {
      size_t close = Close(t, open);
      if (close == std::string::npos) return e;
      e = close + 1;
    }
  }
}

/* The operand of the || at op on its right (right) or left side, [b, e):
** on SQLite, where || binds before every other operator, the primary beside
** it with a sign written in front of it; on PostgreSQL, where it binds after
** arithmetic, the primaries joined by + - * / % beside it, with their signs
** and casts. b == npos when there is none. */
Operand ConcatOperand(const std::vector<Tok>& t, size_t op, bool right, ZulSqlDialect d) {
  Operand o;
  const bool chain = d == ZUL_DIALECT_POSTGRES;
  if (right) {
    size_t at = Next(t, op);
    for (;;) {
      size_t start = at;
      while (at != std::string::npos && (IsP(t[at], "+") || IsP(t[at], "-"))) at = Next(t, at);
      Operand p = PrimaryAt(t, at);
      if (p.b == std::string::npos) return o;
      if (o.b == std::string::npos) o.b = start;
      o.e = chain ? PastCasts(t, p.e) : p.e;
      size_t m = Next(t, o.e - 1);
      if (!chain || m == std::string::npos || !ArithmeticOperator(t[m])) return o;
      at = Next(t, m);
    }
  }
  size_t at = Prev(t, op);
  for (;;) {
    Operand p = PrimaryBefore(t, at);
    if (p.b == std::string::npos) return o;
    size_t c = Prev(t, p.b);
    while (chain && c != std::string::npos && IsP(t[c], "::")) {
      Operand q = PrimaryBefore(t, Prev(t, c));
      if (q.b == std::string::npos) break;
      p.b = q.b;
      c = Prev(t, p.b);
    }
    if (o.b == std::string::npos) o.e = p.e;
    o.b = p.b;
    if (c == std::string::npos || !ArithmeticOperator(t[c])) return o;
    size_t before = Prev(t, c);
    bool unary = before == std::string::npos || !ConcatEndsOperand(t[before]);
    if (unary && (IsP(t[c], "+") || IsP(t[c], "-"))) {
      o.b = c;
      return o;
    }
    if (!chain || unary) return o;
    at = before;
  }
}

/* An operand of || written so that a number reads as its shortest decimal
** on both databases: on SQLite through the connection's zul_text; on
** PostgreSQL, whose numeric keeps the zeros of its scale ("1.50"), the
** operand's text with the zeros ending a fraction taken off when it is a
** numeric, else as it is (the pattern then matches only the empty text,
** which stays empty). The type is asked of a CASE that is never evaluated,
** so the operand runs once, and a regular expression cannot fail where a
** constant is folded, as a cast back to numeric of a constant text would.
** probe is the operand as that CASE asks its type: x with the operands of ||
** inside it already written standing as a text NULL, so that an operand
** nested in parentheses or calls is not copied twice per level. */
std::string ConcatText(const std::string& x, const std::string& probe, ZulSqlDialect d) {
  if (d == ZUL_DIALECT_SQLITE) return "zul_text(" + x + ")";
  return "regexp_replace(CAST(" + x + " AS text), CASE WHEN CAST(pg_typeof(CASE WHEN false THEN " +
         probe + " END) AS oid) = 1700 THEN '([.][0-9]*[1-9])0+$|[.]0+$' ELSE '^$' END, E'\\\\1')";
}

/* Whether the operand [b, e) stands alone between operators: not the
** window or filter clause of a call before it (row_number() OVER (...),
** WITHIN GROUP (...)), nor a call followed by one, nor the type name of a
** typed literal (DATE '2024-03-01'); such operands are left as written. */
bool Delimited(const std::vector<Tok>& t, const Operand& o) {
  auto clause = [](const Tok& x) { return Is(x, "over") || Is(x, "filter") || Is(x, "within"); };
  size_t before = Prev(t, o.b), after = Next(t, o.e - 1);
  if (clause(t[o.b])) return false;
  if (before != std::string::npos &&
      (IsP(t[before], ")") || (t[before].kind == Tok::Word && !Keyword(t[before])) ||
       (t[before].kind == Tok::Opaque && t[before].text[0] == '\'')))
    return false;
  return after == std::string::npos ||
         !(clause(t[after]) || (t[after].kind == Tok::Opaque && t[after].text[0] == '\''));
}

/* After the operands of || or SQLite's arithmetic were written (before:
** the tokens until then, each in the place it keeps), each item of a
** query's top-level select list whose text changed and that has no alias
** is given its text before as its name ("'x' || name", "qty * price"),
** which SQLite names it by and which the rewritten text would otherwise
** replace. */
void KeepItemNames(std::vector<Tok>* tp, const std::vector<Tok>& before) {
  static const char* const kEnds[] = {"from",  "into",  "where",  "group", "having", "order",
                                      "union", "minus", "except", "for",   "limit",  "intersect"};
  std::vector<Tok>& t = *tp;
  size_t k = Next(before, static_cast<size_t>(-1));
  if (k == std::string::npos || !Is(before[k], "select")) return;
  size_t first = Next(before, k);
  if (first != std::string::npos &&
      (Is(before[first], "distinct") || Is(before[first], "all") || Is(before[first], "unique")))
    k = first;
  int depth = 0;
  size_t item = k + 1;
  for (size_t i = k + 1; i <= before.size(); i++) {
    bool end = i == before.size();
    for (const char* w : kEnds) end = end || (depth == 0 && Is(before[i], w));
    if (!end && IsP(before[i], "(")) depth++;
    if (!end && IsP(before[i], ")")) depth--;
    if (!end && !(depth == 0 && IsP(before[i], ","))) continue;
    size_t last = Prev(before, i);
    bool changed = Join(before, item, i) != Join(t, item, i);
    if (changed && last != std::string::npos && last >= item) {
      size_t p = Prev(before, last);
      const Tok& l = before[last];
      bool name =
          (l.kind == Tok::Word && !Keyword(l)) || (l.kind == Tok::Opaque && l.text[0] == '"');
      bool alias = name && p != std::string::npos && p >= item &&
                   (Is(before[p], "as") || ConcatEndsOperand(before[p]));
      if (!alias) {
        std::string text = Join(before, Next(before, item - 1), last + 1), quoted;
        for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        t[last].text += " AS \"" + quoted + "\"";
      }
    }
    if (end) return;
    item = i + 1;
  }
}

/* The operands of every || written by ConcatText, the innermost first; a
** string literal stays as it is, and so does a bind variable on PostgreSQL
** (whose value is sent as its own text). An operand rewritten becomes one
** group token followed by empty ones, so the places of the others hold. */
void RewriteConcatenation(std::vector<Tok>* tp, ZulSqlDialect d) {
  std::vector<Tok>& t = *tp;
  std::vector<std::pair<int, size_t>> ops; /* (-depth, place) of each || */
  int depth = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (IsP(t[i], "(")) depth++;
    if (IsP(t[i], ")")) depth--;
    if (IsP(t[i], "||")) ops.push_back({-depth, i});
  }
  if (ops.empty()) return;
  std::sort(ops.begin(), ops.end());
  std::vector<bool> written(t.size(), false);
  for (const auto& op : ops) {
    for (bool right : {true, false}) {
      Operand o = ConcatOperand(t, op.second, right, d);
      if (o.b == std::string::npos || written[o.b] || !Delimited(t, o)) continue;
      size_t last = Prev(t, o.e);
      bool single = last == o.b;
      if (single && t[o.b].kind == Tok::Opaque) continue; /* a string literal */
      if (single && t[o.b].kind == Tok::Bind && d == ZUL_DIALECT_POSTGRES) continue;
      std::string probe;
      for (size_t k = o.b; k < o.e; k++) /* an operand taken into a later one is blank */
        probe += written[k] && t[k].kind == Tok::Group ? "CAST(NULL AS text)" : t[k].text;
      std::string text = ConcatText(Join(t, o.b, o.e), probe, d);
      t[o.b] = Tok{Tok::Group, text, false};
      for (size_t k = o.b + 1; k < o.e; k++) t[k] = Tok{Tok::Space, "", false};
      written[o.b] = true;
    }
  }
}

/* The arguments of the call whose '(' is at open, as texts. */
std::vector<std::string> Args(const std::vector<Tok>& t, size_t open, size_t close) {
  std::vector<std::string> a;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open + 1; i < close; i++) {
    if (IsP(t[i], "(")) depth++;
    if (IsP(t[i], ")")) depth--;
    if (depth == 0 && IsP(t[i], ",")) {
      a.push_back(Join(t, start, i));
      start = i + 1;
    }
  }
  a.push_back(Join(t, start, close));
  return a;
}

/* date_trunc's field for a TRUNC / ROUND format, or empty. */
std::string TruncField(std::string fmt) {
  std::string f;
  for (char c : fmt)
    if (c != '\'' && c != ' ') f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (f.empty() || f == "DD" || f == "DDD" || f == "J") return "day";
  if (f == "MM" || f == "MON" || f == "MONTH") return "month";
  if (f == "YYYY" || f == "YEAR" || f == "YY") return "year";
  if (f == "HH" || f == "HH24") return "hour";
  if (f == "MI") return "minute";
  return "";
}

/* The calls the PostgreSQL forms are written for: the product's date
** functions and INSTR, which PostgreSQL lacks, and TRUNC, ROUND and SUBSTR,
** whose PostgreSQL meaning differs. */
bool PostgresFormCall(const std::string& name) {
  static const char* const kCalls[] = {"add_months", "last_day", "months_between", "trunc",
                                       "round",      "instr",    "substr"};
  for (const char* c : kCalls)
    if (name == c) return true;
  return false;
}

/* PostgreSQL forms of the date functions and INSTR; false with *why. */
bool RewritePostgresCalls(std::vector<Tok>* tp, std::string* why) {
  std::vector<Tok>& t = *tp;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i].kind != Tok::Word) continue;
    size_t open = Next(t, i);
    if (open == std::string::npos || !IsP(t[open], "(")) continue;
    size_t prev = Prev(t, i);
    if (prev != std::string::npos && IsP(t[prev], ".")) continue;
    std::string name = Lower(t[i].text);
    if (!PostgresFormCall(name)) continue;
    size_t close = Close(t, open);
    if (close == std::string::npos) continue;
    /* the arguments first, so nested calls are rewritten inside out */
    std::vector<Tok> inner(t.begin() + static_cast<long>(open) + 1, t.begin() + static_cast<long>(close));
    if (!RewritePostgresCalls(&inner, why)) return false;
    t.erase(t.begin() + static_cast<long>(open) + 1, t.begin() + static_cast<long>(close));
    t.insert(t.begin() + static_cast<long>(open) + 1, inner.begin(), inner.end());
    close = open + 1 + inner.size();
    std::vector<std::string> a = Args(t, open, close);
    std::string text;
    bool date = true;
    if (name == "add_months" && a.size() == 2) {
      const std::string& d = a[0];
      std::string month = "date_trunc('month', " + d + ")";
      text = "CAST(CASE WHEN date_trunc('day', " + d + ") = " + month + " + interval '1 month - 1 day' THEN " + month +
             " + ((" + a[1] + ") + 1) * interval '1 month' - interval '1 day' + ((" + d + ") - date_trunc('day', " +
             d + ")) ELSE (" + d + ") + (" + a[1] + ") * interval '1 month' END AS timestamp(0))";
    } else if (name == "last_day" && a.size() == 1) {
      text = "CAST(date_trunc('month', " + a[0] + ") + interval '1 month - 1 day' + ((" + a[0] +
             ") - date_trunc('day', " + a[0] + ")) AS timestamp(0))";
    } else if (name == "months_between" && a.size() == 2) {
      const std::string &x = a[0], &y = a[1];
      auto last = [](const std::string& v) {
        return "date_trunc('day', " + v + ") = date_trunc('month', " + v + ") + interval '1 month - 1 day'";
      };
      text = "((EXTRACT(YEAR FROM " + x + ") - EXTRACT(YEAR FROM " + y + ")) * 12 + EXTRACT(MONTH FROM " + x +
             ") - EXTRACT(MONTH FROM " + y + ") + CASE WHEN EXTRACT(DAY FROM " + x + ") = EXTRACT(DAY FROM " + y +
             ") OR (" + last(x) + " AND " + last(y) + ") THEN 0 ELSE (EXTRACT(EPOCH FROM (" + x +
             ") - date_trunc('month', " + x + ")) - EXTRACT(EPOCH FROM (" + y + ") - date_trunc('month', " + y +
             "))) / 86400 / 31 END)";
      date = false;
    } else if ((name == "trunc" || name == "round") && !a.empty() && a.size() <= 2) {
      std::vector<Tok> at = Lex(a[0]);
      bool is_date = a.size() == 2 && !a[1].empty() && a[1].find('\'') != std::string::npos;
      for (const Tok& x : at)
        if (Is(x, "sysdate") || (x.kind == Tok::Word && DateCall(Lower(x.text))) || (x.kind == Tok::Group && x.date) ||
            (g_names_are_dates && x.kind == Tok::Word))
          is_date = true;
      if (!is_date) continue; /* a number: PostgreSQL's own trunc and round */
      std::string field = TruncField(a.size() == 2 ? a[1] : "");
      if (field.empty()) {
        *why = "TRUNC or ROUND of a date with the format " + a[1] + " is not translated for PostgreSQL";
        return false;
      }
      std::string half = field == "day"     ? "12 hours"
                         : field == "hour"  ? "30 minutes"
                         : field == "minute" ? "30 seconds"
                         : "";
      if (name == "round" && half.empty()) {
        *why = "ROUND of a date to a month or year is not translated for PostgreSQL";
        return false;
      }
      text = "CAST(date_trunc('" + field + "', " + a[0] + (name == "round" ? " + interval '" + half + "'" : "") +
             ") AS timestamp(0))";
    } else if (name == "substr" && (a.size() == 2 || a.size() == 3)) {
      /* a negative start counts from the end, 0 is the first character */
      text = "substr(" + a[0] + ", CASE WHEN (" + a[1] + ") > 0 THEN (" + a[1] + ") WHEN (" + a[1] +
             ") = 0 THEN 1 ELSE length(" + a[0] + ") + (" + a[1] + ") + 1 END" + (a.size() == 3 ? ", " + a[2] : "") +
             ")";
      date = false;
    } else if (name == "instr") {
      if (a.size() != 2) {
        *why = "INSTR with a start position or an occurrence is not translated for PostgreSQL";
        return false;
      }
      text = "strpos(" + a[0] + ", " + a[1] + ")";
      date = false;
    } else {
      continue;
    }
    Tok g{Tok::Group, text, date};
    t.erase(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(close) + 1);
    t.insert(t.begin() + static_cast<long>(i), g);
  }
  return true;
}

/* seq.NEXTVAL and seq.CURRVAL; false with *why for a statement that takes
** a sequence's next value and names that sequence again: each row takes
** one value, which neither backend gives to several references of a row
** (each would take its own, or read it in an order of their own). */
bool RewriteSequences(std::vector<Tok>* tp, ZulSqlDialect d, std::string* why) {
  std::vector<Tok>& t = *tp;
  std::map<std::string, int> refs, takes;
  for (size_t i = 2; i < t.size(); i++) {
    if (!(Is(t[i], "nextval") || Is(t[i], "currval")) || !IsP(t[i - 1], ".") || t[i - 2].kind != Tok::Word) continue;
    size_t b = i - 2;
    std::string seq = Lower(t[b].text);
    while (b >= 2 && IsP(t[b - 1], ".") && t[b - 2].kind == Tok::Word) b -= 2; /* schema.seq */
    std::string fn = Lower(t[i].text);
    refs[seq]++;
    if (fn == "nextval") takes[seq]++;
    if (takes[seq] > 0 && refs[seq] > 1) {
      *why = "a statement that takes " + seq + ".NEXTVAL may name " + seq +
             " only once: each row takes one value, and the backend would give several references "
             "different "
             "values";
      return false;
    }
    std::string text = d == ZUL_DIALECT_SQLITE
                           ? (fn == "nextval" ? "zul_nextval('" : "zul_currval('") + seq + "')"
                           : fn + "('" + seq + "')";
    t.erase(t.begin() + static_cast<long>(b), t.begin() + static_cast<long>(i) + 1);
    t.insert(t.begin() + static_cast<long>(b), Tok{Tok::Group, text, false});
    i = b;
  }
  return true;
}

/* MINUS as EXCEPT; "FROM dual" left out unless the statement reads dual's
** column DUMMY (then the dictionary's own dual view answers). */
void RewriteSetsAndDual(std::vector<Tok>* tp) {
  std::vector<Tok>& t = *tp;
  bool dummy = false;
  for (const Tok& x : t) dummy = dummy || Is(x, "dummy");
  for (size_t i = 0; i < t.size(); i++) {
    size_t p = Prev(t, i), n = Next(t, i);
    bool qualified = (p != std::string::npos && IsP(t[p], ".")) || (n != std::string::npos && IsP(t[n], "."));
    if (Is(t[i], "minus") && !qualified && !(n != std::string::npos && IsP(t[n], "("))) {
      t[i].text = "EXCEPT";
    } else if (!dummy && Is(t[i], "from") && n != std::string::npos && Is(t[n], "dual")) {
      size_t after = Next(t, n);
      if (after != std::string::npos && (IsP(t[after], ",") || IsP(t[after], ".") || t[after].kind == Tok::Word) &&
          !Keyword(t[after]))
        continue;
      t.erase(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(n) + 1);
    }
  }
}

/* ROWNUM limits; false with *why for a use with no faithful translation. */
bool RewriteRownum(std::vector<Tok>* tp, std::string* why) {
  std::vector<Tok>& t = *tp;
  size_t at = std::string::npos;
  for (size_t i = 0; i < t.size(); i++)
    if (Is(t[i], "rownum")) {
      if (at != std::string::npos) {
        *why = "ROWNUM is translated only once per statement, as a limit";
        return false;
      }
      at = i;
    }
  if (at == std::string::npos) return true;
  auto refuse = [why]() {
    *why = "ROWNUM is translated only as \"WHERE ROWNUM <= n\" (or < n, = 1) ANDed at the top level of a query "
           "without ORDER BY, GROUP BY, DISTINCT or aggregates";
    return false;
  };
  /* depth of every token */
  std::vector<int> depth(t.size());
  int dp = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (IsP(t[i], ")")) dp--;
    depth[i] = dp;
    if (IsP(t[i], "(")) dp++;
  }
  if (depth[at] != 0) return refuse();
  size_t op = Next(t, at);
  size_t val = op == std::string::npos ? op : Next(t, op);
  if (val == std::string::npos || !(t[val].kind == Tok::Num || t[val].kind == Tok::Bind)) return refuse();
  std::string limit;
  if (IsP(t[op], "<=")) limit = t[val].text;
  else if (IsP(t[op], "<")) limit = "(" + t[val].text + ") - 1";
  else if (IsP(t[op], "=") && t[val].text == "1") limit = "1";
  else return refuse();
  size_t after = Next(t, val);
  size_t before = Prev(t, at);
  size_t cut_b = at, cut_e = val + 1;
  if (before != std::string::npos && Is(t[before], "and")) {
    cut_b = before;
  } else if (before != std::string::npos && Is(t[before], "where")) {
    if (after != std::string::npos && Is(t[after], "and")) cut_e = after + 1;
    else cut_b = before;
  } else {
    return refuse();
  }
  bool where_seen = false, or_seen = false;
  for (size_t i = 0; i < t.size(); i++) {
    if (depth[i] != 0) continue;
    if (Is(t[i], "where")) where_seen = true;
    if (Is(t[i], "or") && where_seen) or_seen = true;
    if (Is(t[i], "order") || Is(t[i], "group") || Is(t[i], "distinct") || Is(t[i], "unique") || Is(t[i], "union") ||
        Is(t[i], "minus") || Is(t[i], "except") || Is(t[i], "intersect") || Is(t[i], "connect"))
      return refuse();
    if (t[i].kind == Tok::Word && !where_seen) {
      std::string l = Lower(t[i].text);
      size_t n = Next(t, i);
      if ((l == "count" || l == "sum" || l == "avg" || l == "min" || l == "max" || l == "stddev" ||
           l == "variance") && n != std::string::npos && IsP(t[n], "("))
        return refuse();
    }
  }
  if (or_seen || !Is(t[0], "select")) return refuse();
  /* FOR UPDATE stays last */
  size_t end = t.size();
  for (size_t i = 0; i < t.size(); i++) {
    size_t n = Next(t, i);
    if (depth[i] == 0 && Is(t[i], "for") && n != std::string::npos && Is(t[n], "update")) end = i;
  }
  t.insert(t.begin() + static_cast<long>(end), Tok{Tok::Group, " LIMIT " + limit + " ", false});
  t.erase(t.begin() + static_cast<long>(cut_b), t.begin() + static_cast<long>(cut_e));
  return true;
}

/* Sequence statements on SQLite: rows of zul_sequences. */
bool RewriteSequenceDdl(const std::vector<Tok>& t, std::string* out, std::string* why) {
  size_t a = Next(t, static_cast<size_t>(-1));
  if (a == std::string::npos) return false;
  size_t b = Next(t, a);
  if (b == std::string::npos || !Is(t[b], "sequence")) return false;
  size_t name = Next(t, b);
  if (name == std::string::npos || t[name].kind != Tok::Word) return false;
  while (Next(t, name) != std::string::npos && IsP(t[Next(t, name)], ".")) name = Next(t, Next(t, name));
  std::string seq = Lower(t[name].text);
  if (Is(t[a], "drop")) {
    *out = "DELETE FROM zul_sequences WHERE name = '" + seq + "'";
    return true;
  }
  if (!Is(t[a], "create")) return false;
  long long start = 1, step = 1;
  bool start_given = false;
  for (size_t i = Next(t, name); i != std::string::npos; i = Next(t, i)) {
    if ((Is(t[i], "start") || Is(t[i], "increment")) && Next(t, i) != std::string::npos &&
        (Is(t[Next(t, i)], "with") || Is(t[Next(t, i)], "by"))) {
      bool is_start = Is(t[i], "start");
      size_t v = Next(t, Next(t, i));
      bool neg = v != std::string::npos && IsP(t[v], "-");
      if (neg) v = Next(t, v);
      if (v == std::string::npos || t[v].kind != Tok::Num) break;
      long long n = std::stoll(t[v].text) * (neg ? -1 : 1);
      if (is_start) {
        start = n;
        start_given = true;
      } else {
        step = n;
      }
      i = v;
    } else if (Is(t[i], "nocache") || Is(t[i], "nocycle") || Is(t[i], "noorder") || Is(t[i], "order") ||
               Is(t[i], "nomaxvalue") || Is(t[i], "nominvalue")) {
      continue;
    } else if (Is(t[i], "cache") && Next(t, i) != std::string::npos &&
               t[Next(t, i)].kind == Tok::Num) {
      /* values kept ready in memory: nothing a program can see */
      i = Next(t, i);
    } else {
      *why = "CREATE SEQUENCE on SQLite takes START WITH, INCREMENT BY and CACHE only (not " +
             t[i].text + ")";
      return false;
    }
  }
  if (step == 0) {
    *why = "a sequence's increment cannot be 0";
    return false;
  }
  (void)start_given;
  *out = "INSERT INTO zul_sequences (name, next_value, step) VALUES ('" + seq + "', " + std::to_string(start) +
         ", " + std::to_string(step) + ")";
  return true;
}

/* A subquery in FROM (or JOIN) without an alias gets one: PostgreSQL
** asks for it. */
void AliasSubqueries(std::vector<Tok>* tp) {
  std::vector<Tok>& t = *tp;
  int count = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (!(Is(t[i], "from") || Is(t[i], "join"))) continue;
    size_t open = Next(t, i);
    if (open == std::string::npos || !IsP(t[open], "(")) continue;
    size_t inner = Next(t, open);
    if (inner == std::string::npos || !(Is(t[inner], "select") || Is(t[inner], "with"))) continue;
    size_t close = Close(t, open);
    if (close == std::string::npos) continue;
    size_t after = Next(t, close);
    if (after != std::string::npos && t[after].kind == Tok::Word && !Keyword(t[after]) && !Is(t[after], "group") &&
        !Is(t[after], "where") && !Is(t[after], "connect") && !Is(t[after], "start") && !Is(t[after], "for"))
      continue;
    t.insert(t.begin() + static_cast<long>(close) + 1, Tok{Tok::Group, " zul_q" + std::to_string(++count), false});
  }
}

/* Column types of a table definition as PostgreSQL names them: DATE (a
** day and its time of day) as timestamp(0), VARCHAR2 as varchar, NUMBER as
** numeric. */
void RewriteColumnTypes(std::vector<Tok>* tp) {
  std::vector<Tok>& t = *tp;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i].kind != Tok::Word) continue;
    size_t p = Prev(t, i), n = Next(t, i);
    if ((p != std::string::npos && IsP(t[p], ".")) || (n != std::string::npos && IsP(t[n], "."))) continue;
    if (Is(t[i], "date") && !(n != std::string::npos && IsP(t[n], "("))) t[i].text = "timestamp(0)";
    else if (Is(t[i], "varchar2")) t[i].text = "varchar";
    else if (Is(t[i], "number")) t[i].text = "numeric";
  }
}

/* Whether the statement from its first word on creates a stored unit of
** procedural SQL: CREATE [OR REPLACE] PROCEDURE, FUNCTION, PACKAGE [BODY],
** TRIGGER or TYPE BODY. */
bool CreatesStoredUnit(const std::vector<Tok>& t, size_t first) {
  if (first == std::string::npos || !Is(t[first], "create")) return false;
  size_t w = Next(t, first);
  if (w != std::string::npos && Is(t[w], "or")) {
    size_t replace = Next(t, w);
    if (replace == std::string::npos || !Is(t[replace], "replace")) return false;
    w = Next(t, replace);
  }
  if (w == std::string::npos) return false;
  if (Is(t[w], "procedure") || Is(t[w], "function") || Is(t[w], "package") || Is(t[w], "trigger"))
    return true;
  size_t body = Next(t, w);
  return Is(t[w], "type") && body != std::string::npos && Is(t[body], "body");
}

/* Words after which a sign is unary and before which no operand ends,
** besides those of Keyword: clauses that take an expression. */
bool TakesExpression(const Tok& t) {
  static const char* const kWords[] = {"limit",     "offset",    "glob",  "regexp", "match",
                                       "collate",   "rows",      "range", "groups", "preceding",
                                       "following", "returning", "check", "default"};
  if (t.kind != Tok::Word) return false;
  std::string l = Lower(t.text);
  for (const char* w : kWords)
    if (l == w) return true;
  return false;
}

/* The operand of decimal arithmetic that ends at token i: a primary as
** PrimaryBefore reads it, a quoted name, or a whole CASE ... END. */
Operand OperandBefore(const std::vector<Tok>& t, size_t i) {
  if (i == std::string::npos || TakesExpression(t[i])) return Operand();
  if (t[i].kind == Tok::Opaque && t[i].text[0] == '"') return {i, i + 1, false, true};
  if (!Is(t[i], "end")) return PrimaryBefore(t, i);
  int depth = 0, open_cases = 0;
  for (size_t k = i + 1; k-- > 0;) {
    if (IsP(t[k], ")")) {
      depth++;
    } else if (IsP(t[k], "(")) {
      if (depth-- == 0) break;
    } else if (depth == 0 && Is(t[k], "end")) {
      open_cases++;
    } else if (depth == 0 && Is(t[k], "case") && --open_cases == 0) {
      return {k, i + 1, false, true};
    }
  }
  return Operand();
}

/* The operand of decimal arithmetic that starts at token i. */
Operand OperandAt(const std::vector<Tok>& t, size_t i) {
  if (i == std::string::npos || TakesExpression(t[i])) return Operand();
  if (t[i].kind == Tok::Opaque && t[i].text[0] == '"') return {i, i + 1, false, true};
  if (!Is(t[i], "case")) return PrimaryAt(t, i);
  int depth = 0, open_cases = 0;
  for (size_t k = i; k < t.size(); k++) {
    if (IsP(t[k], "(")) {
      depth++;
    } else if (IsP(t[k], ")")) {
      if (depth-- == 0) break;
    } else if (depth == 0 && Is(t[k], "case")) {
      open_cases++;
    } else if (depth == 0 && Is(t[k], "end") && --open_cases == 0) {
      return {i, k + 1, false, true};
    }
  }
  return Operand();
}

/* Whether token x ends an operand, so that a sign after it is binary. */
bool EndsOperand(const Tok& x) {
  if (x.kind == Tok::Word)
    return (!Keyword(x) && !TakesExpression(x)) || Is(x, "end") || Is(x, "null");
  return x.kind == Tok::Num || x.kind == Tok::Bind || x.kind == Tok::Group ||
         x.kind == Tok::Opaque || IsP(x, ")");
}

/* Replaces tokens [b, e) of t by a group of text, in place: empty blanks
** and the group last, so that no token moves and the next operator finds
** the group beside it (a long statement costs no time in moving tokens or
** in walking back over blanks). Returns the group's place. */
size_t Replace(std::vector<Tok>* t, size_t b, size_t e, const std::string& text, bool date) {
  for (size_t k = b; k + 1 < e; k++) (*t)[k] = Tok{Tok::Space, ""};
  (*t)[e - 1] = Tok{Tok::Group, text, date};
  return e - 1;
}

/* Whether token x is an operator of the level: + or - (additive), else *
** or /. */
bool LevelOperator(const Tok& x, bool additive) {
  return additive ? IsP(x, "+") || IsP(x, "-") : IsP(x, "*") || IsP(x, "/");
}

/* The most operands one chain call takes: SQLite takes at most 127
** arguments to a function, the operators' text among them. */
constexpr size_t kChainTerms = 100;

/* The text that computes x[0] ops[0] x[1] ops[1] ... from the left (ops:
** one character per operator). Two operands are one call of zul_mul,
** zul_div, zul_date_add or zul_date_sub; more are a call of zul_mul_chain
** or zul_add_chain with the operators' text last (apart by blanks, so that
** no two of them read as a comment; last, since SQLite's parser takes
** fewer calls nested in the first argument when another argument comes
** before it), the calls of a chain past kChainTerms operands each the
** first operand of the next. plain:
** the first two operands of an additive chain are numbers or binds, whose
** sum or difference is zul_add or zul_sub (which read no dates). */
std::string ChainText(const std::vector<std::string>& x, const std::string& ops, bool additive,
                      bool plain) {
  std::string acc = x[0];
  size_t k = 1;
  if (plain) {
    acc = std::string(ops[0] == '+' ? "zul_add(" : "zul_sub(") + x[0] + ", " + x[1] + ")";
    k = 2;
  }
  if (x.size() - k == 1) {
    const char* fn = !additive           ? (ops[k - 1] == '*' ? "zul_mul(" : "zul_div(")
                     : ops[k - 1] == '+' ? "zul_date_add("
                                         : "zul_date_sub(";
    return fn + acc + ", " + x[k] + ")";
  }
  while (k < x.size()) {
    size_t m = std::min(kChainTerms - 1, x.size() - k);
    std::string list;
    for (size_t j = k - 1; j < k - 1 + m; j++)
      list += std::string(list.empty() ? "" : " ") + ops[j];
    acc = std::string(additive ? "zul_add_chain(" : "zul_mul_chain(") + acc;
    for (size_t j = k; j < k + m; j++) acc += ", " + x[j];
    acc += ", '" + list + "')";
    k += m;
  }
  return acc;
}

/* How deep parentheses and CASE are rewritten inside one another: SQLite
** refuses expressions nested deeper anyway. */
constexpr int kMaxArithmeticDepth = 1000;

/* Decimal arithmetic on SQLite: every operator of arithmetic in tokens
** [b, e) of t goes through a function of the connection (zul_sqlite_decimal.h),
** innermost parentheses and CASE ... END first, then in SQL's order: signs,
** * and / from the left, + and - from the left.
**   - a sign before a number stays with it (-5); before any other operand
**     unary minus is zul_neg(x) and unary plus stays as written;
**   - a * b and a / b: zul_mul(a, b), zul_div(a, b);
**   - a + b and a - b: zul_add / zul_sub between numbers and bind
**     variables, zul_date_add / zul_date_sub when either side is a name,
**     a call or a group, which may hold a date at run time (those do date
**     arithmetic on dates and decimal arithmetic on numbers);
**   - a chain of three or more operands of one level, a * b / c or
**     a + b - c, is one call that takes them all (ChainText), so that a
**     long sum nests no deeper than a short one: zul_mul_chain(a, b, c, '* /')
**     and zul_add_chain, which does each step as zul_date_add or
**     zul_date_sub does (after its first, each step has a group on its
**     left, which may hold a date); a first step between numbers or binds
**     is zul_add / zul_sub, the chain's first operand.
** An operand is a primary as PrimaryAt reads it, a quoted name or a CASE
** ... END; an operator whose operands are not read this way, and a + or -
** whose left operand follows a concatenation (which SQLite binds first),
** are left as written. The tokens are rewritten in place. */
void RewriteDecimalArithmetic(std::vector<Tok>* tp, size_t b, size_t e, int depth) {
  std::vector<Tok>& t = *tp;
  for (size_t i = b; i < e; i++) {
    size_t close = std::string::npos;
    if (IsP(t[i], "(")) {
      close = Close(t, i);
    } else if (Is(t[i], "case")) {
      Operand whole = OperandAt(t, i);
      if (whole.b != std::string::npos) close = whole.e - 1;
    } else {
      continue;
    }
    if (close == std::string::npos || close >= e) break;
    if (depth < kMaxArithmeticDepth) RewriteDecimalArithmetic(tp, i + 1, close, depth + 1);
    i = close;
  }
  /* signs, from the right so that "- -x" takes the inner one first */
  for (size_t i = e; i-- > b;) {
    if (!IsP(t[i], "-") && !IsP(t[i], "+")) continue;
    size_t p = Prev(t, i), n = Next(t, i);
    if ((p != std::string::npos && EndsOperand(t[p])) || n == std::string::npos || n >= e) continue;
    bool minus = t[i].text == "-";
    if (t[n].kind == Tok::Num) {
      std::string num = t[n].text;
      if (minus) num = num[0] == '-' ? num.substr(1) : "-" + num;
      for (size_t k = i; k < n; k++) t[k] = Tok{Tok::Space, ""};
      t[n].text = num;
      continue;
    }
    Operand o = OperandAt(t, n);
    if (!minus || o.b == std::string::npos) continue;
    Replace(&t, i, o.e, "zul_neg(" + Join(t, o.b, o.e) + ")", false);
  }
  for (int additive = 0; additive < 2; additive++) {
    for (size_t i = b; i < e; i++) {
      if (!LevelOperator(t[i], additive != 0)) continue;
      Operand l = OperandBefore(t, Prev(t, i));
      if (l.b == std::string::npos || l.b < b) continue;
      size_t before = Prev(t, l.b);
      if (additive && before != std::string::npos && IsP(t[before], "||")) continue;
      /* the chain of operators of this level from here on */
      std::vector<Operand> terms{l};
      std::string ops;
      for (size_t op = i;;) {
        Operand r = OperandAt(t, Next(t, op));
        if (r.b == std::string::npos || r.e > e) break;
        terms.push_back(r);
        ops += t[op].text;
        op = Next(t, r.e - 1);
        if (op == std::string::npos || op >= e || !LevelOperator(t[op], additive != 0)) break;
      }
      if (ops.empty()) continue;
      std::vector<std::string> x;
      bool date = l.date;
      for (size_t k = 0; k < terms.size(); k++) {
        x.push_back(Join(t, terms[k].b, terms[k].e));
        if (k == 0 || !additive) continue;
        bool plus = ops[k - 1] == '+', ld = date, rd = terms[k].date;
        date = (ld && !rd) || (plus && rd && !ld);
      }
      bool plain = additive && !terms[0].name && !terms[1].name;
      i = Replace(&t, l.b, terms.back().e, ChainText(x, ops, additive != 0, plain),
                  date && additive);
    }
  }
}

/* Whether the numeric literal text is one SQLite cannot read exactly: a
** whole number past 64 bits, or a decimal (with a point or an exponent)
** of more than 15 significant digits, which a real does not keep. */
bool InexactLiteral(const std::string& text) {
  size_t end = text.find_first_of("eE");
  std::string mantissa = text.substr(0, end), digits;
  for (char c : mantissa) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    else if (c != '.') return false;
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;
  if (end == std::string::npos && mantissa.find('.') == std::string::npos) {
    std::string whole = digits.substr(first);
    return whole.size() > 19 || (whole.size() == 19 && whole > "9223372036854775807");
  }
  return digits.find_last_not_of('0') - first + 1 > 15;
}

/* A numeric literal SQLite cannot read exactly as zul_literal('text'),
** which shows it as SQLite reads it and keeps its digits for the decimal
** arithmetic (zul_sqlite_decimal.h). */
void KeepLiteralDigits(std::vector<Tok>* tp) {
  for (Tok& x : *tp)
    if (x.kind == Tok::Num && InexactLiteral(x.text))
      x = Tok{Tok::Group, "zul_literal('" + x.text + "')", false};
}

/* DECODE and NVL on SQLite as forms that evaluate only the result they
** give, as PostgreSQL's CASE and COALESCE do: NVL(a, b) as coalesce(a, b),
** DECODE(x, s1, r1, ..., [d]) as CASE WHEN zul_decode_eq(x, s1) THEN r1 ...
** [ELSE d] END (zul_decode_eq compares as DECODE does: two NULLs are
** equal). x is written once per search; a DECODE whose x takes a
** sequence's next value, which each evaluation would advance, stays the
** connection's function. Inner calls are written first, also those that
** the arithmetic's rewrite took into a group (an operand of zul_mul, a
** term of a chain), which are read from the group's text. */
void RewriteLazyChoices(std::vector<Tok>* tp, int depth = 0) {
  std::vector<Tok>& t = *tp;
  for (Tok& x : t) {
    if (x.kind != Tok::Group || depth >= kMaxArithmeticDepth) continue;
    const std::string lower = Lower(x.text);
    if (lower.find("decode") == std::string::npos && lower.find("nvl") == std::string::npos)
      continue;
    std::vector<Tok> inner = Lex(x.text);
    RewriteLazyChoices(&inner, depth + 1);
    x.text = Join(inner, 0, inner.size());
  }
  for (size_t i = t.size(); i-- > 0;) {
    bool decode = Is(t[i], "decode"), nvl = Is(t[i], "nvl");
    if (!decode && !nvl) continue;
    size_t prev = Prev(t, i), open = Next(t, i);
    if ((prev != std::string::npos && IsP(t[prev], ".")) || open == std::string::npos ||
        !IsP(t[open], "("))
      continue;
    size_t close = Close(t, open);
    if (close == std::string::npos) continue;
    std::vector<std::string> a = Args(t, open, close);
    for (std::string& x : a) {
      size_t first = x.find_first_not_of(" \t\r\n"), last = x.find_last_not_of(" \t\r\n");
      x = first == std::string::npos ? std::string() : x.substr(first, last - first + 1);
    }
    std::string text;
    if (nvl && a.size() == 2) {
      text = "coalesce(" + a[0] + ", " + a[1] + ")";
    } else if (decode && a.size() >= 3 && Lower(a[0]).find("zul_nextval") == std::string::npos) {
      text = "CASE";
      for (size_t k = 1; k + 1 < a.size(); k += 2)
        text += " WHEN zul_decode_eq(" + a[0] + ", " + a[k] + ") THEN " + a[k + 1];
      if (a.size() % 2 == 0) text += " ELSE " + a.back();
      text += " END";
    } else {
      continue;
    }
    Replace(&t, i, close + 1, text, false);
  }
}

/* Whether the statement from its first word on creates a view: CREATE
** [OR REPLACE] [[NO]FORCE] VIEW. */
bool CreatesView(const std::vector<Tok>& t, size_t first) {
  if (first == std::string::npos || !Is(t[first], "create")) return false;
  size_t w = Next(t, first);
  for (int k = 0; k < 3 && w != std::string::npos; k++, w = Next(t, w)) {
    if (Is(t[w], "view")) return true;
    if (!(Is(t[w], "or") || Is(t[w], "replace") || Is(t[w], "force") || Is(t[w], "noforce")))
      return false;
  }
  return false;
}

/* A view's definition on SQLite keeps SQLite's own arithmetic, so that any
** SQLite client reads the view: only the dividend of each / is multiplied
** by 1.0 first, which keeps the quotient of whole numbers from being cut
** to a whole number. */
void KeepViewFractions(std::vector<Tok>* tp) {
  std::vector<Tok>& t = *tp;
  for (size_t i = 0; i < t.size(); i++) {
    size_t p = Prev(t, i);
    if (!IsP(t[i], "/") || p == std::string::npos || !EndsOperand(t[p])) continue;
    t.insert(t.begin() + static_cast<long>(p) + 1, Tok{Tok::Group, " * 1.0", false});
    i++;
  }
}

}  // namespace

bool zul_SqlFormsCall(const std::string& name, ZulSqlDialect dialect) {
  return dialect == ZUL_DIALECT_POSTGRES && PostgresFormCall(Lower(name));
}

bool zul_RewriteSqlForms(const std::string& sql, ZulSqlDialect dialect, std::string* out, std::string* why) {
  /* most statements hold none of the forms: a quick look first */
  bool maybe = false;
  for (char c : sql)
    if (c == '+' || c == '-' || c == '*' || c == '/' || c == '.' || c == '(' || c == 'm' ||
        c == 'M' || c == 'd' || c == 'D' || c == 'r' || c == 'R' || c == 's' || c == 'S' ||
        c == '|')
      maybe = true;
  if (!maybe) {
    *out = sql;
    return true;
  }
  std::vector<Tok> t = Lex(sql);
  size_t first = Next(t, static_cast<size_t>(-1));
  if (CreatesStoredUnit(t, first)) {
    *why = kStoredUnitRefusal;
    return false;
  }
  if (first != std::string::npos && Is(t[first], "set")) {
    size_t second = Next(t, first);
    if (second != std::string::npos && Is(t[second], "role") && dialect == ZUL_DIALECT_SQLITE) {
      *why = "SQLite has no roles: SET ROLE cannot take effect";
      return false;
    }
  }
  if (dialect == ZUL_DIALECT_SQLITE && first != std::string::npos && (Is(t[first], "create") || Is(t[first], "drop"))) {
    if (RewriteSequenceDdl(t, out, why)) return true;
    if (!why->empty()) return false;
  }
  if (dialect == ZUL_DIALECT_POSTGRES && first != std::string::npos && (Is(t[first], "create") || Is(t[first], "alter")))
    RewriteColumnTypes(&t);
  if (!RewriteSequences(&t, dialect, why)) return false;
  RewriteSetsAndDual(&t);
  if (!RewriteRownum(&t, why)) return false;
  if (dialect == ZUL_DIALECT_POSTGRES) {
    AliasSubqueries(&t);
    if (!RewritePostgresCalls(&t, why)) return false;
  }
  /* a table or view definition keeps SQLite's own arithmetic: what it
  ** stores must read the same in any SQLite client */
  bool definition = first != std::string::npos && (Is(t[first], "create") || Is(t[first], "alter"));
  if (dialect == ZUL_DIALECT_POSTGRES) {
    /* a definition keeps the server's own types: an index or a column's
    ** default takes no to_char */
    if (!definition && !g_names_are_dates && !g_numbers_as_written) {
      TypeNumbers(&t);
      RewriteNumericDivision(&t);
    } else {
      RewriteDivision(&t, dialect);
    }
    RewriteDateArithmetic(&t, dialect);
  }
  /* a query's select items as written, for the names of those rewritten
  ** below: SQLite's arithmetic and || keep every token in its place */
  const bool query = first != std::string::npos && Is(t[first], "select");
  const std::vector<Tok> written = query ? t : std::vector<Tok>();
  if (dialect == ZUL_DIALECT_SQLITE && !definition) {
    KeepLiteralDigits(&t);
    RewriteDecimalArithmetic(&t, 0, t.size(), 0);
    RewriteLazyChoices(&t);
  } else if (dialect == ZUL_DIALECT_SQLITE && CreatesView(t, first)) KeepViewFractions(&t);
  /* a definition keeps || as written: PostgreSQL's index and generated
  ** expressions take no pg_typeof */
  if (!definition) RewriteConcatenation(&t, dialect);
  if (query) KeepItemNames(&t, written);
  *out = Join(t, 0, t.size());
  return true;
}

bool zul_RewriteSqlFormsTyped(const std::string& sql, bool names_are_dates, bool numbers_as_written,
                              std::string* out, std::string* why) {
  g_names_are_dates = names_are_dates;
  g_numbers_as_written = numbers_as_written;
  bool ok = zul_RewriteSqlForms(sql, ZUL_DIALECT_POSTGRES, out, why);
  g_names_are_dates = false;
  g_numbers_as_written = false;
  return ok;
}
