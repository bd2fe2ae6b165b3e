// Whole numeric expressions, each database against the exact value: random
// expressions nested one to four deep over INTEGER and NUMBER(p,s) columns,
// literals, host variables of every numeric and character type, dynamic
// placeholders, the numeric functions, aggregates with GROUP BY and HAVING
// and comparisons in WHERE run through two precompiled programs (one of
// static statements generated for the run, one that prepares each statement
// and binds its placeholders through descriptor areas) on a SQLite database
// and on a database of a private PostgreSQL cluster. The truth is computed
// apart, on a third database of numeric(80,40) columns with every operand
// given 40 places, and each result must equal it once both are rounded to
// 15 significant digits; a statement whose truth is an error must fail on
// both databases with one code. Where the exact value stands within 30
// digits of a step (a comparison's two sides, FLOOR's whole number, ROUND's
// half) without standing on it, the case is a knife's edge and not judged;
// a step inside a DECODE or NVL result is tested only where that result is
// taken, as the databases compute only that one.
// The seed is printed with every difference; ZT_EXPRESSION_SEED=n replays
// a run (one fixed seed unless given; ZT_EXPRESSION_SEED=random draws one),
// ZT_EXPRESSION_COUNT=n runs n expressions of each program, and
// ZT_EXPRESSION_SHOWN=n shows the first n differences (60 unless given).
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "esql_program.h"
#include "pg_cluster.h"
#include "skip_missing.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"

namespace {

constexpr int kDefaultCount = 1100;            /* expressions per program */
constexpr unsigned long long kDefaultSeed = 7; /* the run of the suite (see the test) */
constexpr int kRows = 6;                       /* rows of the table, two per group */

/* What one program or the truth gave for a case: the code (0 when it ran)
** and the rows as (key, value) texts; for the truth, whether the case sits
** on a knife's edge, and for a truth that failed, whether no group passed
** HAVING (a database may then also give no rows: the values that failed
** belong to groups it leaves out, and one that judges HAVING first, a
** condition of no column, never computes them). */
struct Outcome {
  std::string code = "none", message;
  std::vector<std::pair<std::string, std::string>> rows;
  bool edge = false;
  bool or_none = false;
};

/* A generated case: the statement as the program runs it, the same
** expression for the truth database, and the host values in order. */
struct Host {
  char type; /* s short, i int, l long, q long long, u unsigned, f float, d double, c char[],
                t char *, v VARCHAR */
  std::string name, value;
};
struct Case {
  int number;
  bool dynamic;
  std::string sql, truth;
  std::vector<Host> hosts;
  std::string kept; /* a HAVING case: the truth's query of whether any group passes */
};

/* A number's text split into its sign, significant digits and the power of
** ten of the first digit; false for a text that is no number. */
bool SplitNumber(const std::string &text, bool *neg, std::string *digits, long *exponent) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  *neg = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') i++;
  std::string all;
  long whole = 0;
  bool point = false;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
       i++) {
    if (text[i] == '.') point = true;
    else {
      all += text[i];
      if (!point) whole++;
    }
  }
  if (all.empty()) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    char *end = nullptr;
    whole += std::strtol(text.c_str() + i + 1, &end, 10);
    i = static_cast<size_t>(end - text.c_str());
  }
  if (text.find_first_not_of(' ', i) != std::string::npos) return false;
  size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) {
    digits->clear();
    *exponent = 0;
    return true;
  }
  *digits = all.substr(lead);
  *exponent = whole - static_cast<long>(lead) - 1;
  digits->erase(digits->find_last_not_of('0') + 1);
  return true;
}

/* The value of text rounded to 15 significant digits as "-d.dddE<n>" ("0"
** for zero, "<text>" unchanged when no number); up selects, for a value
** exactly half way, rounding away from zero (true) or toward it. */
std::string Round15(const std::string &text, bool up = true) {
  bool neg;
  std::string d;
  long e;
  if (!SplitNumber(text, &neg, &d, &e)) return "<" + text + ">";
  if (d.size() > 15) {
    bool carry = d[15] > '5' || (d[15] == '5' && (up || d.size() > 16));
    d.resize(15);
    for (size_t k = 15; carry && k-- > 0;) {
      carry = d[k] == '9';
      d[k] = carry ? '0' : static_cast<char>(d[k] + 1);
    }
    if (carry) {
      d.insert(d.begin(), '1');
      e++;
    }
    d.erase(d.find_last_not_of('0') + 1);
  }
  if (d.empty()) return "0";
  return (neg ? "-" : "") + d.substr(0, 1) + "." + d.substr(1) + "E" + std::to_string(e);
}

/* Whether a result agrees with the truth at 15 digits: a truth exactly half
** way between two 15-digit values takes either. */
bool SameAt15(const std::string &result, const std::string &truth) {
  std::string r = Round15(result);
  return r == Round15(truth, true) || r == Round15(truth, false);
}

/* Whether the exact value stands within 30 digits of half way between two
** 15-digit values without standing on it: where a quotient was rounded,
** its 15 digits are then a knife's edge. */
bool NearTie(const std::string &truth) {
  bool neg;
  std::string d;
  long e;
  if (!SplitNumber(truth, &neg, &d, &e) || d.size() <= 30) return false;
  std::string tail = d.substr(15, 15);
  return tail.find_first_not_of('9', 1) == std::string::npos
             ? tail[0] == '4'
             : tail[0] == '5' && tail.find_first_not_of('0', 1) == std::string::npos;
}

