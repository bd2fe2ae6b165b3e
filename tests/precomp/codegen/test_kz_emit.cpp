// The generated-C writer's pieces: the statement-text literal (escapes,
// continuation lines that never split an escape), the reading of array
// bounds as C reads them, and the flag word from the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kz_codegen_internal.h"

namespace {

struct LiteralCase {
  const char *text;
  uint16_t flags;
  int start_column;
  const char *expected;
};

TEST(EmitTextLiteral, EscapesAndWrapsWithoutSplittingAnEscape) {
  std::string sixty(60, 'a');
  std::string at78(77, 'x');
  const LiteralCase cases[] = {
      {"select 1", 0, 0, "\"select 1\""},
      {"a\"b\\c", 0, 0, "\"a\\\"b\\\\c\""},
      // no trigraph can form: every question mark is escaped in the ANSI and
      // C++ styles, one after another in octal in the K&R style
      {"x?\?=y", EF_ANSI, 0, "\"x\\?\\?=y\""},
      {"x?\?=y", EF_CPP, 0, "\"x\\?\\?=y\""},
      {"x?\?=y", 0, 0, "\"x?\\077=y\""},
      {"x?y?", 0, 0, "\"x?y?\""},
      // line ends of an SQL literal stay on the literal's line
      {"'a\r\nb'", 0, 0, "\"'a\\r\\nb'\""},
      {"", 0, 0, "\"\""},
  };
  for (const LiteralCase &tc : cases) {
    SCOPED_TRACE(tc.text);
    EmitterContext e;
    e.flags = tc.flags;
    std::string s;
    int c = tc.start_column;
    emit_text_literal(&e, &s, tc.text, 0, 80, &c);
    EXPECT_EQ(s, tc.expected);
  }
  // wrapping: every physical line stays below the width, and a backslash
  // escape sits whole on one line
  for (int start : {0, 1, 16, 76, 77, 78}) {
    for (const std::string &text : {sixty + "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"", at78 + "\\\\\\\\",
                                    std::string(200, 'q'), std::string(120, '"')}) {
      SCOPED_TRACE(std::to_string(start) + ":" + text);
      EmitterContext e;
      std::string s;
      int c = start;
      emit_text_literal(&e, &s, text.c_str(), 0, 80, &c);
      // undo the continuations and escapes: the text comes back
      std::string joined, back;
      for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') { i++; continue; }
        joined += s[i];
      }
      for (size_t i = 1; i + 1 < joined.size(); i++) {
        if (joined[i] == '\\') i++;
        back += joined[i];
      }
      EXPECT_EQ(back, text);
      size_t line_start = 0;
      int first = start;
      for (size_t nl = s.find('\n'); ; nl = s.find('\n', line_start)) {
        size_t end = nl == std::string::npos ? s.size() : nl;
        std::string line = s.substr(line_start, end - line_start);
        EXPECT_LE(static_cast<int>(line.size()) + first, 80) << line;
        if (nl != std::string::npos) {
          // the line ends in exactly one continuation backslash after whole escapes
          size_t run = 0;
          while (run < line.size() && line[line.size() - 1 - run] == '\\') run++;
          EXPECT_EQ(run % 2, 1u) << line;
        }
        if (nl == std::string::npos) break;
        line_start = nl + 1;
        first = 1;
      }
    }
  }
}

/* The literal by the rule itself, one character at a time: a continuation
** before any character (with its escape) that would reach width - 1. */
std::string literal_by_rule(const std::string &text, bool question, int width, int *c) {
  std::string s = "\"";
  (*c)++;
  for (char ch : text) {
    bool escape = ch == '"' || ch == '\\' || (ch == '?' && question);
    int need = escape ? 2 : 1;
    if (*c + need >= width) {
      s += "\\\n";
      *c = 1;
    }
    if (escape) s += '\\';
    s += ch;
    *c += need;
  }
  return s + "\"";
}

