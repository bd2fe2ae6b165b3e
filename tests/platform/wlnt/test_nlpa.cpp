// Parameter tables: parameter-file syntax, errors with file and line, typed
// look-ups, command-line words and the file found through a description.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "test_env.h"
#include "wlnt.h"

namespace {

// Loads parameter tables from text, files and command-line words, and reads them back through the
// string, number and boolean look-ups. Table loads a text in its constructor, keeps the return
// code and error, and removes the table when it goes out of scope. A load that fails still yields
// a table with the good definitions, so the tests query and free it in both cases. The tests on
// files go through nlpainsp, which takes a path, or nlpains, which finds the path from a
// description and the environment.
struct Table {
  nlpatbl *t = nullptr;
  int rc = 0;
  nlerr er;
  explicit Table(const std::string &text, const char *source = "snmp.zul") {
    rc = nlpaintx(&er, text.data(), text.size(), source, &t);
  }
  Table() = default;
  ~Table() { nlpatrm(t); }
  // Index 0 asks for the whole value and 1 upwards for one element of a list. A failure comes back
  // as its code in angle brackets, so an absent name gives "<408>" and stays distinct from an
  // empty value.
  std::string get(const char *name, int idx = 0) const {
    const char *v = nullptr;
    size_t vl = 0;
    int r = nlpagsp(nullptr, t, name, 0, idx, &v, &vl);
    return r ? "<" + std::to_string(r) + ">" : std::string(v, vl);
  }
};

TEST(ParameterFile, ReadsDefinitionsCommentsAndContinuations) {
  Table tb(
      "# agent parameters\n"
      "\n"
      "tolvex.polltime = 45\n"
      "   # an indented comment\n"
      "TOLVEX.Address = (ADDRESS=(PROTOCOL=tcp)\n"
      "      # comment inside a value\n"
      "      (HOST=127.0.0.1)\n"
      "\n"
      "      (PORT=1748))\r\n"
      "names.directory_path = (ZNAMES, XKPNAMES)\n"
      "snmp.contact.db1 = \"Jo Marsh\"\n"
      "tolvex.polltime = 60\n"
      "empty =\n"
      "odd = (ARGS='a (b')\n");
  ASSERT_EQ(0, tb.rc) << tb.er.text;
  EXPECT_EQ("60", tb.get("tolvex.polltime"));  // last definition wins
  // Indented lines continue the value and are joined by a single blank; the comment and the empty
  // line between them add nothing.
  EXPECT_EQ("(ADDRESS=(PROTOCOL=tcp) (HOST=127.0.0.1) (PORT=1748))", tb.get("tolvex.address"));
  EXPECT_EQ(tb.get("tolvex.address"), tb.get("TOLVEX.ADDRESS", 1));  // a binding is one value
  // The outer quotes are removed, and the blank inside them does not split the value.
  EXPECT_EQ("Jo Marsh", tb.get("snmp.contact.db1", 1));
  EXPECT_EQ("", tb.get("empty"));
  // A parenthesis inside quotes does not count towards the balance, and quotes within a binding
  // are kept.
  EXPECT_EQ("(ARGS='a (b')", tb.get("odd"));

  int n = 0;
  ASSERT_EQ(0, nlpagvc(nullptr, tb.t, "names.directory_path", 0, &n));
  EXPECT_EQ(2, n);
  EXPECT_EQ("ZNAMES", tb.get("names.directory_path", 1));
  EXPECT_EQ("XKPNAMES", tb.get("names.directory_path", 2));
  // 408 is the code of NLE_NOTFOUND, given here for an index past the end of a two-element list.
  EXPECT_EQ("<408>", tb.get("names.directory_path", 3));
  ASSERT_EQ(0, nlpagvc(nullptr, tb.t, "tolvex.address", 0, &n));
  EXPECT_EQ(1, n);

  // Iteration in order of first definition, with the spelling first written.
  size_t cur = 0;
  const char *name = nullptr, *value = nullptr;
  std::vector<std::string> names;
  while (nlpaseq(tb.t, &cur, &name, &value) == 0) names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"tolvex.polltime", "TOLVEX.Address", "names.directory_path",
                                      "snmp.contact.db1", "empty", "odd"}),
            names);
}

