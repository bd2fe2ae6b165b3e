// The option processor: names and abbreviations, values and lists, help and
// the option table, configuration files and the precedence of the sources.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kz_test_support.h"

namespace {

using kzt::printed;

/* One options_load over a system configuration file (none when nullopt). */
struct Load {
  // The option set works with the messages passed to it by pointer, so the messages are declared
  // before it. Members are destroyed in reverse order, and the destructor body runs before any of
  // them goes, so options_release still finds the messages alive.
  kzt::Messages m;
  zt::TempDir dir;
  OptionSet set;
  int result = 0;

  Load(std::vector<std::string> args, std::optional<std::string> sysconfig = std::nullopt,
       const OptionDescriptor *table = kz_option_table, int count = OPT_COUNT) {
    // The printed text is one buffer shared by all loads. Clearing it here means a test sees the
    // output of its latest Load only, so checks on an earlier load's output must come before the
    // next Load is built.
    printed().clear();
    CharStream cfg;
    std::string path = dir / "kmscfg.cfg";
    FILE *f = nullptr;
    if (sysconfig) {
      zt::write_file(path, *sysconfig);
      f = std::fopen(path.c_str(), "r");
    }
    // Without a file the stream is opened as a bare name, which options_load reports as
    // OPT_NO_SYSCONFIG. An empty string for sysconfig is a different case: the file exists and has
    // no lines, so the status can stay 0.
    if (f) stream_open(&cfg, path.c_str(), f, STREAM_FILE, m.msg.cs, nullptr);
    else stream_open(&cfg, path.c_str(), nullptr, STREAM_NAME, m.msg.cs, nullptr);
    // The program name takes the first place, as in a real argv. It goes in before the pointers
    // are collected, because inserting moves the strings and would leave earlier pointers
    // dangling. An empty args therefore gives an argument count of 1, not 0.
    args.insert(args.begin(), "kazc");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // The 2 is the number of places in kz_positional_options: a first argument without a name goes
    // to OPT_INAME, a second to OPT_ONAME, and a third is refused.
    result = options_load(&set, static_cast<int>(argv.size()), argv.data(), &kz_default_memory,
                          &m.msg, kzt::collect, table, count, kz_positional_options, 2, &cfg);
    stream_close(&cfg);
  }
  ~Load() { options_release(&set); }