/* A random expression generator over the table nums. */
class Generator {
 public:
  Generator(std::mt19937_64 *rng, bool dynamic) : rng_(*rng), dynamic_(dynamic) {}

  /* One case of one of three kinds: a value per row, a value per group
  ** with HAVING, or a count of the rows WHERE a comparison holds. */
  Case Make(int number) {
    Case c{number, dynamic_, "", "", {}, ""};
    hosts_.clear();
    unsigned kind = Pick(4);
    int depth = 1 + static_cast<int>(Pick(4));
    if (kind < 2) {
      Node v = Row(depth, true);
      c.sql = "SELECT id, " + v.sql + " FROM nums ORDER BY id";
      c.truth = "SELECT id::text AS k, (" + v.truth + ")::text AS v, true AS keep, " + Edges(v) +
                " AS edge FROM nums ORDER BY id";
    } else if (kind == 2) {
      Node v = Group(depth, true);
      /* the left side is always arithmetic or a function: two character
      ** values compared with each other are texts, not numbers */
      Node hl = Group(1 + static_cast<int>(Pick(2)), true);
      Node hr = Pick(2) ? Group(1, false) : Leaf();
      Node h = Compare(hl, hr);
      c.sql = "SELECT g, " + v.sql + " FROM nums GROUP BY g HAVING " + h.sql + " ORDER BY g";
      /* the value of a group HAVING leaves out is never computed */
      const std::string keep = "coalesce(" + h.truth + ", false)";
      c.truth = "SELECT g::text AS k, CASE WHEN " + keep + " THEN (" + v.truth +
                ")::text END AS v, " + keep + " AS keep, " + Edges(h) + " OR (" + keep + " AND " +
                Edges(v) + ") AS edge FROM nums GROUP BY g ORDER BY g";
      c.kept = "SELECT coalesce(bool_or(k), false) FROM (SELECT " + keep +
               " AS k FROM nums GROUP BY g) s";
    } else {
      Node wl = Row(depth, true);
      Node wr = Pick(2) ? Leaf() : Row(1 + static_cast<int>(Pick(2)), false);
      Node w = Compare(wl, wr);
      c.sql = "SELECT 0, COUNT(*) FROM nums WHERE " + w.sql;
      c.truth = "SELECT '0' AS k, (count(*) FILTER (WHERE " + w.truth +
                "))::text AS v, true AS keep, coalesce(bool_or(" + Edges(w) +
                "), false) AS edge FROM nums";
    }
    if (dynamic_) Renumber(&c);
    c.hosts = hosts_;
    return c;
  }

 private:
  /* Names a dynamic statement's placeholders :p1, :p2, ... in the order
  ** they stand in its text, the order they are bound in, and puts the
  ** host values in that order. */
  void Renumber(Case *c) {
    std::vector<Host> ordered;
    std::string sql;
    size_t at = 0;
    for (size_t colon = c->sql.find(":p"); colon != std::string::npos;
         colon = c->sql.find(":p", at)) {
      size_t end = c->sql.find_first_not_of("0123456789", colon + 2);
      if (end == std::string::npos) end = c->sql.size();
      size_t was = std::stoul(c->sql.substr(colon + 2, end - colon - 2)) - 1;
      ordered.push_back(hosts_.at(was));
      ordered.back().name = "p" + std::to_string(ordered.size());
      sql += c->sql.substr(at, colon - at) + ":" + ordered.back().name;
      at = end;
    }
    c->sql = sql + c->sql.substr(at);
    hosts_ = ordered;
  }

  /* An expression in the program's SQL and in the truth's, whether a
  ** quotient is in it, and the truth's tests for a knife's edge. */
  struct Node {
    std::string sql, truth;
    bool inexact = false;
    std::vector<std::string> edges;
  };

  unsigned Pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  /* A decimal below 10^whole with up to places digits after the point. */
  std::string Decimal(int whole, int places) {
    std::string s = std::to_string(
        Pick(static_cast<unsigned>(std::pow(10, 1 + Pick(static_cast<unsigned>(whole))))));
    int after = static_cast<int>(Pick(static_cast<unsigned>(places + 1)));
    if (after > 0) s += ".";
    for (int k = 0; k < after; k++) s += static_cast<char>('0' + Pick(10));
    return s;
  }

  /* The truth's form of a constant: a numeric of 40 places that the
  ** planner cannot fold, so that a branch not taken is never computed. */
  static std::string Exact(const std::string &value) { return "xv('" + value + "')"; }

  Node Literal() {
    Node n;
    n.sql = Pick(3) ? std::to_string(Pick(1001)) : Decimal(4, 4);
    n.truth = Exact(n.sql);
    return n;
  }

  /* A host variable or placeholder of a random type with a value it holds
  ** exactly. */
  Node HostValue() {
    static const char kStatic[] = "silqufdcvt", kDynamic[] = "silfdcv";
    const char *types = dynamic_ ? kDynamic : kStatic;
    char t = types[Pick(static_cast<unsigned>(std::strlen(types)))];
    std::string v;
    switch (t) {
      case 's':
      case 'i':
      case 'l':
      case 'q':
      case 'u': v = std::to_string(Pick(1001)); break;
      case 'f': v = Decimal(4, 2); break;
      case 'd': v = Decimal(5, 6); break;
      default: v = Decimal(5, 4); break;
    }
    int same = 0;
    for (const Host &h : hosts_) same += h.type == t;
    if (!dynamic_ && same >= 3) return Literal();
    Host h{t,
           dynamic_ ? "p" + std::to_string(hosts_.size() + 1)
                    : std::string(1, t) + std::to_string(same + 1),
           v};
    hosts_.push_back(h);
    Node n;
    n.sql = ":" + h.name;
    n.truth = Exact(v);
    return n;
  }