TEST(ParameterFile, ReportsErrorsWithFileAndLineAndKeepsGoodLines) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"a = 1\n\nthis line has no equals\nc = 3\n", "snmp.zul line 3: missing '='"},
      {"a = 1\nb = (X=1))\nc = 3\n", "snmp.zul line 2: unbalanced parenthesis"},
      {"a = 1\n)\nc = 3\n", "snmp.zul line 2: unbalanced parenthesis"},
      {"a = 1\nc = 3\nb = (X=(Y=1)\n   (Z=2)\n", "snmp.zul line 3: unbalanced parenthesis"},
      {"a = 1\nb = (X=1\nc = 3\n", "snmp.zul line 2: unbalanced parenthesis"},
      {"a = 1\nb = (X=1) junk\nc = 3\n", "snmp.zul line 2: text after the closing parenthesis"},
      {"a = 1\n = 2\nc = 3\n", "snmp.zul line 2: empty parameter name"},
      {"a = 1\nmy name = 2\nc = 3\n", "snmp.zul line 2: blank"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Table tb(c.text);
    EXPECT_EQ(NLE_SYNTAX, tb.rc);
    // Position 0 means the message has to start with the expected text; more may follow it.
    EXPECT_EQ(0u, tb.er.text.find(c.message)) << tb.er.text;
    EXPECT_EQ("1", tb.get("a"));
    if (std::string(c.text).find("c = 3") != std::string::npos) {
      EXPECT_EQ("3", tb.get("c"));
    }
    // A faulty definition is dropped whole, with no partial value left behind.
    EXPECT_EQ("<408>", tb.get("b"));
  }
}

TEST(ParameterFile, TypedLookUps) {
  Table tb("n = 42\nneg = -7\nhex = 0x1F\nbad = 12x\nword = abc\nbig = 99999999999999999999999\n"
           "yes = TRUE\nno = off\nmaybe = perhaps\nsp = \"  8 \"\n");
  ASSERT_EQ(0, tb.rc);
  unsigned long u = 0;
  long l = 0;
  int b = -1;
  EXPECT_EQ(0, nlpagup(nullptr, tb.t, "n", 0, 1, &u));
  EXPECT_EQ(42u, u);
  EXPECT_EQ(0, nlpagup(nullptr, tb.t, "HEX", 0, 0, &u));
  EXPECT_EQ(31u, u);
  EXPECT_EQ(0, nlpagip(nullptr, tb.t, "neg", 0, 1, &l));
  EXPECT_EQ(-7, l);
  // The quotes keep the blanks in the value, and the number look-up ignores them.
  EXPECT_EQ(0, nlpagip(nullptr, tb.t, "sp", 0, 1, &l));
  EXPECT_EQ(8, l);
  nlerr er;
  EXPECT_EQ(NLE_NOTFOUND, nlpagup(&er, tb.t, "absent", 0, 1, &u));
  EXPECT_EQ(408, er.code);
  // A minus sign is refused for an unsigned look-up. The C function strtoul would accept it and
  // wrap -7 to a huge number.
  EXPECT_EQ(NLE_NOTNUM, nlpagup(&er, tb.t, "neg", 0, 1, &u));
  // These are trailing text after digits, no digits, and a number too large for a long.
  for (const char *name : {"bad", "word", "big"}) {
    EXPECT_EQ(NLE_NOTNUM, nlpagip(&er, tb.t, name, 0, 1, &l)) << name;
    EXPECT_NE(std::string::npos, er.text.find(name)) << er.text;
  }
  EXPECT_EQ(0, nlpagbp(nullptr, tb.t, "yes", 0, 1, &b));
  EXPECT_EQ(1, b);
  EXPECT_EQ(0, nlpagbp(nullptr, tb.t, "no", 0, 1, &b));
  EXPECT_EQ(0, b);
  EXPECT_EQ(NLE_NOTBOOL, nlpagbp(nullptr, tb.t, "maybe", 0, 1, &b));
  // Only the given length of the name counts.
  EXPECT_EQ(0, nlpagup(nullptr, tb.t, "nXYZ", 1, 1, &u));
  // With length 1 only the "n" of "nXYZ" is used as the name.
  EXPECT_EQ(42u, u);
}

