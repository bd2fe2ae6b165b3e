// The source scanner: host mode and its hand-overs, words and compound
// words, numbers, operators, literals, comments, hints and stray runs, the
// statement flags that follow embedded statements and blocks, and the
// diagnostics of broken input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pass1_harness.h"

using p1::Pass1;
using p1::Token;

namespace {

/* "code:text" of each token, the end token left out. */
std::string show(const std::vector<Token> &tokens) {
  std::string out;
  for (const Token &t : tokens) {
    if (t.code == PP_END) break;
    out += (out.empty() ? "" : " ") + std::to_string(t.code) + ":" + t.text;
  }
  return out;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

// In partial mode only embedded statements (and directive lines) are
// tokenised: C text is skipped, EXEC SQL starts a statement at its EXEC,
// and the semicolon hands back to host mode.
TEST(Scanner, PartialModeFindsEmbeddedStatements) {
  struct Case {
    const char *text, *tokens;
  } cases[] = {
      {"x = 1; EXEC SQL COMMIT; y = 2;\n", "343:EXEC SQL 314:COMMIT 59:; 317:<eos>"},
      {"exec sql include sqlca;\n", "344:EXEC SQL INCLUDE 314:sqlca 59:; 317:<eos>"},
      {"myEXEC SQL x; _EXEC SQL y;\n", "317:<eos>"},
      {"f(EXEC SQL x;\n", "343:EXEC SQL 314:x 59:; 317:<eos>"},
      {"a = \"EXEC SQL in a string\"; /* EXEC SQL */ e\n#define X 1\nint y;\n",
       "35:# 322:define 314:X 316:1 317:\\n 317:<eos>"},
      {"EXEC TOOLS x;\n", "334:EXEC 314:TOOLS 314:x 59:; 317:<eos>"},
      {"EXEC ZULMAR ELSE;\nEXEC ZULMAR ENDIF;\nEXEC ZULMAR OPTION (x);\n",
       "351:EXEC ZUL ELSE 59:; 352:EXEC ZUL ENDIF 59:; 350:EXEC ZULMAR 314:OPTION 40:( 314:x 41:) 59:; "
       "317:<eos>"},
      {"EXEC SQL BEGIN DECLARE SECTION;\nint a; -- note\n#define N 2\nEXEC SQL END DECLARE SECTION;\nint b;\n",
       "346:EXEC SQL BEGIN 314:DECLARE 314:SECTION 59:; 321:\\n 314:int 314:a 59:; 321:\\n 35:# 322:define 314:N "
       "316:2 317:\\n 347:EXEC SQL END 314:DECLARE 314:SECTION 59:; 317:<eos>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p({"parse=partial"});
    EXPECT_EQ(show(p.scan(c.text)), c.tokens);
    EXPECT_TRUE(p.diagnostics().empty()) << joined(p.diagnostics());
  }
}

TEST(Scanner, CompoundWordsTakeThePositionOfExec) {
  Pass1 p({"parse=partial"});
  std::vector<Token> t = p.scan("  x;\n   EXEC  SQL\n SELECT;\n");
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0].code, PP_EXEC_SQL);
  EXPECT_EQ(t[0].line, 2u);
  EXPECT_EQ(t[0].column, 4u);
  EXPECT_EQ(t[0].value, "EXEC SQL");
  EXPECT_EQ(t[1].text, "SELECT");
  EXPECT_EQ(t[1].line, 3u);

  // A line end between EXEC and SQL keeps them apart; between EXEC SQL and
  // its next word it is skipped.
  Pass1 q({"parse=partial"});
  std::vector<Token> u = q.scan("EXEC\nSQL x;\n");
  ASSERT_GE(u.size(), 2u);
  EXPECT_EQ(u[0].code, PP_EXEC);
  EXPECT_EQ(u[1].code, PP_DUMMY_NEWLINE);
}

// Full mode tokenises everything; words, numbers, operators and the
// compound words of directives.
TEST(Scanner, FullModeTokens) {
  struct Case {
    const char *text, *tokens;
  } cases[] = {
      {"a.b 1..10 .5 0x1F 1.5e-3 10UL 7L",
       "314:a 46:. 314:b 316:1 309:.. 316:10 316:.5 316:0x1F 316:1.5e-3 316:10 316:7"},
      {"a->b a-=1 x++ y-- p<<=1 q>>=2 r<=s t>=u v<>w ** => := ## ... != %= ^= ~= &= |= && || == *=",
       "314:a 307:-> 314:b 314:a 289:-= 316:1 314:x 305:++ 314:y 306:-- 314:p 290:<<= 316:1 314:q "
       "291:>>= "
       "316:2 314:r 301:<= 314:s 314:t 302:>= 314:u 314:v 310:<> 314:w 311:** 312:=> 296::= 313:## "
       "308:... "
       "300:!= 287:%= 294:^= 295:~= 292:&= 293:|= 298:&& 297:|| 299:== 285:*="},
      {"END-EXEC end-exec End-Exec end-x a-b-c",
       "348:END-EXEC 348:end-exec 348:End-Exec 314:end 45:- 314:x "
       "314:a 45:- 314:b 45:- 314:c"},
      {"?\?= ?\?( ?\?) ?\?< ?\?> ?\?! ?\?' ?\?- ?\?/x ?\?x",
       "35:# 91:[ 93:] 123:{ 125:} 124:| 94:^ 126:~ 92:\\ 314:x "
       "63:? 63:? 314:x"},
      {"L\"abc\" 'c' 'it''s'",
       "315:<c string literal> 319:<sql string literal> 319:<sql string literal>"},
      {"a/* comment */b // a C99 comment, not only C++'s\n", "314:a 314:b 321:\\n"},
      {"a //+ hint\n", "314:a 353:<sql hint> 321:\\n"},
      {"x \\\ny", "314:x 314:y"},
      {"` $x @", "320:` 314:$x 64:@"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p({"parse=full"});
    std::vector<Token> t = p.scan(c.text);
    std::string s = show(t);
    // the end-of-stream newline closes every first file
    const std::string eos = " 317:<eos>";
    ASSERT_GE(s.size(), eos.size());
    EXPECT_EQ(s.substr(s.size() - eos.size()), eos);
    EXPECT_EQ(s.substr(0, s.size() - eos.size()), c.tokens);
  }
}

TEST(Scanner, TokenValuesAndPositions) {
  Pass1 p({"parse=full"});
  std::vector<Token> t = p.scan("ab;\n  \"x\\\"y\" 'q''r' 42 ;");
  ASSERT_EQ(t.size(), 9u);
  EXPECT_EQ(t[0].value, "ab");
  EXPECT_EQ(t[0].line, 1u);
  EXPECT_EQ(t[0].column, 1u);
  EXPECT_EQ(t[2].code, PP_DUMMY_NEWLINE);
  EXPECT_EQ(t[3].value, "\"x\\\"y\"");
  EXPECT_EQ(t[3].line, 2u);
  EXPECT_EQ(t[3].column, 3u);
  EXPECT_EQ(t[4].value, "'q''r'");
  EXPECT_EQ(t[5].value, "42");
  EXPECT_EQ(t[6].code, ';');
  EXPECT_EQ(t[6].value, "");
  EXPECT_EQ(t[7].code, PP_NEWLINE);
  EXPECT_EQ(t[7].text, "<eos>");
  EXPECT_EQ(t[8].code, PP_END);
  EXPECT_EQ(t[8].text, "<eof>");
}

// Words and identifiers: a plain identifier of any length is one token
// whose value is the whole word (the record's text is cut to 63); a word
// with a '-' in it still stops at 63. C++ words, definition mode.
TEST(Scanner, LongWordsCppWordsAndMacroNames) {
  struct Case {
    std::string input;
    std::vector<std::string> values;  /* the leading tokens' values */
  } cases[] = {
      {std::string(70, 'w'), {std::string(70, 'w')}},
      {"_$" + std::string(198, 'a') + " z", {"_$" + std::string(198, 'a'), "z"}},
      {std::string(63, 'k') + "-x", {std::string(63, 'k'), "-", "x"}},
      {"a-" + std::string(70, 'b'), {"a", "-", std::string(70, 'b')}},
      {std::string(100, 'c') + "+d", {std::string(100, 'c'), "+", "d"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    Pass1 p({"parse=full"});
    std::vector<Token> t = p.scan(c.input);
    ASSERT_GE(t.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); i++) {
      EXPECT_EQ(t[i].text, c.values[i].substr(0, 63));
      if (t[i].code == PP_ID) {
        EXPECT_EQ(t[i].value, c.values[i]);
      }
    }
    EXPECT_EQ(t[0].code, PP_ID);
  }

  Pass1 cpp({"parse=full", "code=cpp"});
  EXPECT_EQ(show(cpp.scan("a::b p->*q r.*s // note\n")),
            "314:a 361::: 314:b 314:p 361:->* 314:q 314:r 361:.* 314:s 321:\\n 317:<eos>");

  Pass1 d({"parse=full"});
  d.ctx.definition_mode = 1;
  std::vector<Token> def = d.scan("F(a) G");
  EXPECT_EQ(def[0].code, PP_ID_PAREN);
  EXPECT_EQ(def[0].value, "F");
  EXPECT_EQ(def[1].code, PP_ID);  // definition mode went off after the name
  EXPECT_EQ(d.ctx.definition_mode, 0);
}

// A word is read straight from the stream's block where it can be: a word
// cut by the end of a block, at every cut point, gives the same tokens as
// the word read whole, at the same columns, and the stream counts on right.
TEST(Scanner, WordsCutByTheEndOfAReadBlock) {
  struct Case {
    const char *word;
    const char *tokens;  /* the tokens of "word z" */
  } cases[] = {
      {"item_tag$2", "314:item_tag$2 314:z"}, {"Define", "322:Define 314:z"},
      {"END-EXEC", "348:END-EXEC 314:z"},     {"a-b", "314:a 45:- 314:b 314:z"},
      {"EXEC SQL", "343:EXEC SQL 314:z"},     {"a#b", "314:a 35:# 314:b 314:z"},
  };
  const std::string long_word(70, 'w');
  for (const Case &c : cases) {
    std::string word = c.word;
    for (size_t cut = 0; cut <= word.size() + 1; cut++) {
      SCOPED_TRACE(word + " cut after " + std::to_string(cut));
      std::string pad(STREAM_BLOCK - cut, ' ');
      Pass1 p({"parse=full"});
      std::vector<Token> t = p.scan(pad + word + " z\nq");
      std::string got = show(t);
      EXPECT_EQ(got.substr(0, std::min(got.find(" 317:"), got.find(" 321:"))), c.tokens);
      EXPECT_EQ(t[0].line, 1u);
      EXPECT_EQ(t[0].column, pad.size() + 1);
      for (const Token &k : t)
        if (k.text == "z") {
          EXPECT_EQ(k.column, pad.size() + word.size() + 2);
        }
      EXPECT_EQ(t[t.size() - 3].text, "q");
      EXPECT_EQ(t[t.size() - 3].line, 2u);
      EXPECT_EQ(t[t.size() - 3].column, 1u);
    }
  }
  // A word longer than a token's 63 characters, cut anywhere, stays one
  // identifier with the whole word as its value; the next token's column
  // counts every character.
  for (size_t cut : {0, 1, 62, 63, 64, 69}) {
    SCOPED_TRACE(cut);
    std::string pad(STREAM_BLOCK - cut, ' ');
    Pass1 p({"parse=full"});
    std::vector<Token> t = p.scan(pad + long_word + " z");
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0].code, PP_ID);
    EXPECT_EQ(t[0].value, long_word);
    EXPECT_EQ(t[0].text, std::string(63, 'w'));
    EXPECT_EQ(t[1].value, "z");
    EXPECT_EQ(t[1].column, pad.size() + long_word.size() + 2);
  }
}

// A word is taken whole from the block when it lies there whole, and read
// character by character otherwise: both readings give the same tokens,
// texts, values and positions, the same statement flags and reports, for
// words ended by every kind of character, near the 63-character limit,
// with the L and N prefixes, in compound words and statements, in
// definition mode, and with characters above 0x7F (letters or not).
TEST(Scanner, BlockAndByteReadingAgree) {
  struct Case {
    std::string text;
    const char *lang;
  } cases[] = {
      {"item_tag$2 x1 _a $b Define IF iF define exec Exec EXEC sql", nullptr},
      {"L\"s\" L'c' N'x' Lx Nx L N\nL", nullptr},
      {"EXEC SQL EXECUTE BEGIN NULL; END; END-EXEC; EXEC SQL EXECUTE\n DECLARE v; BEGIN v := 1; "
       "END; END-EXEC;",
       nullptr},
      {"EXEC SQL CREATE OR REPLACE PROCEDURE p AS BEGIN NULL; END; END-EXEC; EXEC SQL CREATE TABLE "
       "t;",
       nullptr},
      {"exec sql begin declare section; int a; exec sql end declare section; EXEC SQL VAR v IS x;",
       nullptr},
      {"EXEC ZULMAR IFDEF X; EXEC ZULMAR ELSE; EXEC ZULMAR ENDIF; EXEC\n SQL\n INCLUDE x;",
       nullptr},
      {"EXEC SQL SELECT a#b, c-d, e--f\n FROM t WHERE x-y-z = 1 END-EXEC;", nullptr},
      {"#define F(a) a\n#define G (a)\n# if defined(F) && G\n#endif", nullptr},
      {"caf\xe9 x\xe9y \xe9t\xe9 a\x80"
       "b",
       nullptr},
      {"caf\xe9 x\xe9y \xe9t\xe9 \xc0-\xd6", "en_US.ISO-8859-1"},
      {std::string("ab\0cd", 5), nullptr},
      {"int e; myEXEC SQL x; _EXEC SQL y; (EXEC SQL z; a+exec sql w; 2EXEC SQL v;\n  # define Q\n",
       nullptr},
      {"char *p = \"EXEC SQL a;\"; /* EXEC SQL b; */ // EXEC SQL c;\n e = 'E'; Exec\tSQL d;",
       nullptr},
      {"x\xa0"
       "EXEC SQL a; \xe9"
       "EXEC SQL b; _\n#if 1\n",
       "en_US.ISO-8859-1"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char *after : {" ", "\t", "\r", "\f", "\v", "\n", "(", ")", ",", ";", "-", "#", ".", "+", "*", "/",
                            "\"", "'", "[", "{", ":", "=", "<", "!", "?", "@", "\\", "`", "\x7f", "\xff"})
    for (const char *word : {"a", "ab", "abc_d$9", "L", "N", "end", "EXEC", "define"})
      all.push_back({std::string(word) + after + "z " + word + after, nullptr});
  for (size_t n = 60; n <= 66; n++)
    for (const char *after : {" ", "-", "(", "#", "-x", "$y"})
      all.push_back({std::string(n, 'w') + after + " " + std::string(n - 1, 'v') + after, nullptr});
  /* one pair of contexts per setting, in step over all the texts */
  for (const char *lang : {"en_US.US7ASCII", "en_US.ISO-8859-1"}) {
    for (const char *mode : {"parse=full", "parse=partial"}) {
      for (bool definition : {false, true}) {
        Pass1 block({mode}, lang), bytes({mode}, lang);
        for (const Case &c : all) {
          if (std::string(c.lang ? c.lang : "en_US.US7ASCII") != lang) continue;
          SCOPED_TRACE(c.text + " " + mode + (definition ? " definition" : ""));
          block.ctx.definition_mode = bytes.ctx.definition_mode = definition;
          std::vector<Token> a = block.scan(c.text), b = bytes.scan(c.text, true);
          ASSERT_EQ(a.size(), b.size());
          for (size_t i = 0; i < a.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(a[i].code, b[i].code);
            EXPECT_EQ(a[i].text, b[i].text);
            EXPECT_EQ(a[i].value, b[i].value);
            EXPECT_EQ(a[i].line, b[i].line);
            EXPECT_EQ(a[i].column, b[i].column);
          }
          EXPECT_EQ(block.ctx.statement_flags, bytes.ctx.statement_flags);
          EXPECT_EQ(block.ctx.definition_mode, bytes.ctx.definition_mode);
          EXPECT_EQ(block.diagnostics(), bytes.diagnostics());
        }
      }
    }
  }
}

// Host text is skipped straight from the block too: an EXEC statement or a
// directive line after a long stretch of C text is found wherever the
// block ends, and an EXEC glued to a word stays C text.
TEST(Scanner, HostTextCutByTheEndOfAReadBlock) {
  struct Case {
    const char *tail;
    const char *tokens;
  } cases[] = {
      {"EXEC SQL COMMIT;", "343:EXEC SQL 314:COMMIT 59:;"},
      {"myEXEC SQL x; exec sql y;", "343:EXEC SQL 314:y 59:;"},
      {"_EXEC SQL x;\n#define A", "35:# 322:define 314:A"},
      {"a\n  #  undef B", "35:# 333:undef 314:B"},
  };
  for (const Case &c : cases) {
    for (size_t cut = 0; cut < 8; cut++) {
      SCOPED_TRACE(std::string(c.tail) + " cut after " + std::to_string(cut));
      std::string pad = "int v;" + std::string(STREAM_BLOCK - 6 - cut, ' ');
      Pass1 p({"parse=partial"});
      std::string got = show(p.scan(pad + c.tail + "\n"));
      EXPECT_EQ(got.substr(0, std::min(got.find(" 317:"), got.find(" 321:"))), c.tokens);
    }
  }
  Pass1 p({"parse=partial"});
  std::vector<Token> t = p.scan(std::string(STREAM_BLOCK - 3, ' ') + "x; EXEC SQL COMMIT;\n");
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].line, 1u);
  EXPECT_EQ(t[0].column, STREAM_BLOCK + 1u);
}