  Node Column() {
    static const char *const kColumns[] = {"qty", "days", "amt", "rate", "a", "n"};
    Node n;
    n.sql = n.truth = kColumns[Pick(6)];
    return n;
  }

  Node Leaf(bool columns = false) {
    unsigned k = Pick(columns ? 5 : 2);
    return k >= 2 ? Column() : k ? HostValue() : Literal();
  }

  static Node Wrap(const std::string &fn, const std::string &pgfn, const Node &x,
                   const std::string &extra = "") {
    Node n = x;
    n.sql = fn + "(" + x.sql + extra + ")";
    n.truth = pgfn + "(" + x.truth + extra + ")";
    return n;
  }

  /* A result of DECODE or NVL, taken when the truth's condition holds:
  ** its knife's edges are tested only then, as the databases compute it
  ** only then (a branch not taken may divide by zero). */
  static Node Taken(const Node &branch, const std::string &when) {
    Node n = branch;
    n.edges.clear();
    if (!branch.edges.empty())
      n.edges.push_back("(CASE WHEN " + when + " THEN " + Edges(branch) + " ELSE false END)");
    return n;
  }

  static void Join(Node *into, const Node &from) {
    into->inexact = into->inexact || from.inexact;
    into->edges.insert(into->edges.end(), from.edges.begin(), from.edges.end());
  }

  /* The step tests: y within 30 digits of a whole number but not one, or
  ** of a half but not one. */
  static std::string NearWhole(const std::string &y) {
    return "(" + y + " <> round(" + y + ") AND abs(" + y + " - round(" + y +
           ")) <= 1e-30 * greatest(abs(" + y + "), 1))";
  }
  static std::string NearHalf(const std::string &y) {
    std::string f = "abs(" + y + " - trunc(" + y + "))";
    return "(" + f + " <> 0.5 AND abs(" + f + " - 0.5) <= 1e-30 * greatest(abs(" + y + "), 1))";
  }
  /* The cancellation test: a result whose magnitude is below 10^-14 of
  ** what it was computed from (largest) has lost the digits that 15 would
  ** need wherever a quotient rounded an operand; zero too, as a quotient
  ** that ends within the truth's 60 places may not end within a
  ** database's 30. */
  static std::string Cancels(const std::string &result, const std::string &largest) {
    return "(abs(" + result + ") <= 1e-14 * " + largest + ")";
  }
  static std::string Scaled(const std::string &x, int places) {
    return "(" + x + ") * power(10::numeric, " + std::to_string(places) + ")";
  }

  /* An operator or function over sub-expressions made by sub (depth - 1),
  ** or a leaf at depth 0. */
  template <class Sub, class LeafOf>
  Node Operator(int depth, bool root, bool rows, Sub sub, LeafOf leaf) {
    if (depth <= 0 || (!root && Pick(5) == 0)) return leaf();
    unsigned k = Pick(100);
    if (k < 45) {
      static const char kOps[] = "+-*/";
      char op = kOps[Pick(4)];
      Node l = sub(depth - 1), r = sub(depth - 1 - static_cast<int>(Pick(2)));
      Node n;
      n.sql = "(" + l.sql + " " + op + " " + r.sql + ")";
      n.truth = op == '/' ? "(CAST(" + l.truth + " AS numeric(1000,60)) / (" + r.truth + "))"
                          : "(" + l.truth + " " + op + " " + r.truth + ")";
      Join(&n, l);
      Join(&n, r);
      /* a sum of values already rounded that nearly cancels keeps too few
      ** of their digits to be judged */
      if ((op == '+' || op == '-') && n.inexact)
        n.edges.push_back(Cancels(n.truth, "greatest(abs(" + l.truth + "), abs(" + r.truth + "))"));
      n.inexact = n.inexact || op == '/';
      return n;
    }
    Node x = sub(depth - 1);
    if (k < 50) {
      Node n = x;
      n.sql = "-(" + x.sql + ")";
      n.truth = "(-(" + x.truth + "))";
      return n;
    }
    if (k < 65) {
      bool round = Pick(2);
      int places = Pick(2) ? static_cast<int>(Pick(7)) - 2 : 0;
      std::string extra = places || Pick(2) ? ", " + std::to_string(places) : "";
      Node n = Wrap(round ? "ROUND" : "TRUNC", round ? "round" : "trunc", x, extra);
      std::string y = Scaled(x.truth, places);
      n.edges.push_back(round ? NearHalf(y) : NearWhole(y));
      return n;
    }
    if (k < 75) {
      bool floor = Pick(2);
      Node n = Wrap(floor ? "FLOOR" : "CEIL", floor ? "floor" : "ceil", x);
      n.edges.push_back(NearWhole(x.truth));
      return n;
    }
    if (k < 78) return Pick(2) ? Wrap("ABS", "abs", x) : Wrap("SIGN", "sign", x);
    if (k < 80) {
      /* a square: exact on both, its truth the product itself */
      Node n = x;
      n.sql = "POWER(" + x.sql + ", 2)";
      n.truth = "((" + x.truth + ") * (" + x.truth + "))";
      return n;
    }
    if (k < 87) {
      Node y = Pick(2) ? Literal() : sub(depth - 1);
      Node n;
      n.sql = "MOD(" + x.sql + ", " + y.sql + ")";
      n.truth = "mod(" + x.truth + ", " + y.truth + ")";
      Join(&n, x);
      Join(&n, y);
      n.edges.push_back("(" + y.truth + " <> 0 AND " +
                        NearWhole("CAST(" + x.truth + " AS numeric(1000,60)) / (" + y.truth + ")") +
                        ")");
      if (n.inexact) n.edges.push_back(Cancels(n.truth, "abs(" + x.truth + ")"));
      return n;
    }
    if (k < 93) {
      /* m is NULL in some rows */
      const std::string m = rows ? "m" : "MAX(m)";
      Node n;
      n.sql = "NVL(" + m + ", " + x.sql + ")";
      const std::string mt = rows ? m : "max(m)";
      n.truth = "coalesce(" + mt + ", " + x.truth + ")";
      Join(&n, Taken(x, mt + " IS NULL"));
      return n;
    }
    /* DECODE; a static statement may guard a divisor with it, naming its
    ** host variables twice */
    Node v = x.sql[0] == ':' ? Literal() : Leaf(), other = sub(depth - 1),
         otherwise = sub(depth - 1);
    if (!dynamic_ && Pick(2)) {
      otherwise.sql = "(" + otherwise.sql + " / " + x.sql + ")";
      otherwise.truth = "(CAST(" + otherwise.truth + " AS numeric(1000,60)) / (" + x.truth + "))";
      otherwise.inexact = true;
    }
    Node n;
    n.sql = "DECODE(" + x.sql + ", " + v.sql + ", " + other.sql + ", " + otherwise.sql + ")";
    n.truth = "(CASE WHEN " + x.truth + " = " + v.truth + " THEN " + other.truth + " ELSE " +
              otherwise.truth + " END)";
    Join(&n, x);
    Join(&n, Taken(other, x.truth + " = " + v.truth));
    Join(&n, Taken(otherwise, "(" + x.truth + " = " + v.truth + ") IS NOT TRUE"));
    Join(&n, v);
    n.edges.push_back("(" + x.truth + " <> " + v.truth + " AND abs(" + x.truth + " - " + v.truth +
                      ") <= 1e-30 * greatest(abs(" + x.truth + "), abs(" + v.truth + ")))");
    return n;
  }