// The literal and the column after it are the rule's exactly, for any
// width and start, in a string and in a block text alike.
TEST(EmitTextLiteral, BreaksLinesExactlyWhereTheRuleSays) {
  const std::string texts[] = {
      "",
      "a",
      "\"",
      "abc\\def",
      std::string(300, 'q'),
      std::string(90, '"'),
      "SELECT rider ,labour  INTO :b0,:b1  FROM repair WHERE ticket = :b2 AND x = '?\"?'",
      std::string(78, 'x') + "\\\\" + std::string(5, 'y') + "\"\"z"};
  for (uint16_t flags : {uint16_t{0}, uint16_t{EF_ANSI}}) {
    for (int width : {1, 2, 3, 4, 10, 80}) {
      for (int start : {0, 1, 2, 8, 77, 78, 79, 100}) {
        for (const std::string &text : texts) {
          SCOPED_TRACE(std::to_string(flags) + "/" + std::to_string(width) + "/" + std::to_string(start) + ":" + text);
          EmitterContext e;
          e.flags = flags;
          int expected_column = start;
          std::string expected = literal_by_rule(text, flags != 0, width, &expected_column);
          std::string s;
          int c = start;
          emit_text_literal(&e, &s, text.c_str(), 0, width, &c);
          EXPECT_EQ(s, expected);
          EXPECT_EQ(c, expected_column);
          BlockText b(7);
          int bc = start;
          emit_text_literal(&e, &b, text.c_str(), 0, width, &bc);
          EXPECT_EQ(b.str(), expected);
          EXPECT_EQ(bc, expected_column);
        }
      }
    }
  }
}

// A dynamic statement's text is the user's statement: on one line however
// long, but every quote, backslash and trigraph mark escaped so that none
// of it can end the C literal or change the program.
TEST(EmitTextLiteral, DynamicTextsStayOnOneLineEscaped) {
  EmitterContext e;
  e.flags = EF_ANSI;
  std::string s;
  int c = 70;
  emit_text_literal(&e, &s, "select \"x\" from t where a = 'b\\' ??", 0x1000, 80, &c);
  EXPECT_EQ(s, "\"select \\\"x\\\" from t where a = 'b\\\\' \\?\\?\"");
}

TEST(CIntegerLiteral, ReadsBoundsAsCDoes) {
  const struct {
    const char *text;
    int32_t value;
  } cases[] = {
      {"10", 10}, {"010", 8}, {"0x10", 16}, {"0X1f", 31}, {"0", 0}, {"10L", 10}, {"0x10UL", 16},
      {"077u", 63}, {"08", 0}, {"4294967297", 1}, {"", 0},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(c_integer_literal(tc.text), tc.value);
  }
}

}  // namespace