// Literals, numbers and hints longer than the scanner's inline buffer keep
// every character (a hint stops at its 256).
TEST(Scanner, LongLiteralsNumbersAndHints) {
  const std::string a(300, 'a'), q = std::string(70, 'x') + "''" + std::string(80, 'y');
  struct Case {
    std::string text;
    int code;
    std::string value;
  } cases[] = {
      {"\"" + a + "\"", PP_STRING, "\"" + a + "\""},
      {"'" + q + "'", PP_SQL_STRING, "'" + q + "'"},
      {std::string(100, '7') + ".5e+3", PP_CONST, std::string(100, '7') + ".5e+3"},
      {"--+" + a, PP_SQL_HINT, a.substr(0, 256)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 8));
    Pass1 p({"parse=full"});
    std::vector<Token> t = p.scan(c.text);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0].code, c.code);
    EXPECT_EQ(t[0].value, c.value);
  }
}

// Directive words are found whatever their case; an identifier's value is
// the one shared copy of its text, however often and wherever it is met.
TEST(Scanner, DirectiveWordsAndSharedIdentifierTexts) {
  Pass1 p({"parse=full"});
  EXPECT_EQ(show(p.scan("IFNDEF ifndef IfNdEf ifndefx ifnde procedure PROCEDURE1 zulmar sql_ end-exec end-execs")),
            "329:IFNDEF 329:ifndef 329:IfNdEf 314:ifndefx 314:ifnde 357:procedure 314:PROCEDURE1 340:zulmar "
            "314:sql_ 348:end-exec 314:end 45:- 314:execs 317:<eos>");
  Pass1 q({"parse=full"});
  CharStream *s = q.stream("pay x pay\n" + std::string(STREAM_BLOCK, ' ') + "pay");
  std::vector<const void *> refs;
  for (;;) {
    TokenRecord *r = q.ctx.scanner_mode(&q.ctx, s);
    int code = r->code;
    if (code == PP_ID && std::string(r->text) == "pay") refs.push_back(r->value.ref);
    preproc_free(&q.ctx, r);
    if (code == PP_END) break;
  }
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0], refs[1]);
  EXPECT_EQ(refs[0], refs[2]);
}