  Node Row(int depth, bool root) {
    return Operator(
        depth, root, true, [this](int d) { return Row(d, false); }, [this] { return Leaf(true); });
  }

  /* An aggregate of a row expression, COUNT(*), a literal or a host value. */
  Node Aggregate() {
    unsigned k = Pick(10);
    if (k < 2) return Leaf();
    Node n;
    if (k == 2) {
      n.sql = "COUNT(*)";
      n.truth = "CAST(count(*) AS numeric(80,40))";
      return n;
    }
    static const char *const kAgg[] = {"SUM", "AVG", "MIN", "MAX"};
    static const char *const kPg[] = {"sum", "avg", "min", "max"};
    unsigned a = Pick(4);
    Node x = Pick(3) ? Leaf(true) : Row(1 + static_cast<int>(Pick(2)), false);
    n = Wrap(kAgg[a], kPg[a], x);
    n.inexact = n.inexact || a == 1;
    /* the row tests inside hold for the group when one row holds them */
    if (!n.edges.empty()) {
      Node inner;
      inner.edges = x.edges;
      n.edges = {"bool_or(" + Edges(inner) + ")"};
    }
    /* a sum is a chain of additions */
    if (x.inexact && a < 2) n.edges.push_back(Cancels(n.truth, "max(abs(" + x.truth + "))"));
    return n;
  }

  Node Group(int depth, bool root) {
    return Operator(
        depth, root, false, [this](int d) { return Group(d, false); },
        [this] { return Aggregate(); });
  }

  Node Compare(Node l, Node r) {
    static const char *const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const char *op = kOps[Pick(6)];
    Node n;
    n.sql = l.sql + " " + op + " " + r.sql;
    n.truth = "(" + l.truth + " " + op + " " + r.truth + ")";
    Join(&n, l);
    Join(&n, r);
    n.edges.push_back("(" + l.truth + " <> " + r.truth + " AND abs(" + l.truth + " - " + r.truth +
                      ") <= 1e-30 * greatest(abs(" + l.truth + "), abs(" + r.truth + ")))");
    return n;
  }

  /* Every knife-edge test of an expression as one condition. */
  static std::string Edges(const Node &n) {
    std::string all = "coalesce(false";
    for (const std::string &e : n.edges) all += " OR " + e;
    return all + ", false)";
  }

  std::mt19937_64 &rng_;
  bool dynamic_;
  std::vector<Host> hosts_;
};

/* The table on every database: id, its group g, two INTEGER columns and
** NUMBER columns of several shapes, m NULL in some rows; each number
** column declared as number (NUMBER on SQLite, numeric on PostgreSQL,
** numeric(80,40) on the truth's database). */
std::string Table(const std::string &number, bool truth) {
  auto shape = [&](const char *ps) { return truth ? number : number + ps; };
  const std::string whole = truth ? number : "INTEGER";
  return "CREATE TABLE nums (id INTEGER PRIMARY KEY, g INTEGER, qty " + whole + ", days " + whole +
         ", amt " + shape("(9,2)") + ", rate " + shape("(12,6)") + ", a " + shape("(15,4)") +
         ", n " + number + ", m " + shape("(9,2)") + ");\n";
}