namespace {

/* The statement text a block hands over: the sqlbuft pieces and the final
** literal, continuations and escapes undone. */
struct SentText {
  std::vector<std::string> pieces;
  std::string final_part;
  bool has_stmt = false;
};

std::string unescape_literal(const std::string &s, size_t open, size_t *close) {
  std::string out;
  size_t i = open + 1;
  for (; i < s.size() && s[i] != '"'; i++) {
    if (s[i] == '\\' && s[i + 1] == '\n') { i++; continue; }
    if (s[i] == '\\') i++;
    out += s[i];
  }
  *close = i;
  return out;
}

SentText sent_text(const std::string &block) {
  SentText t;
  size_t at = 0;
  while ((at = block.find("sqlbuft(", at)) != std::string::npos) {
    size_t open = block.find('"', at);
    size_t close;
    t.pieces.push_back(unescape_literal(block, open, &close));
    at = close;
  }
  size_t stmt = block.find("sqlstm.stmt = \"");
  if (stmt != std::string::npos) {
    size_t close;
    t.final_part = unescape_literal(block, block.find('"', stmt), &close);
    t.has_stmt = true;
  }
  return t;
}

TEST(EmitStatementBlock, LongTextsGoInPiecesThatJoinToTheText) {
  struct Case {
    size_t length;
    int32_t limit;
    std::vector<size_t> pieces;
    size_t final_length;
  } cases[] = {
      {1024, 1024, {}, 1024},            // at the limit: no piece
      {1030, 1024, {1012}, 18},          // a full piece would leave 6 < 12
      {1040, 1024, {1024}, 16},          // the rest after a full piece is long enough
      {3000, 1024, {1024, 1024}, 952},
      {25, 10, {10, 10}, 5},             // a small limit: reserve 2
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(std::to_string(tc.length) + "/" + std::to_string(tc.limit));
    std::string text;
    for (size_t i = 0; i < tc.length; i++) text += "ab\"c\\d?\?="[i % 9];
    EmitterContext e;
    e.flags = EF_ALWAYS | EF_ANSI;
    e.literal_limit = tc.limit;
    e.status_targets = ST_SQLCA;
    StatementDescriptor d;
    d.code = 1;
    d.column = 5;
    d.number = 1;
    d.text = text.c_str();
    emit_statement_block(&e, &d);
    const std::string cod = e.cod.str();
    SentText t = sent_text(cod);
    ASSERT_EQ(t.pieces.size(), tc.pieces.size()) << cod;
    std::string joined;
    for (size_t i = 0; i < t.pieces.size(); i++) {
      EXPECT_EQ(t.pieces[i].size(), tc.pieces[i]);
      joined += t.pieces[i];
    }
    EXPECT_EQ(t.final_part.size(), tc.final_length);
    EXPECT_EQ(joined + t.final_part, text);
    // no trigraph can form in a piece or the final literal
    EXPECT_EQ(cod.find("??"), std::string::npos);
    // no line of the block is wider than the line width
    size_t start = 0;
    for (size_t nl; (nl = cod.find('\n', start)) != std::string::npos; start = nl + 1)
      EXPECT_LE(nl - start, 80u) << cod.substr(start, nl - start);
  }
}

/* A cud entry by the rule: each value and its comma, a line break before a
** value that would reach column 80, a line break at the end. */
std::string cud_by_rule(const std::vector<int32_t> &values) {
  std::string s;
  int column = 0;
  for (int32_t v : values) {
    std::string t = std::to_string(v) + ",";
    if (column + static_cast<int>(t.size()) >= 80) {
      s += "\n";
      column = 0;
    }
    s += t;
    column += static_cast<int>(t.size());
  }
  return s + "\n";
}

// Entries of any length wrap where the rule says: a statement with few
// binds, and one with so many (and such wide values) that its entry is
// longer than a few lines.
TEST(EmitStatementBlock, CudEntriesWrapAtColumnEightyWhateverTheirLength) {
  for (size_t binds : {size_t{1}, size_t{7}, size_t{60}}) {
    SCOPED_TRACE(binds);
    EmitterContext e;
    e.flags = EF_ALWAYS | EF_VENDOR;
    e.status_targets = ST_SQLCA;
    e.stats.offset = 54321;  // above 13 bits
    StatementDescriptor d;
    d.code = 3;
    d.number = 77;
    d.line = 8191;
    d.text = "INSERT INTO t VALUES (:b0)";
    d.at_name = "remote_db";
    std::vector<int32_t> expected = {54321 & 0x1fff,
                                     54321 >> 13,
                                     0,
                                     77,
                                     26,
                                     0,
                                     3,
                                     8191,
                                     0,
                                     static_cast<int32_t>(binds),
                                     static_cast<int32_t>(binds),
                                     0,
                                     1,
                                     9};
    for (unsigned char ch : std::string("remote_db")) expected.push_back(ch);
    for (size_t i = 0; i < binds; i++) {
      BindDescriptor b;
      b.host = "h" + std::to_string(i);
      b.type = i % 2 ? 2147483 : 3;
      b.mode = 1;
      b.length = 4;
      b.flags = 2;
      b.precision = i % 3 == 0 ? -2147483647 - 1 : static_cast<int32_t>(i);
      b.scale = -static_cast<int32_t>(i);
      d.binds.push_back(b);
      expected.insert(expected.end(), {b.mode, b.type, b.precision, b.scale});
    }
    emit_statement_block(&e, &d);
    EXPECT_EQ(e.cud.str(), cud_by_rule(expected));
    EXPECT_EQ(e.stats.offset, 54321 + static_cast<int32_t>(expected.size()));
  }
}

// Statement numbers above 32,767 are written as the short of the same 16
// bits, which libzulrt reads back unsigned: C and C++ compilers take them.
/* Emits the block of a COMMIT numbered number at line 5 into e, a unit of
** the vendor mode with an sqlca. */
void emit_commit(EmitterContext *e, int32_t number) {
  e->flags = EF_ALWAYS | EF_VENDOR;
  e->status_targets = ST_SQLCA;
  StatementDescriptor d;
  d.code = 29;
  d.number = number;
  d.line = 5;
  emit_statement_block(e, &d);
}

TEST(EmitStatementBlock, StatementNumbersAboveAShortAreWrittenAsShorts) {
  EmitterContext e;
  emit_commit(&e, 40000);
  EXPECT_EQ(e.cud.str(), "2,0,0,-25536,0,0,29,5,0,0,0,0,1,0,\n");
}

// A block names its entry by a 16-bit offset: the entry at offset 65,535
// stays in its array; the next one past it opens sqlcud1, with the same
// head, at offset 2, and its block reads that array.
TEST(EmitStatementBlock, AnEntryPastOffset65535OpensTheNextCudArray) {
  EmitterContext e;
  e.stats.offset = 65535;
  emit_commit(&e, 1);
  EXPECT_EQ(e.stats.array_number, 0);
  EXPECT_NE(e.cod.str().find("sqlstm.offset = (unsigned int  )65535;\nsqlstm.cud = sqlcud0;"),
            std::string::npos)
      << e.cod.str();
  int32_t past = e.stats.offset;
  ASSERT_GT(past, 65535);
  emit_commit(&e, 1);
  EXPECT_EQ(e.stats.array_number, 1);
  EXPECT_EQ(e.stats.offset, 2 + (past - 65535));
  EXPECT_NE(e.cod.str().find("sqlstm.offset = (unsigned int  )2;\nsqlstm.cud = sqlcud1;"),
            std::string::npos)
      << e.cod.str();
  EXPECT_NE(e.cud.str().find("};\n\n\n/* cud (compilation unit data) array */\nstatic short "
                             "sqlcud1[] =\n{8,4098,\n2,0,0,1,"),
            std::string::npos)
      << e.cud.str();
}

TEST(EmitStatementBlock, CudEntriesFollowOneAnotherAndCarryTheBinds) {
  EmitterContext e;
  e.flags = EF_ALWAYS | EF_VENDOR;
  e.status_targets = ST_SQLCODE;
  StatementDescriptor commit;
  commit.code = 29;
  commit.number = 1;
  commit.line = 9000;  // above 13 bits: the line goes in two values
  emit_statement_block(&e, &commit);
  StatementDescriptor select;
  select.code = 4;
  select.number = 2;
  select.line = 3;
  select.text = "SELECT a INTO :s1 FROM t";
  select.at_name = "db";
  select.at_number = 2;
  BindDescriptor out;
  out.host = "a";
  out.type = 3;
  out.mode = 2;
  out.length = 4;
  out.flags = 2;
  select.binds.push_back(out);
  select.whenever[0].code = 6;
  emit_statement_block(&e, &select);
  EXPECT_EQ(e.cud.str(),
            "2,0,0,1,0,0,29,808,1,0,0,0,1,0,\n"
            "16,0,0,2,24,0,4,3,0,1,0,0,2,2,100,98,2,3,0,0,\n");
  const std::string cod = e.cod.str();
  EXPECT_EQ(e.stats.offset, 16 + 20);
  EXPECT_NE(cod.find("sqlstm.offset = (unsigned int  )16;\n"), std::string::npos);
  EXPECT_NE(cod.find("sqlstm.selerr = (unsigned short)0;\n"), std::string::npos);
  EXPECT_NE(cod.find("sqlstm.sqhstv[0] = (unsigned char  *)&a;\n"), std::string::npos);
  EXPECT_NE(cod.find("sqlstm.sqindv[0] = (         short *)0;\n"), std::string::npos);
  EXPECT_NE(cod.find("sqlstm.sqphsv = sqlstm.sqhstv;\n"), std::string::npos);
  // SQLCODE as the status; NOT FOUND is 1403 in the vendor mode
  EXPECT_NE(cod.find("sqlstm.sqlest = (unsigned char  *)&SQLCODE;\n"), std::string::npos);
  EXPECT_NE(cod.find("if (SQLCODE == 1403) break;\n"), std::string::npos);
}

}  // namespace