// Statement flags: a KX/SQL block opened by EXECUTE BEGIN or by CREATE ...
// PACKAGE keeps token mode through its semicolons up to END-EXEC.
TEST(Scanner, BlocksStayInTokenModeUpToEndExec) {
  Pass1 p({"parse=partial"});
  EXPECT_EQ(show(p.scan("EXEC SQL EXECUTE BEGIN a; b; END; END-EXEC; x = 1;\n")),
            "343:EXEC SQL 314:EXECUTE 336:BEGIN 314:a 59:; 314:b 59:; 337:END 59:; 348:END-EXEC 59:; 317:<eos>");
  EXPECT_EQ(p.ctx.statement_flags, 0u);

  Pass1 c({"parse=partial"});
  EXPECT_EQ(show(c.scan("EXEC SQL CREATE OR REPLACE PACKAGE p AS x; END; END-EXEC; y = 2;\n")),
            "343:EXEC SQL 314:CREATE 314:OR 314:REPLACE 314:PACKAGE 314:p 314:AS 314:x 59:; 337:END 59:; "
            "348:END-EXEC 59:; 317:<eos>");
  EXPECT_EQ(c.ctx.statement_flags, 0u);

  // Outside any statement "--" is the decrement operator; inside, an SQL comment.
  Pass1 d({"parse=full"});
  EXPECT_EQ(show(d.scan("a--;\nEXEC SQL x -- comment\n;")),
            "314:a 306:-- 59:; 321:\\n 343:EXEC SQL 314:x 321:\\n 59:; 317:<eos>");
  // An SQL comment on the last line, without a line end, ends at the end of input.
  Pass1 e({"parse=partial"});
  EXPECT_EQ(show(e.scan("EXEC SQL BEGIN DECLARE SECTION; int a; -- last line")),
            "346:EXEC SQL BEGIN 314:DECLARE 314:SECTION 59:; 314:int 314:a 59:; 317:<eos>");
}