/* The INSERT statements of the table's random rows. */
std::string RandomRows(std::mt19937_64 &rng) {
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  auto decimal = [&](int whole, int places) {
    std::string s = pick(4) == 0 ? "-" : "";
    s += std::to_string(pick(static_cast<unsigned>(std::pow(10, whole))));
    if (places > 0) {
      s += ".";
      for (int k = 0; k < places; k++) s += static_cast<char>('0' + pick(10));
    }
    return s;
  };
  std::string rows;
  for (int id = 1; id <= kRows; id++) {
    /* one value at a time, so that a seed gives the same rows whatever
    ** order the compiler evaluates operands in */
    std::vector<std::string> v{std::to_string(id), std::to_string((id + 1) / 2)};
    v.push_back(std::to_string(pick(8) == 0 ? 0 : pick(1001)));
    v.push_back(std::to_string(1 + pick(400)));
    v.push_back(decimal(5, 2));
    v.push_back(decimal(3, 6));
    v.push_back(decimal(4, static_cast<int>(pick(5))));
    int whole = 2 + static_cast<int>(pick(4));
    v.push_back(decimal(whole, static_cast<int>(pick(7))));
    v.push_back(pick(3) == 0 ? std::string("NULL") : decimal(4, 2));
    std::string row;
    for (const std::string &x : v) row += (row.empty() ? "" : ", ") + x;
    rows += "INSERT INTO nums VALUES (" + row + ");\n";
  }
  return rows;
}

/* What both programs start with: the logon and end_case, which prints a
** case's end code and, for a failure, its message. */
const std::string kCommon =
    std::string(esqlt::kLogonPrologue) +
    "static void end_case(int n, long code)\n"
    "{\n"
    "  printf(\"%d end %ld %.*s\\n\", n, code, code ? (int)sqlca.sqlerrm.sqlerrml : 0,\n"
    "         sqlca.sqlerrm.sqlerrmc);\n"
    "}\n";

/* Host declarations of the static program: three of each type. */
const char kStaticDeclarations[] =
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  short s1, s2, s3;\n"
    "  int i1, i2, i3;\n"
    "  long l1, l2, l3;\n"
    "  unsigned int u1, u2, u3;\n"
    "  float f1, f2, f3;\n"
    "  double d1, d2, d3;\n"
    "  long long q1, q2, q3;\n"
    "  char c1[41], c2[41], c3[41];\n"
    "  char *t1, *t2, *t3;\n"
    "  VARCHAR v1[41], v2[41], v3[41];\n"
    "  char key[41], val[300];\n"
    "  short ind;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "static char t_room[3][41];\n"
    "/* Prints a fetched row of case n. */\n"
    "static void row(int n)\n"
    "{\n"
    "  char *k = key, *v = val;\n"
    "  while (*k == ' ') k++;\n"
    "  k[strcspn(k, \" \")] = 0;\n"
    "  v[strcspn(v, \" \")] = 0;\n"
    "  printf(\"%d row %s %s\\n\", n, k, ind < 0 ? \"NULL\" : v);\n"
    "}\n";

/* The static program: one function per case setting its host variables,
** opening its cursor and printing its rows and end code. */
std::string StaticProgram(const std::vector<Case> &cases) {
  std::ostringstream p;
  p << kCommon << kStaticDeclarations;
  for (const Case &c : cases) {
    p << "static void case" << c.number << "(void)\n{\n";
    for (const Host &h : c.hosts) {
      if (h.type == 'c' || h.type == 't')
        p << "  strcpy(" << h.name << ", \"" << h.value << "\");\n";
      else if (h.type == 'v')
        p << "  strcpy((char *)" << h.name << ".arr, \"" << h.value << "\"); " << h.name
          << ".len = " << h.value.size() << ";\n";
      else p << "  " << h.name << " = " << h.value << ";\n";
    }
    const std::string k = "k" + std::to_string(c.number), n = std::to_string(c.number);
    p << "  EXEC SQL DECLARE " << k << " CURSOR FOR " << c.sql << ";\n"
      << "  EXEC SQL OPEN " << k << ";\n"
      << "  if (sqlca.sqlcode != 0) { end_case(" << n << ", sqlca.sqlcode); return; }\n"
      << "  for (;;) {\n"
      << "    EXEC SQL FETCH " << k << " INTO :key, :val:ind;\n"
      << "    if (sqlca.sqlcode != 0) break;\n"
      << "    row(" << n << ");\n"
      << "  }\n"
      << "  end_case(" << n << ", sqlca.sqlcode == 1403 ? 0 : sqlca.sqlcode);\n"
      << "  EXEC SQL CLOSE " << k << ";\n}\n";
  }
  p << "int main(int argc, char **argv)\n{\n  if (argc < 2 || logon_to(argv[1])) return 2;\n"
    << "  t1 = t_room[0];\n  t2 = t_room[1];\n  t3 = t_room[2];\n";
  for (const Case &c : cases) p << "  case" << c.number << "();\n";
  p << "  EXEC SQL ROLLBACK WORK RELEASE;\n  return 0;\n}\n";
  return p.str();
}

