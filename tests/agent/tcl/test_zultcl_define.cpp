// The script-definition commands in a real interpreter: declarations, the
// argument check at "zuldefine end" and its usage block.
#include "zultcl_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Case = ZultclCase;

using ZultclDefine = ZultclFixture;

// Each row sets argv, repeats the declarations and then ends the definition, because the values
// are compared with the types only at "zuldefine end". Names given to zularguments pair with the
// argv elements by position, and the usage block lists them in that order.
TEST_F(ZultclDefine, EndChecksArgvAgainstTheDeclaredTypes) {
  // The type names accepted here are not always those printed: int is shown as integer and
  // zulmar_signon as zulmar logon string.
  const char* declare =
      "zuldefine job /acme/db/backup/run description=ZUL-12 report=QTS-7; "
      "zularguments count level ratio flag who; "
      "zulvardesc count unsigned default=5; zulvardesc level int; zulvardesc ratio number; "
      "zulvardesc flag boolean; zulvardesc who zulmar_signon; ";
  // Type errors are collected, not stopped at the first: in {-1 2 z maybe s} the first, third and
  // fourth values fail, which gives three messages and then one usage block. With too few values
  // only the shortage is reported. An argv that is no valid list fails without the usage block,
  // and an unset argv passes.
  const Case cases[] = {
      {"set argv {5 -2 0.5 yes clerk/x@sales}", "ok: "},
      {"set argv {5 x 0.5 yes s}",
       "error: expected integer but got \"x\"\nUsage of /acme/db/backup/run:\n"
       "\tcount (unsigned)\n\tlevel (integer)\n\tratio (number)\n\tflag (boolean)\n"
       "\twho (zulmar logon string)\n"},
      {"set argv {-1 2 z maybe s}",
       "error:  value must be unsigned : -1\nexpected floating-point number but got \"z\"\n"
       "expected boolean value but got \"maybe\"\nUsage of /acme/db/backup/run:\n"
       "\tcount (unsigned)\n\tlevel (integer)\n\tratio (number)\n\tflag (boolean)\n"
       "\twho (zulmar logon string)\n"},
      {"set argv {1 2}",
       "error:  Insufficient arguments\nUsage of /acme/db/backup/run:\n"
       "\tcount (unsigned)\n\tlevel (integer)\n\tratio (number)\n\tflag (boolean)\n"
       "\twho (zulmar logon string)\n"},
      {"set argv {1 \"2}", "error: unmatched open quote in list"},
      {"unset -nocomplain argv", "ok: "},
  };
  for (const Case& c : cases) {
    // Only the status is compared, as the result text of the declarations doesn't matter. If one
    // were refused, the outcome of "zuldefine end" would say nothing about argv, hence ASSERT.
    ASSERT_EQ(Eval(std::string(c.script) + "; " + declare).substr(0, 3), "ok:") << c.script;
    EXPECT_EQ(Eval("zuldefine end"), c.result) << c.script;
    // The definition is gone whatever the outcome.
    EXPECT_EQ(Eval("zularguments a"), "error: zuldefine must be called first: zularguments");
  }
  // A two-argument job started with 5 and x.
  Eval("set argv {5 x}; zuldefine job /v/p/a/n; zularguments a b; zulvardesc a integer; "
       "zulvardesc b integer");
  // The value 5 fits a and x does not fit b, yet the usage block names both arguments.
  EXPECT_EQ(Eval("zuldefine end"),
            "error: expected integer but got \"x\"\nUsage of /v/p/a/n:\n\ta (integer)\n\tb (integer)\n");
}

TEST_F(ZultclDefine, DeclarationsRefuseWhatTheyCannotTake) {
  // The rows share one interpreter and depend on their order; a "zuldefine end" row clears the
  // definition for the next attempt. Bad options of zuldefine are reported in an ok result and the
  // definition stands, as the refused second zuldefine shows. From there on a and b are arguments
  // and r is a result, and zulvardesc accepts all three but not z. It may describe a name again,
  // and each default is checked against the type in the same call: 1e3 is a number, but -5 is not
  // unsigned.
  const Case cases[] = {
      {"zuldefine", "error: wrong # args: zuldefine (event | job | end) scriptname [description=xxxx] [report=xxxx]"},
      {"zuldefine task /a/b/c/d", "error: first arg incorrect: task"},
      {"zulresults x", "error: zuldefine must be called first: zulresults"},
      {"zulvardesc x int", "error: zuldefine must be called first: zulvardesc"},
      {"zulfixit /a/b/c/d", "error: zuldefine must be called first: zulfixit"},
      {"zuldefine event a/b/c/d", "error: invalid script name: a/b/c/d"},
      {"zuldefine end", "ok: "},
      // "end" without a definition leaves an empty one, which blocks a new
      // declaration until the next "end".
      {"zuldefine end", "ok: "},
      {"zuldefine job /a/b/c/d", "error: zuldefine may be called only once: "},
      {"zuldefine end", "ok: "},
      {"zuldefine event /a/b/c", "error: invalid script name: /a/b/c, must be of the form /vendor/product/area/name"},
      {"zuldefine end", "ok: "},
      {"zuldefine event /a/b/c/d/e", "error: invalid script name: /a/b/c/d/e, must be of the form /vendor/product/area/name"},
      {"zuldefine end", "ok: "},
      {"zuldefine event /a//c/d description=AB-1 report=QTS-x other", "ok: invalid message number : AB-1invalid message number : QTS-xinvalid argument: other"},
      {"zuldefine job /a/b/c/d", "error: zuldefine may be called only once: "},
      {"zularguments", "error: no variables specified: zularguments"},
      {"zularguments a b", "ok: "},
      {"zularguments c", "error: zularguments may only be called once "},
      {"zulresults r", "ok: "},
      {"zulresults s", "error: zulresults may only be called once "},
      {"zulvardesc a", "error: wrong number of arguments: zulvardesc"},
      {"zulvardesc z int", "error: name has not been declared: z"},
      {"zulvardesc a float", "error: invalid type float, must be integer, unsigned, number, string, boolean, or zulmar_signon"},
      {"zulvardesc a unsigned default=5", "ok: "},
      {"zulvardesc a unsigned default=-5", "error: default value must be unsigned : default=-5"},
      {"zulvardesc a integer default=x", "error: expected integer but got \"x\""},
      {"zulvardesc r number default=1e3", "ok: "},
      {"zulvardesc r boolean default=perhaps", "error: expected boolean value but got \"perhaps\""},
      {"zulvardesc r string default=anything message=QTS-42 whatever", "ok: "},
      {"zulvardesc r string message=Q-42", "error: invalid message number : Q-42"},
      {"zulvardesc r string bogus", "error: invalid argument : bogus"},
      {"zulfixit", "error: wrong number of arguments: zulfixit"},
      {"zulfixit /a/b/c", "error: invalid script name: /a/b/c, must be of the form /vendor/product/area/name"},
      {"zulfixit /x/y/z/repair", "ok: "},
      {"zuldefine end", "ok: "},
      {"zuldefine job /a/b/c/d; zulfixit /x/y/z/w", "error: fixits only apply to events: zulfixit"},
  };
  for (const Case& c : cases) {
    // Each row starts with an empty result, so the text compared comes from its own script and not
    // from the row before.
    Tcl_ResetResult(interp_);
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
  }
}

}  // namespace