// EXECUTE inside a statement, and the word after it: BEGIN or DECLARE (any
// case) opens a block, any other word goes back to the statement, whether
// or not a semicolon came between.
TEST(Scanner, WordsAfterExecute) {
  struct Case {
    const char *text;
    uint32_t flags;  /* after the last word */
  } cases[] = {
      {"EXEC SQL EXECUTE begin", STMT_SQL | STMT_BLOCK},
      {"EXEC SQL execute Declare", STMT_SQL | STMT_BLOCK},
      {"EXEC SQL EXECUTE bEGIN", STMT_SQL | STMT_BLOCK},
      {"EXEC SQL EXECUTE IMMEDIATE", STMT_SQL},
      {"EXEC SQL EXECUTE b", STMT_SQL},
      {"EXEC SQL EXECUTE DECLAREx", STMT_SQL},
      {"EXEC SQL EXECUTE", STMT_SQL | STMT_EXECUTE},
      {"EXEC SQL EXECUTE EXECUTE", STMT_SQL | STMT_EXECUTE},
      {"EXEC SQL EXECUTE;", STMT_EXECUTE},
      {"EXEC SQL EXECUTE; begin", STMT_BLOCK},
      {"EXEC SQL EXECUTE; DECLARE", STMT_BLOCK},
      {"EXEC SQL EXECUTE; x", STMT_SQL},
      {"EXEC SQL EXECUTE; eXecute", STMT_SQL},
      {"EXEC SQL EXECUTE; d", STMT_SQL},
      {"EXEC SQL SELECT executes", STMT_SQL},
      {"EXEC SQL SELECT e", STMT_SQL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p({"parse=full"});
    CharStream *s = p.stream(c.text);
    uint32_t last = 0;
    for (int guard = 0; guard < 100; guard++) {
      TokenRecord *r = p.ctx.scanner_mode(&p.ctx, s);
      int code = r->code;
      preproc_free(&p.ctx, r);
      if (code == PP_NEWLINE || code == PP_END) break;
      last = p.ctx.statement_flags;
    }
    EXPECT_EQ(last, c.flags);
  }
}

TEST(Scanner, Hints) {
  Pass1 p({"parse=full"});
  std::vector<Token> t = p.scan("SELECT /*+ INDEX(t)\n */ a --+ FULL(t)\nb");
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[1].code, PP_SQL_HINT);
  EXPECT_EQ(t[1].value, " INDEX(t) ");
  EXPECT_EQ(t[3].code, PP_SQL_HINT);
  EXPECT_EQ(t[3].value, " FULL(t)");
  EXPECT_EQ(t[4].code, PP_DUMMY_NEWLINE);
}