/* The dynamic program: reads cases from the file argv[2], each a line
** "number<TAB>binds<TAB>statement" and a line "type<TAB>value" per bind
** (s short, i int, l long, f float, d double, c a NUL-ended string, v VARCHAR); prepares the
** statement, describes its placeholders and select list into descriptor
** areas, binds each value in its type, opens, fetches every row as text
** and prints the rows and the end code as the static program does. */
const char kDynamicProgram[] =
    "#include <stdlib.h>\n"
    "#include <sqlda.h>\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  char stmt[8000];\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "static char line[8200], binds[20][80], texts[20][64], outs[2][300];\n"
    "static short shorts[20];\n"
    "static int ints[20];\n"
    "static float floats[20];\n"
    "static long longs[20];\n"
    "static double doubles[20];\n"
    "static struct { unsigned short len; char arr[62]; } vars[20];\n"
    "static short binds_ind[20], outs_ind[2];\n"
    "static char *trim(char *s)\n"
    "{\n"
    "  while (*s == ' ') s++;\n"
    "  s[strcspn(s, \" \")] = 0;\n"
    "  return s;\n"
    "}\n"
    "int main(int argc, char **argv)\n"
    "{\n"
    "  FILE *in;\n"
    "  SQLDA *bd = sqlald(20, 30, 0), *sd = sqlald(4, 30, 0);\n"
    "  if (argc < 3 || logon_to(argv[1])) return 2;\n"
    "  in = fopen(argv[2], \"r\");\n"
    "  if (!in) return 2;\n"
    "  while (fgets(line, sizeof line, in)) {\n"
    "    int n = atoi(line), nb = atoi(strchr(line, '\\t') + 1), i, bad = 0;\n"
    "    char *sql = strchr(strchr(line, '\\t') + 1, '\\t') + 1;\n"
    "    sql[strcspn(sql, \"\\n\")] = 0;\n"
    "    strcpy(stmt, sql);\n"
    "    for (i = 0; i < nb; i++) {\n"
    "      if (!fgets(binds[i], sizeof binds[i], in)) return 2;\n"
    "      binds[i][strcspn(binds[i], \"\\n\")] = 0;\n"
    "    }\n"
    "    EXEC SQL PREPARE s FROM :stmt;\n"
    "    if (sqlca.sqlcode != 0) { end_case(n, (long)sqlca.sqlcode); continue; }\n"
    "    EXEC SQL DECLARE c CURSOR FOR s;\n"
    "    bd->N = 20;\n"
    "    EXEC SQL DESCRIBE BIND VARIABLES FOR s INTO bd;\n"
    "    if (sqlca.sqlcode != 0 || bd->F != nb) bad = 1;\n"
    "    bd->N = nb;\n"
    "    for (i = 0; i < nb; i++) {\n"
    "      char *v = binds[i] + 2;\n"
    "      binds_ind[i] = 0;\n"
    "      bd->I[i] = &binds_ind[i];\n"
    "      switch (binds[i][0]) {\n"
    "        case 'i': ints[i] = atoi(v); bd->V[i] = (char *)&ints[i]; bd->L[i] = sizeof(int); "
    "bd->T[i] = 3; break;\n"
    "        case 's': shorts[i] = (short)atoi(v); bd->V[i] = (char *)&shorts[i]; bd->L[i] = "
    "sizeof(short); bd->T[i] = 3; break;\n"
    "        case 'f': floats[i] = (float)atof(v); bd->V[i] = (char *)&floats[i]; bd->L[i] = "
    "sizeof(float); bd->T[i] = 4; break;\n"
    "        case 'l': longs[i] = atol(v); bd->V[i] = (char *)&longs[i]; bd->L[i] = sizeof(long); "
    "bd->T[i] = 3; break;\n"
    "        case 'd': doubles[i] = atof(v); bd->V[i] = (char *)&doubles[i]; bd->L[i] = "
    "sizeof(double); bd->T[i] = 4; break;\n"
    "        case 'c': strcpy(texts[i], v); bd->V[i] = texts[i]; bd->L[i] = sizeof texts[i]; "
    "bd->T[i] = 5; break;\n"
    "        default: strcpy(vars[i].arr, v); vars[i].len = (unsigned short)strlen(v);\n"
    "          bd->V[i] = (char *)&vars[i]; bd->L[i] = sizeof vars[i]; bd->T[i] = 9; break;\n"
    "      }\n"
    "    }\n"
    "    sd->N = 4;\n"
    "    EXEC SQL DESCRIBE SELECT LIST FOR s INTO sd;\n"
    "    if (bad || sqlca.sqlcode != 0 || sd->F != 2) {\n"
    "      printf(\"%d end describe %ld %d %d\\n\", n, (long)sqlca.sqlcode, bd->F, sd->F);\n"
    "      continue;\n"
    "    }\n"
    "    sd->N = 2;\n"
    "    for (i = 0; i < 2; i++) {\n"
    "      sd->V[i] = outs[i]; sd->L[i] = sizeof outs[i]; sd->T[i] = 5; sd->I[i] = &outs_ind[i];\n"
    "    }\n"
    "    EXEC SQL OPEN c USING DESCRIPTOR bd;\n"
    "    if (sqlca.sqlcode != 0) { end_case(n, (long)sqlca.sqlcode); continue; }\n"
    "    for (;;) {\n"
    "      EXEC SQL FETCH c USING DESCRIPTOR sd;\n"
    "      if (sqlca.sqlcode != 0) break;\n"
    "      printf(\"%d row %s %s\\n\", n, trim(outs[0]), outs_ind[1] < 0 ? \"NULL\" : "
    "trim(outs[1]));\n"
    "    }\n"
    "    end_case(n, sqlca.sqlcode == 1403 ? 0L : (long)sqlca.sqlcode);\n"
    "    EXEC SQL CLOSE c;\n"
    "  }\n"
    "  sqlclu(bd);\n"
    "  sqlclu(sd);\n"
    "  EXEC SQL ROLLBACK WORK RELEASE;\n"
    "  return 0;\n"
    "}\n";