  std::string text(int n) { return option_text(&set, n); }
  int32_t number(int n) { return option_number(&set, n); }
  // Reads from the set's own position for option n until option_next_value gives 0. Reaching the
  // end restarts the iteration, so two calls in a row give the same list. After a direct
  // option_next_value call the list would begin in the middle unless option_rewind is called
  // first.
  std::vector<std::string> list(int n) {
    std::vector<std::string> out;
    const char *t;
    while (option_next_value(&set, n, &t, nullptr)) out.push_back(t);
    return out;
  }
};

TEST(Options, DefaultsAndMissingSystemConfiguration) {
  Load l({"prog"});
  EXPECT_EQ(l.set.status, OPT_NO_SYSCONFIG) << "no system file is not an error";
  EXPECT_EQ(l.result, 1);
  EXPECT_TRUE(option_is(&l.set, OPT_CODE, KW_KR_C));
  EXPECT_EQ(l.number(OPT_PAGE_WIDTH), 132);
  EXPECT_EQ(l.number(OPT_ERRORS), 1);
  EXPECT_EQ(l.text(OPT_INAME), "prog");
  EXPECT_EQ(option_value(&l.set, OPT_INAME)->source, OPT_SRC_COMMAND);
  EXPECT_EQ(option_value(&l.set, OPT_ONAME)->source, OPT_SRC_DEFAULT);
  EXPECT_EQ(l.list(OPT_INCLUDE), std::vector<std::string>{""}) << "a text list starts with one element";
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // output begins with the heading. The heading is printed even though there is no system file.
  EXPECT_EQ(printed().rfind("System default option values taken from: ", 0), 0u);
}

struct ArgCase {
  const char *arg;
  int status;     /* final status */
  int option;     /* option to look at, -1 for none */
  const char *text;  /* expected text value, or NULL to look at number */
  int32_t number;
  const char *status_text;  /* expected status text, or NULL */
};

TEST(Options, SingleArgumentsTable) {
  // A refused value leaves the option at its default: maxliteral accepts 10 to 1024, so 9 and 1025
  // both leave 1024. K and M multiply by 1024 and 1048576, and the result must fit 32 signed bits:
  // 2047M is 2146435072 and fits, while 2048M is 2147483648, one more than the largest value.
  // Keywords may be shortened and ignore case, so code=c gives cpp and code=ANSI gives ansi_c. A
  // yes/no option also takes a plain number, and lines=2 keeps the 2.
  const ArgCase cases[] = {
      {"maxliteral=100", 0, OPT_MAXLITERAL, nullptr, 100, nullptr},
      {"maxlit=10", 0, OPT_MAXLITERAL, nullptr, 10, nullptr},
      {"MAXLIT=1024", 0, OPT_MAXLITERAL, nullptr, 1024, nullptr},
      {"maxlit=1K", 0, OPT_MAXLITERAL, nullptr, 1024, nullptr},
      {"maxlit=9", 44, OPT_MAXLITERAL, nullptr, 1024, "Invalid option value: maxlit=9"},
      {"maxlit=1025", 44, OPT_MAXLITERAL, nullptr, 1024, nullptr},
      {"maxopencursors=5000M", 44, OPT_MAXOPENCURSORS, nullptr, 10, nullptr},
      {"maxopencursors=2047M", 0, OPT_MAXOPENCURSORS, nullptr, 2047 * 1048576, nullptr},
      {"maxopencursors=2048M", 44, OPT_MAXOPENCURSORS, nullptr, 10, nullptr},
      {"maxopencursors=99999999999", 44, OPT_MAXOPENCURSORS, nullptr, 10, nullptr},
      {"maxopencursors=-3", 0, OPT_MAXOPENCURSORS, nullptr, -3, nullptr},
      {"page_width=abc", 44, OPT_PAGE_WIDTH, nullptr, 132, nullptr},
      {"page_width=12x", 44, OPT_PAGE_WIDTH, nullptr, 132, nullptr},
      {"pa=10", 45, -1, nullptr, 0, "Ambiguous option name: pa"},
      {"bogus=1", 41, -1, nullptr, 0, "Unrecognized option name: bogus"},
      {"code=", 40, OPT_CODE, "kr_c", 0, nullptr},
      {"", 134, -1, nullptr, 0, nullptr},
      {"code=c", 0, OPT_CODE, "cpp", 0, nullptr},
      {"code=ANSI", 0, OPT_CODE, "ansi_c", 0, nullptr},
      {"code=x", 44, OPT_CODE, "kr_c", 0, "Invalid option value: code=x"},
      {"code=cpp,kr_c", 0, OPT_CODE, "cpp", 0, nullptr},
      {"ltype=l", 0, OPT_LTYPE, "long", 0, nullptr},
      {"errors=Y", 0, OPT_ERRORS, nullptr, 1, nullptr},
      {"errors=no", 0, OPT_ERRORS, nullptr, 0, nullptr},
      {"xref=FALSE", 0, 38, nullptr, 0, nullptr},
      {"lines=TRUE", 0, OPT_LINES, nullptr, 1, nullptr},
      {"lines=yes", 0, OPT_LINES, nullptr, 1, nullptr},
      {"errors=0", 0, OPT_ERRORS, nullptr, 0, nullptr},
      {"lines=2", 0, OPT_LINES, nullptr, 2, nullptr},
      {"lines=maybe", 44, OPT_LINES, nullptr, 0, nullptr},
      {"oname=out.c", 0, OPT_ONAME, "out.c", 0, nullptr},
      {"include=(a", 43, -1, nullptr, 0,
       "Syntax error in a list of option values: include=(a (the list has no closing parenthesis)"},
      {"include=()", 43, -1, nullptr, 0,
       "Syntax error in a list of option values: include=() (a value of the list is empty)"},
      {"include=(a,,b)", 43, -1, nullptr, 0, nullptr},
      // Several values need their parentheses: none is taken without them.
      {"nls_char=nm,vn", 43, -1, nullptr, 0,
       "Syntax error in a list of option values: nls_char=nm,vn (several values of a list are "
       "written in "
       "parentheses: name=(a,b))"},
      {"include=inc,/opt/inc", 43, -1, nullptr, 0, nullptr},
      {"one two three", 0, OPT_INAME, "one two three", 0, nullptr},
  };
  for (const ArgCase &c : cases) {
    SCOPED_TRACE(c.arg);
    // The system file is present but empty, so a good argument ends with status 0. With no system
    // file, the status of these rows would start as OPT_NO_SYSCONFIG.
    Load l({c.arg}, std::string());
    EXPECT_EQ(l.set.status, c.status);
    if (c.status_text) {
      EXPECT_EQ(l.set.status_text, c.status_text);
    }
    // Rows with option -1 name no option that could be looked up, so only their status and text
    // are checked. Indexing the set with -1 must not be reached.
    if (c.option < 0) continue;
    if (c.text) {
      EXPECT_EQ(l.text(c.option), c.text);
    } else {
      EXPECT_EQ(l.number(c.option), c.number);
    }
  }
}

TEST(Options, ListsAppendOrReplace) {
  // A single value without parentheses is added to what the list holds, and the default list
  // already holds one empty text. Two such arguments therefore give three elements, while a
  // parenthesised list drops the empty text along with the rest.
  Load l({"include=a", "include=b"});
  EXPECT_EQ(l.list(OPT_INCLUDE), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(l.list(OPT_INCLUDE), (std::vector<std::string>{"", "a", "b"})) << "iteration restarts";
  Load r({"include=a", "include=(x,y)"});
  EXPECT_EQ(r.list(OPT_INCLUDE), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(option_value(&r.set, OPT_INCLUDE)->count, 2);
  // Several values without parentheses are refused whole, none of them taken.
  Load bare({"nls_char=nm,vn"});
  EXPECT_EQ(bare.set.status, OPT_LIST_SYNTAX);
  EXPECT_EQ(bare.list(OPT_NLS_CHAR), std::vector<std::string>{""});
  Load both({"nls_char=(nm,vn)"});
  EXPECT_EQ(both.list(OPT_NLS_CHAR), (std::vector<std::string>{"nm", "vn"}));
}

// Every list option reads its parenthesised list the same way: a list it
// cannot read is refused whole with the reason, and the option keeps what it
// had; a list it can read replaces what it had.
TEST(Options, ListValuesReadOrRefusedWhole) {
  // Indexed by the enumeration below, so both must keep the same order. The first entry belongs to
  // kRead and is there to keep the positions aligned; a list that is read has no reason to
  // compare.
  const char *const kReasons[] = {
      "",
      " (the list has no closing parenthesis)",
      " (a value of the list is empty)",
      " (text comes before the list's opening parenthesis)",
      " (text follows the list's closing parenthesis)",
      " (a value of the list holds a parenthesis: lists do not nest)",
      " (a value of the list begins or ends with a blank: values are separated by a comma "
      "alone)",
      " (several values of a list are written in parentheses: name=(a,b))",
  };
  enum { kRead, kUnclosed, kEmpty, kBefore, kAfter, kNested, kBlank, kBare };
  // Refused rows leave their list empty because the check for them expects the untouched default,
  // one empty text. The row "one" has no parentheses and is appended, which is why it expects that
  // empty text in front. A blank inside a value, as in /opt/my dir, is allowed; only one at either
  // end of a value is refused.
  const struct {
    const char *value;
    int reason;
    std::vector<std::string> list; /* what a read list holds */
  } cases[] = {
      {"(nm)", kRead, {"nm"}},
      {"(nm,vn)", kRead, {"nm", "vn"}},
      {"(a,b,c,d)", kRead, {"a", "b", "c", "d"}},
      {"(/opt/my dir,/usr/x)", kRead, {"/opt/my dir", "/usr/x"}},
      {"one", kRead, {"", "one"}},
      {"(nm, vn)", kBlank, {}},
      {"(nm ,vn)", kBlank, {}},
      {"( nm)", kBlank, {}},
      {"(nm,\tvn)", kBlank, {}},
      {"((nm))", kNested, {}},
      {"(nm,(vn))", kNested, {}},
      {"(nm,vn))", kAfter, {}},
      {"(nm)x", kAfter, {}},
      {"(nm) ", kAfter, {}},
      {"x(nm)", kBefore, {}},
      {" (nm)", kBefore, {}},
      {"(nm", kUnclosed, {}},
      {"(nm,vn", kUnclosed, {}},
      {"()", kEmpty, {}},
      {"(nm,)", kEmpty, {}},
      {"(,nm)", kEmpty, {}},
      {"nm,vn", kBare, {}},
  };
  for (const char *option : {"define", "include", "nls_char", "sys_include"}) {
    for (const auto &c : cases) {
      const std::string arg = std::string(option) + "=" + c.value;
      SCOPED_TRACE(arg);
      Load l({"prog", arg}, std::string());
      int n = option_find(&l.set, option);
      // A failed lookup returns -1 and records a status of its own, so the test stops here before
      // n is used as an index and before the load's status is compared.
      ASSERT_GE(n, 0);
      if (c.reason == kRead) {
        EXPECT_EQ(l.set.status, OPT_OK) << l.set.status_text;
        EXPECT_EQ(l.list(n), c.list);
      } else {
        EXPECT_EQ(l.set.status, OPT_LIST_SYNTAX);
        // The message quotes the whole argument as given and then the reason, so include=(nm reads
        // "include=(nm (the list has no closing parenthesis)".
        EXPECT_EQ(l.set.status_text,
                  "Syntax error in a list of option values: " + arg + kReasons[c.reason]);
        EXPECT_EQ(l.list(n), std::vector<std::string>{""}) << "nothing of the list is taken";
      }
    }
  }
  // A refused list leaves the values set before it.
  Load kept({"prog", "include=(a,b)", "include=(c, d)"}, std::string());
  EXPECT_EQ(kept.set.status, OPT_LIST_SYNTAX);
  EXPECT_EQ(kept.list(OPT_INCLUDE), (std::vector<std::string>{"a", "b"}));
}

TEST(Options, PositionalArguments) {
  Load two({"prog", "out"});
  EXPECT_EQ(two.text(OPT_INAME), "prog");
  EXPECT_EQ(two.text(OPT_ONAME), "out");
  Load three({"prog", "out", "more"});
  EXPECT_EQ(three.set.status, OPT_UNKNOWN) << "a third positional argument is refused";
  EXPECT_EQ(three.set.status_text, "Unrecognized option name: more");
  /* positional arguments of the system file take the first places */
  Load sys({"prog"}, std::string("sysprog\n"));
  EXPECT_EQ(sys.text(OPT_INAME), "sysprog");
  EXPECT_EQ(sys.text(OPT_ONAME), "prog");
}

TEST(Options, QueriesOfValues) {
  Load l({"include=(a,b)", "fips=sql92"});
  EXPECT_TRUE(option_is(&l.set, OPT_FIPS, KW_SQL92));
  EXPECT_FALSE(option_is(&l.set, OPT_FIPS, KW_SQL89));
  EXPECT_TRUE(option_is(&l.set, OPT_ERRORS, 1));
  EXPECT_TRUE(option_is(&l.set, OPT_INCLUDE, 0)) << "free list texts have keyword 0";
  // An index with no option gives a null pointer and also changes the set's status, which was
  // OPT_NO_SYSCONFIG after the load. Even a plain query can therefore replace the recorded status.
  EXPECT_EQ(option_value(&l.set, 39), nullptr);
  EXPECT_EQ(l.set.status, OPT_UNKNOWN);
  const char *t = nullptr;
  EXPECT_EQ(option_next_value(&l.set, OPT_INCLUDE, &t, nullptr), 1);
  EXPECT_STREQ(t, "a");
  // Without the rewind the next call would give "b", since the first call has already moved past
  // "a".
  option_rewind(&l.set, OPT_INCLUDE);
  option_next_value(&l.set, OPT_INCLUDE, &t, nullptr);
  EXPECT_STREQ(t, "a");
  /* the reconciliation's setting keeps the recorded source */
  EXPECT_EQ(option_set(&l.set, OPT_FIPS, "sql89", 0, OPT_SRC_KEEP), OPT_OK);
  EXPECT_TRUE(option_is(&l.set, OPT_FIPS, KW_SQL89));
  EXPECT_EQ(option_value(&l.set, OPT_FIPS)->source, OPT_SRC_COMMAND);
  // The text is empty here and the number carries the value. The call with "sql89" above is the
  // opposite case: its number is 0, so the text decides.
  EXPECT_EQ(option_set(&l.set, OPT_MAXLITERAL, "", 500, OPT_SRC_INLINE), OPT_OK);
  EXPECT_EQ(l.number(OPT_MAXLITERAL), 500) << "a non-zero number is taken as the value";
}

TEST(Options, InlineArguments) {
  Load l({"prog"});
  std::string config;
  // Parsing continues on a set that is already loaded. Success does not reset the status, so the
  // OPT_NO_SYSCONFIG left by the load is what shows that no error was recorded.
  option_parse_arg(&l.set, "maxlit=50", OPT_SRC_INLINE, &config);
  EXPECT_EQ(l.set.status, OPT_NO_SYSCONFIG) << "an inline option may set maxliteral";
  EXPECT_EQ(option_value(&l.set, OPT_MAXLITERAL)->source, OPT_SRC_INLINE);
  option_parse_arg(&l.set, "code=cpp", OPT_SRC_INLINE, &config);
  EXPECT_EQ(l.set.status, OPT_NOT_INLINE);
  EXPECT_EQ(l.set.status_text, "Option not allowed in an EXEC ZULMAR OPTION statement: code=cpp");
  // A refused argument is quoted in the status text, so the password has to be masked there too.
  // The mask is eight asterisks whatever the length: "quill" has five characters.
  option_parse_arg(&l.set, "userid=clerk/quill@db", OPT_SRC_INLINE, &config);
  EXPECT_EQ(l.set.status_text,
            "Option not allowed in an EXEC ZULMAR OPTION statement: userid=clerk/********@db");
  option_parse_arg(&l.set, "config=x", OPT_SRC_INLINE, &config);
  EXPECT_EQ(l.set.status, OPT_NOT_INLINE);
}

TEST(Options, HelpOfOneOptionOfAllAndTheTable) {
  Load one({"code=?"});
  EXPECT_EQ(one.set.status, OPT_HELP);
  EXPECT_EQ(one.result, -1);
  EXPECT_NE(printed().find("Option code=text, current value: kr_c; restricted to: ansi_c, cpp, "
                           "kr_c\n    Style of the generated C code\n"),
            std::string::npos)
      << printed();
  Load range({"maxlit=?"});
  EXPECT_NE(printed().find("Option maxliteral=integer, current value: 1024; restricted to: 10 to "
                           "1024\n"),
            std::string::npos);
  // Arguments are applied in order, so the help request sees the list set just before it and
  // prints (a, b) as the current value.
  Load list({"include=(a,b)", "include=?"});
  EXPECT_NE(printed().find("Option include=text list, written include=(text, ...), current value: "
                           "(a, b); restricted to: (none)\n"),
            std::string::npos)
      << printed();
  Load yn({"errors=?"});
  EXPECT_NE(printed().find("Option errors=yes/no, current value: yes; restricted to: yes, no\n"),
            std::string::npos);

  Load all({"?"});
  EXPECT_EQ(all.set.status, OPT_HELP);
  for (const char *name : {"auto_connect", "xref", "userid", "sqlcheck"})
    EXPECT_NE(printed().find(std::string("Option ") + name + "="), std::string::npos) << name;

  // No arguments at all asks for the table of options and gives OPT_HELP, the same status as a
  // question mark.
  Load table({});
  EXPECT_EQ(table.set.status, OPT_HELP);
  // This is a reference to the shared buffer, not a copy, so building another Load before the
  // checks below would empty it.
  const std::string &t = printed();
  // Names and values each fill 15 columns, so the purpose starts after 30, and a continued line is
  // indented by the same 30. The help text of auto_connect has 49 characters; it breaks after
  // "not", which leaves "connected" for the second line.
  EXPECT_NE(t.find("Option         Current value  Purpose\n" + std::string(80, '-') + "\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\ncode           kr_c           Style of the generated C code\n"), std::string::npos);
  /* a help text of 48 characters or more breaks after its last blank that fits */
  EXPECT_NE(t.find("\nauto_connect   no             Connect at the first statement when not\n"
                   "                              connected\n"),
            std::string::npos);
}

TEST(Options, PasswordIsNeverShown) {
  Load l({"userid=clerk/quill@db", "userid=?"});
  EXPECT_EQ(printed().find("quill"), std::string::npos) << printed();
  EXPECT_NE(printed().find("clerk/********@db"), std::string::npos);
  Load t({"userid=clerk/quill@db"});
  // The buffer is emptied so that the checks below see only what options_print_table writes, not
  // the output of the load.
  printed().clear();
  options_print_table(&t.set);
  EXPECT_EQ(printed().find("quill"), std::string::npos);
  EXPECT_NE(printed().find("clerk/********@db"), std::string::npos);
  EXPECT_EQ(t.text(OPT_USERID), "clerk/quill@db") << "the value itself is kept";
  EXPECT_EQ(option_shown_value(&t.set, OPT_USERID, "clerk"), "clerk") << "no password, nothing hidden";
  // Everything from the slash up to an @ or the end of the text is hidden. The rule depends on the
  // option: the same kind of text for OPT_INAME is shown unchanged.
  EXPECT_EQ(option_shown_value(&t.set, OPT_USERID, "u/p"), "u/********");
  EXPECT_EQ(option_shown_value(&t.set, OPT_INAME, "a/b"), "a/b");
}

TEST(Options, ConfigurationFileLines) {
  /* a 100-character line is two arguments: its first 80 and its last 20 */
  std::string name_part = "iname=" + std::string(74, 'x');     /* 80 characters */
  std::string rest = "oname=" + std::string(14, 'y');          /* 20 characters */
  Load cut({"maxlit=20"}, name_part + rest + "\nmaxlit=30\n");
  EXPECT_EQ(cut.text(OPT_INAME), std::string(74, 'x'));
  EXPECT_EQ(cut.text(OPT_ONAME), std::string(14, 'y'));

  /* an empty line ends the file */
  Load empty({"prog"}, std::string("maxlit=30\n\nmaxlit=40\n"));
  // A value of 40 would mean that reading went on past the empty line.
  EXPECT_EQ(empty.number(OPT_MAXLITERAL), 30);

  /* a line of exactly 80 characters does not end the file with its newline */
  std::string exact = "iname=" + std::string(74, 'z');
  // The first 80 characters use up the text of the line and leave only its newline. Taken as a
  // line of its own, that newline would look like an empty line and end the file, and maxliteral
  // would stay at 1024. The argument errors=no is there because an empty command line asks for the
  // option table.
  Load eighty({"errors=no"}, exact + "\nmaxlit=40\n");
  EXPECT_EQ(eighty.text(OPT_INAME), std::string(74, 'z'));
  EXPECT_EQ(eighty.number(OPT_MAXLITERAL), 40);

  /* CR LF line ends and blanks around a line are dropped */
  Load crlf({"errors=no"}, std::string("  maxlit=50 \r\nlines=yes\r\n"));
  EXPECT_EQ(crlf.number(OPT_MAXLITERAL), 50);
  EXPECT_EQ(crlf.number(OPT_LINES), 1);

  /* malformed lines are recorded and the rest still applies */
  Load bad({"errors=no"}, std::string("=x\nmaxlit=60\ncode=\n"));
  EXPECT_EQ(bad.number(OPT_MAXLITERAL), 60);
  EXPECT_EQ(bad.set.status, OPT_NO_VALUE) << "the last error stays";

  /* a configuration file may not name another */
  Load nested({"errors=no"}, std::string("config=other\n"));
  EXPECT_EQ(nested.set.status, OPT_UNKNOWN) << "35, then the name is looked up as an option";
}

TEST(Options, PrecedenceOfTheFourSources) {
  zt::TempDir d;
  std::string user = d / "user.cfg";
  zt::write_file(user, "maxlit=200\ninclude=u\npage_width=90\n");
  // The system file is applied first, then the command line up to CONFIG, then the user file, then
  // the command line again. Thus maxliteral goes 100, 300, 200, 300. CONFIG stands last here so
  // that both other arguments are applied twice; the list shows this because single values append,
  // while a number would hide it.
  Load l({"include=c", "maxlit=300", "config=" + user}, std::string("maxlit=100\nlines=yes\n"));
  EXPECT_EQ(l.set.status, OPT_OK) << l.set.status_text;
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.number(OPT_MAXLITERAL), 300) << "the command line wins";
  EXPECT_EQ(l.number(OPT_PAGE_WIDTH), 90) << "the user file wins over the default";
  EXPECT_EQ(l.number(OPT_LINES), 1) << "the system file wins over the default";
  EXPECT_EQ(option_value(&l.set, OPT_LINES)->source, OPT_SRC_CONFIG);
  EXPECT_EQ(option_value(&l.set, OPT_MAXLITERAL)->source, OPT_SRC_COMMAND);
  EXPECT_EQ(l.list(OPT_INCLUDE), (std::vector<std::string>{"", "c", "u", "c"}))
      << "arguments before CONFIG are applied twice";

  // The division binds tighter than the plus, so the path inside the directory is built first and
  // then joined to "config=". No such file was written, and the failure to open it replaces the
  // missing system file as the status.
  Load missing({"config=" + d / "none.cfg"});
  EXPECT_EQ(missing.set.status, OPT_CONFIG_OPEN);
  EXPECT_EQ(missing.set.status_text, "Unable to open configuration file: " + d / "none.cfg");

  Load system_only({"prog"}, std::string("maxlit=100\n"));
  EXPECT_EQ(system_only.set.status, OPT_OK);
  EXPECT_EQ(system_only.number(OPT_MAXLITERAL), 100);
}

TEST(Options, FullNameThatPrefixesALaterNameIsAmbiguous) {
  /* a catalogue of our own names two options "line" and "lines" */
  zt::TempDir d;
  // The descriptors hold no names, only numbers, so the names must come from this catalogue. It
  // supplies a name and a help text for each of the three options.
  zt::write_file(d / "kaz22/kr2us.msg",
                 "01000, \"line\"\n01001, \"lines\"\n01002, \"other\"\n01100, \"h\"\n01101, \"h\"\n"
                 "01102, \"h\"\n");
  zt::write_file(d / "kaz22/kgous.msg", "00045, \"Ambiguous option name: \"\n");
  const int32_t no[] = {0}, yesno[] = {0, 1};
  // The third row differs from the others in its fifth field, where 1 marks the option as hidden.
  // The rows point to the arrays above, which must live as long as the table is used.
  const OptionDescriptor table[] = {
      {0, 0, OPT_DESC_YESNO, 0, 0, OPT_YESNO, 1, no, OPT_SET_LIST, 2, yesno},
      {1, 1, OPT_DESC_YESNO, 0, 0, OPT_YESNO, 1, no, OPT_SET_LIST, 2, yesno},
      {2, 2, OPT_DESC_YESNO, 0, 1, OPT_YESNO, 1, no, OPT_SET_LIST, 2, yesno},
  };
  kzt::Messages m;
  // The setting is made before the facilities are opened and lasts to the end of the test, so that
  // the lookups below use the files written above.
  zt::ScopedEnv own("ZULMAR_MESSAGES", d.path());
  KzFacility kr2;
  kz_facility_open(&kr2, &m.env, "kaz22", "KR2");
  MessageContext msg{m.msg.cs, &m.env, &kr2, kz_option_text_index, 0};
  // The set is filled by hand instead of by options_load, with just what the name lookup needs:
  // the messages, the table and its count, the memory and the facility for error texts.
  OptionSet set;
  set.msg = &msg;
  set.table = table;
  set.count = 3;
  set.mem = &kz_default_memory;
  kz_facility_open(&set.kgo, &m.env, "kaz22", "KGO");
  // An exact match does not win by itself: "line" is also the beginning of "lines", so the lookup
  // is refused. The longer name is unique, because "line" does not begin with "lines".
  EXPECT_EQ(option_find(&set, "line"), -1);
  EXPECT_EQ(set.status, OPT_AMBIGUOUS);
  set.status = 0;
  EXPECT_EQ(option_find(&set, "lines"), 1);
  EXPECT_EQ(option_find(&set, "oth"), -1) << "a hidden option needs its full name";
  EXPECT_EQ(option_find(&set, "other"), 2);
}

}  // namespace