// Broken input is reported and scanning goes on.
TEST(Scanner, DiagnosticsOfBrokenInput) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    const char *diagnostics;
  } cases[] = {
      {{"parse=full"}, "\"abc\nx", "S2021"},
      {{"parse=full"}, "'abc", "S2010"},
      {{"parse=full"}, "a /* never closed", "S2018"},
      {{"parse=partial"}, "EXEC SQL SELECT x", "S2022"},
      {{"parse=partial"}, "EXEC SQL EXECUTE BEGIN x;", "S2022"},
      {{"parse=full"}, "EXEC SQL EXECUTE BEGIN N'abc'; END; END-EXEC;", "S2024"},
      {{"parse=full"}, "N'abc'", "S2025"},
      {{"parse=full", "nls_local=yes"}, "N'abc'", ""},
      {{"parse=full"}, "x " + std::string(130, '`'), "W2011"},  // once for the line
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p(c.args);
    testing::internal::CaptureStdout();
    std::vector<Token> t = p.scan(c.text);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(joined(p.diagnostics()), c.diagnostics);
    EXPECT_EQ(t.back().code, PP_END);
    bool error = std::string(c.diagnostics).find('S') != std::string::npos;
    EXPECT_EQ(p.ctx.status != 0, error);
    if (error) {
      EXPECT_NE(printed.find("Error at line"), std::string::npos) << printed;
    }
  }
  // A block without its statement flag left open at the end.
  Pass1 b({"parse=full"});
  b.ctx.statement_flags = STMT_BLOCK;
  b.scan("x");
  EXPECT_EQ(joined(b.diagnostics()), "S2023");
  EXPECT_EQ(b.ctx.statement_flags, 0u);

  // The national literal inside a block still becomes a literal token.
  Pass1 n({"parse=full"});
  std::vector<Token> t = n.scan("EXEC SQL EXECUTE BEGIN N'abc'; END; END-EXEC;");
  bool found = false;
  for (const Token &k : t) found = found || (k.code == PP_SQL_STRING && k.value == "N'abc'");
  EXPECT_TRUE(found);
}