/* The outcomes a program printed, by case number. */
std::map<int, Outcome> ParseOutcomes(const std::string &out) {
  std::map<int, Outcome> all;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int n;
    std::string what;
    if (!(words >> n >> what)) continue;
    if (what == "row") {
      std::string k, v;
      words >> k >> v;
      all[n].rows.emplace_back(k, v);
    } else if (what == "end") {
      words >> all[n].code;
      std::getline(words, all[n].message);
    }
  }
  return all;
}

std::string Show(const Outcome &o) {
  std::string s = "code " + o.code + (o.message.empty() ? "" : " (" + o.message.substr(1) + ")");
  for (const auto &r : o.rows) s += " [" + r.first + ": " + r.second + "]";
  return s;
}

/* Whether a database's outcome agrees with the truth; the truth's code is
** a SQLSTATE when it failed. */
bool Agrees(const Outcome &db, const Outcome &truth) {
  if (truth.or_none && db.code == "0" && db.rows.empty()) return true;
  if (truth.code == "22012") return db.code == "-1476";
  if (truth.code != "0") return db.code != "0";
  if (db.code != "0" || db.rows.size() != truth.rows.size()) return false;
  for (size_t r = 0; r < db.rows.size(); r++) {
    if (db.rows[r].first != truth.rows[r].first) return false;
    const std::string &v = db.rows[r].second, &t = truth.rows[r].second;
    if ((v == "NULL") != (t == "NULL")) return false;
    if (v != "NULL" && !SameAt15(v, t)) return false;
  }
  return true;
}

/* The judge itself: rounding to 15 digits from any text a database
** writes, a tie taking either neighbour, and the knife's edge of a value a
** rounded quotient may put on either side of a tie. */
TEST(ExpressionJudge, RoundsAndFindsTiesAsTheComparisonNeedsThem) {
  struct Row {
    const char *result, *truth;
    bool same;
  } rows[] = {
      {"8.4", "8.39999999999999999999999999999999999999999", true},
      {"8.39999999999999", "8.4", false},
      {"0.999999999999999", "1", false},
      {"1e-07", "0.0000001000000000000000", true},
      {"9.22337203685478e+18", "9223372036854775807", true},
      {"9.22337203685478E18", "9223372036854775808", true},
      {"-0", "0.000", true},
      {" 122.5 ", "122.50", true},
      {"6.28571429", "6.285714285714285714285714285714", false},
      {"6.28571428571429", "6.285714285714285714285714285714", true},
      {"1.00000000000001", "1.0000000000000050", true}, /* a tie: away from zero */
      {"1", "1.0000000000000050", true},                /* or toward it */
      {"1", "1.0000000000000051", false},
      {"-2.5", "-2.50000000000000000001", true},
      {"abc", "1", false},
      {"1.5.2", "1.5", false},
  };
  for (const Row &r : rows)
    EXPECT_EQ(SameAt15(r.result, r.truth), r.same) << r.result << " against " << r.truth;
  EXPECT_EQ(Round15("123456789012345678"), "1.23456789012346E17");
  EXPECT_EQ(Round15("-0.000999999999999999999"), "-1.E-3");
  struct Tie {
    const char *truth;
    bool edge;
  } ties[] = {
      {"1.234567890123454999999999999999999", true},
      {"1.234567890123455000000000000000001", true},
      {"1.234567890123455", false},
      {"1.2345678901234549999999", false},
      {"1.234567890123454999999999999899999", false},
      {"1.234567890123439999999999999999999", false},
      {"1.234567890123449999999999999999999", false},
      {"-12345678901234.54999999999999999999", true},
  };
  for (const Tie &t : ties) EXPECT_EQ(NearTie(t.truth), t.edge) << t.truth;
}

class ExpressionDifferential : public esqlt::SuiteCluster<::testing::Test> {};