TEST(ParameterFile, CommandLineWordsOverrideAndBadWordsAreNamed) {
  zt::TempDir dir;
  zt::write_file(dir / "snmp.zul", "a = 1\nb = 2\n");
  const char *argv[] = {"b=20", "c=(X=1)", "qta.trace_level=6"};
  nlpatbl *t = nullptr;
  nlerr er;
  // Words are applied after the file, so b=20 replaces the file's b = 2, while names found only in
  // the file or only in the words are both kept.
  ASSERT_EQ(0, nlpainsp(&er, (dir / "snmp.zul").c_str(), 3, argv, &t));
  const char *v = nullptr;
  size_t vl = 0;
  ASSERT_EQ(0, nlpagsp(nullptr, t, "b", 0, 1, &v, &vl));
  EXPECT_STREQ("20", v);
  ASSERT_EQ(0, nlpagsp(nullptr, t, "C", 0, 0, &v, &vl));
  EXPECT_STREQ("(X=1)", v);
  nlpatrm(t);

  const char *bad[] = {"a=5", "auxiliary", "d=(X=1"};
  // A null path loads the words alone. Two of them are bad, and the message names the first; a=5
  // is still in the table, which the caller has to free.
  EXPECT_EQ(NLE_SYNTAX, nlpainsp(&er, nullptr, 3, bad, &t));
  EXPECT_EQ("command line: word \"auxiliary\" is not name=value", er.text);
  ASSERT_EQ(0, nlpagsp(nullptr, t, "a", 0, 1, &v, &vl));
  EXPECT_STREQ("5", v);
  nlpatrm(t);
}

TEST(ParameterFile, FindsTheFileThroughItsDescription) {
  zt::TempDir home, admin;
  zt::write_file(home / "network/admin/snmp.zul", "where = home\n");
  zt::write_file(admin / "snmp.zul", "where = xkp_admin\n");
  zt::ScopedEnv h("ZULMAR_HOME", home.path());
  nlfndesc fd{"XKP_ADMIN", {"NETWORK", "admin"}, nullptr, "snmp", "zul"};
  auto where = [&](int expect_rc) {
    nlpatbl *t = nullptr;
    nlerr er;
    EXPECT_EQ(expect_rc, nlpains(&er, &fd, 0, nullptr, &t)) << er.text;
    const char *v = nullptr;
    size_t vl = 0;
    // The value is copied into a string before the table is removed, because v points to storage
    // that belongs to the table.
    std::string s = nlpagsp(nullptr, t, "where", 0, 1, &v, &vl) ? "<absent>" : v;
    nlpatrm(t);
    return s;
  };
  {
    zt::ScopedEnv x("XKP_ADMIN", std::nullopt);
    EXPECT_EQ("home", where(0));
  }
  {
    zt::ScopedEnv x("XKP_ADMIN", admin.path());
    EXPECT_EQ("xkp_admin", where(0));
  }
  {
    // A variable that is set decides the directory. A file missing there is an error, with no
    // second try under the home directory.
    zt::ScopedEnv x("XKP_ADMIN", (admin / "missing").c_str());
    EXPECT_EQ("<absent>", where(NLE_NOFILE));
  }
  {
    // A directory with the file's name exists but cannot be read as a file, which gives NLE_READ
    // and not NLE_NOFILE.
    std::filesystem::create_directories(admin / "isdir/snmp.zul");
    zt::ScopedEnv x("XKP_ADMIN", (admin / "isdir").c_str());
    EXPECT_EQ("<absent>", where(NLE_READ));
  }
}

// Random texts never crash the loader; a failed load names a line of the text.
TEST(ParameterFile, SurvivesRandomText) {
  std::mt19937 rng(4242);
  // The newline appears twice so that it is drawn twice as often, which makes texts of several
  // lines more common.
  const std::string alphabet = "ab=()#'\" \n\n,\r";
  for (int i = 0; i < 5000; i++) {
    std::string text;
    size_t n = rng() % 80;
    for (size_t k = 0; k < n; k++) text += alphabet[rng() % alphabet.size()];
    Table tb(text);
    // Even a text with errors must produce a table, since callers go on to read and free it.
    ASSERT_NE(nullptr, tb.t);
    if (tb.rc) {
      ASSERT_EQ(NLE_SYNTAX, tb.rc) << text;
      ASSERT_EQ(0u, tb.er.text.find("snmp.zul line ")) << tb.er.text;
    }
    size_t cur = 0;
    const char *name = nullptr, *value = nullptr;
    while (nlpaseq(tb.t, &cur, &name, &value) == 0) ASSERT_NE('\0', name[0]);
  }
}

}  // namespace