// Only the first file's end gives the end-of-stream newline.
TEST(Scanner, EndOfStreamNewlineOnlyOnce) {
  Pass1 p({"parse=full"});
  EXPECT_EQ(show(p.scan("a")), "314:a 317:<eos>");
  EXPECT_EQ(show(p.scan("b")), "314:b");
}

// A record the grammar gives back is made again for a later token, cleared:
// nothing of the token it held shows through in the next one.
TEST(Scanner, ReleasedRecordsAreReusedCleared) {
  Pass1 p({"parse=full"});
  CharStream *s = p.stream("item_tag 'text' + N");
  auto next = [&] { return preproc_token_source(s, &p.ctx, VORN_OP_NEXT, nullptr); };
  auto give_back = [&](TokenRecord *r) {
    TokenSourceArgs a{};
    a.token = r;
    preproc_token_source(s, &p.ctx, VORN_OP_RELEASE, &a);
  };
  TokenRecord *word = next();
  EXPECT_EQ(word->code, PP_ID);
  give_back(word);
  TokenRecord *literal = next();
  EXPECT_EQ(literal, word) << "the record given back is the next one made";
  EXPECT_EQ(literal->code, PP_SQL_STRING);
  EXPECT_STREQ(static_cast<const char *>(literal->value.ref), "'text'");
  EXPECT_EQ(literal->column, 10u);
  EXPECT_STREQ(literal->file, "t.pc");
  std::string kept = static_cast<const char *>(literal->value.ref);
  give_back(literal);
  TokenRecord *plus = next();
  EXPECT_EQ(plus->code, '+');
  EXPECT_EQ(plus->value.number, '+');
  EXPECT_STREQ(plus->text, "+");
  EXPECT_EQ(std::memcmp(plus->text, "+\0\0\0", 4), 0) << "no bytes of the earlier text left";
  TokenRecord *n = next();
  EXPECT_NE(n, plus);
  EXPECT_STREQ(n->text, "N");
  EXPECT_EQ(n->line, 1u);
  EXPECT_EQ(n->column, 19u);
  give_back(plus);
  give_back(n);
  // the context's teardown releases the records still waiting
}