/* The generated expressions of both programs against the truth, on both
** databases: every difference is reported with the statement, its host
** values, each database's outcome and the truth. */
TEST_F(ExpressionDifferential, WholeExpressionsMatchTheExactValue) {
  zt::PgCluster *pg = this->pg();
  if (!pg->skip_reason().empty()) ZT_SKIP_MISSING() << pg->skip_reason();
  ASSERT_TRUE(pg->ok()) << pg->error();
  /* The suite's run takes one fixed seed, so that a failure replays;
  ** ZT_EXPRESSION_SEED=n or =random explores others. */
  const char *given = std::getenv("ZT_EXPRESSION_SEED");
  const unsigned long long seed = !given ? kDefaultSeed
                                  : std::strcmp(given, "random") == 0
                                      ? std::random_device()()
                                      : std::strtoull(given, nullptr, 10);
  const char *count_given = std::getenv("ZT_EXPRESSION_COUNT");
  const int count = count_given ? std::atoi(count_given) : kDefaultCount;
  const char *shown_given = std::getenv("ZT_EXPRESSION_SHOWN");
  const int shown = shown_given ? std::atoi(shown_given) : 60;
  std::printf("expression seed %llu (ZT_EXPRESSION_SEED replays it)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  std::mt19937_64 rng(seed);
  const std::string rows = RandomRows(rng);
  std::vector<Case> cases;
  for (int dynamic = 0; dynamic < 2; dynamic++) {
    Generator gen(&rng, dynamic != 0);
    for (int k = 0; k < count; k++) cases.push_back(gen.Make(static_cast<int>(cases.size()) + 1));
  }

  /* the programs */
  Home k;
  ZulTestHome home;
  std::vector<Case> statics(cases.begin(), cases.begin() + count);
  zt::write_file(k.work / "p.pc", StaticProgram(statics));
  ASSERT_EQ(esqlt::build_program(k, esqlt::kStyles[0]), "");
  shell("cd " + k.work.path() + " && mv p static");
  zt::write_file(k.work / "p.pc", kCommon + kDynamicProgram);
  ASSERT_EQ(esqlt::build_program(k, esqlt::kStyles[0]), "");
  std::string input;
  for (size_t c = static_cast<size_t>(count); c < cases.size(); c++) {
    input += std::to_string(cases[c].number) + "\t" + std::to_string(cases[c].hosts.size()) + "\t" +
             cases[c].sql + "\n";
    for (const Host &h : cases[c].hosts) input += std::string(1, h.type) + "\t" + h.value + "\n";
  }
  zt::write_file(k.work / "cases.txt", input);

  /* the databases: SQLite, PostgreSQL, and the truth's */
  const std::string db = k.work / "sqlite.db";
  ASSERT_EQ(esqlt::make_sqlite(db, Table("NUMBER", false) + rows), "");
  zt::AddPgDatabase(*pg, home.home(), "pgsvc", "expressions", {}, {{"clerk", "quill", 0}});
  ASSERT_EQ(pg->Sql("SET ROLE clerk;" + Table("numeric", false) + rows, "expressions"), "");
  ASSERT_EQ(pg->Sql("CREATE DATABASE expression_truth"), "");
  ASSERT_EQ(pg->Sql(Table("numeric(80,40)", true) + rows +
                        "CREATE FUNCTION xv(t text) RETURNS numeric VOLATILE LANGUAGE plpgsql "
                        "AS $$ BEGIN RETURN CAST(t AS numeric(80,40)); END $$;",
                    "expression_truth"),
            "");

  /* the truth of every case */
  std::map<int, Outcome> truth;
  {
    const std::string port = pg->port();
    const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char *vals[] = {pg->host().c_str(),
                          port.c_str(),
                          "expression_truth",
                          zt::PgCluster::kAdmin,
                          zt::PgCluster::kAdminPassword,
                          nullptr};
    PGconn *conn = PQconnectdbParams(keys, vals, 0);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    for (const Case &c : cases) {
      Outcome &t = truth[c.number];
      PGresult *r = PQexec(conn, c.truth.c_str());
      if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        t.code = state ? state : "?";
        t.message = std::string(" ") + PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        /* an error of the truth's own making is a fault of this test */
        EXPECT_TRUE(state && (std::string(state) == "22012" || std::string(state) == "22003"))
            << c.truth << "\n"
            << PQresultErrorMessage(r);
        if (!c.kept.empty()) {
          PGresult *k = PQexec(conn, c.kept.c_str());
          t.or_none = PQresultStatus(k) == PGRES_TUPLES_OK && PQntuples(k) == 1 &&
                      std::string(PQgetvalue(k, 0, 0)) == "f";
          PQclear(k);
        }
      } else {
        t.code = "0";
        for (int row = 0; row < PQntuples(r); row++) {
          if (std::string(PQgetvalue(r, row, 3)) == "t") t.edge = true;
          if (std::string(PQgetvalue(r, row, 2)) != "t") continue;
          if (NearTie(PQgetvalue(r, row, 1))) t.edge = true;
          t.rows.emplace_back(PQgetvalue(r, row, 0),
                              PQgetisnull(r, row, 1) ? "NULL" : PQgetvalue(r, row, 1));
        }
      }
      PQclear(r);
    }
    PQfinish(conn);
  }

  /* each program on each database */
  kzt::Result lite_static = esqlt::run_program(k.work.path(), home.home(), "./static " + db);
  kzt::Result lite_dynamic =
      esqlt::run_program(k.work.path(), home.home(), "./p " + db + " cases.txt");
  kzt::Result pg_static = esqlt::run_program(k.work.path(), home.home(), "./static pgsvc");
  kzt::Result pg_dynamic = esqlt::run_program(k.work.path(), home.home(), "./p pgsvc cases.txt");
  for (const kzt::Result *r : {&lite_static, &lite_dynamic, &pg_static, &pg_dynamic})
    ASSERT_EQ(r->status, 0) << r->out.substr(r->out.size() > 4000 ? r->out.size() - 4000 : 0);
  std::map<int, Outcome> lite = ParseOutcomes(lite_static.out + lite_dynamic.out),
                         pgs = ParseOutcomes(pg_static.out + pg_dynamic.out);

  /* the judgement */
  int judged = 0, edges = 0, differences = 0;
  for (const Case &c : cases) {
    const Outcome &t = truth[c.number], &l = lite[c.number], &p = pgs[c.number];
    if (t.edge) {
      edges++;
      continue;
    }
    judged++;
    bool same_failure = t.code == "0" || l.code == p.code || t.or_none;
    if (Agrees(l, t) && Agrees(p, t) && same_failure) continue;
    if (++differences > shown) continue;
    std::string hosts;
    for (const Host &h : c.hosts) hosts += " " + h.name + "(" + h.type + ")=" + h.value;
    ADD_FAILURE() << "case " << c.number << (c.dynamic ? " dynamic" : " static") << ", seed "
                  << seed << ": " << c.sql << "\n  hosts:" << hosts << "\n  SQLite:     " << Show(l)
                  << "\n  PostgreSQL: " << Show(p) << "\n  truth:      " << Show(t);
  }
  std::printf("expressions %zu, judged %d, knife's edges %d, differences %d\n", cases.size(),
              judged, edges, differences);
  EXPECT_EQ(differences, 0) << "seed " << seed;
  EXPECT_GT(judged, static_cast<int>(cases.size()) * 3 / 4);
}

}  // namespace