#if defined(__SANITIZE_ADDRESS__)
// A record given back is out of bounds until it is made again.
TEST(ScannerDeathTest, ReadOfAReleasedRecordIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Pass1 p({"parse=full"});
        CharStream *s = p.stream("x y");
        TokenRecord *r = preproc_token_source(s, &p.ctx, VORN_OP_NEXT, nullptr);
        TokenSourceArgs a{};
        a.token = r;
        preproc_token_source(s, &p.ctx, VORN_OP_RELEASE, &a);
        volatile char c = r->text[0];
        (void)c;
      },
      "AddressSanitizer");
}
#endif

// The push-back stack returns the last record first, before the stream.
TEST(Scanner, PushBackStack) {
  Pass1 p({"parse=full"});
  CharStream *s = p.stream("x y");
  TokenRecord *x = p.ctx.scanner_mode(&p.ctx, s);
  TokenRecord *y = p.ctx.scanner_mode(&p.ctx, s);
  push_token(&p.ctx, x);
  push_token(&p.ctx, y);
  EXPECT_EQ(scan_token(&p.ctx, s), y);
  EXPECT_EQ(scan_token(&p.ctx, s), x);
  TokenRecord *next = scan_token(&p.ctx, s);
  EXPECT_EQ(next->code, PP_NEWLINE);
  for (TokenRecord *r : {x, y, next}) preproc_free(&p.ctx, r);
  EXPECT_EXIT(
      {
        for (int i = 0; i <= PREPROC_PUSHBACK; i++) push_token(&p.ctx, nullptr);
      },
      ::testing::ExitedWithCode(1), "");
}
