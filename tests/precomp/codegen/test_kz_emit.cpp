// The generated-C writer's pieces: the statement-text literal (escapes,
// continuation lines that never split an escape), the reading of array
// bounds as C reads them, and the flag word from the options.
#include <gtest/gtest.h>

#include <string>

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
      // a question mark is escaped in the ANSI and C++ styles only: no trigraph
      {"x?\?=y", EF_ANSI, 0, "\"x\\?\\?=y\""},
      {"x?\?=y", EF_CPP, 0, "\"x\\?\\?=y\""},
      {"x?\?=y", 0, 0, "\"x?\?=y\""},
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

TEST(EmitTextLiteral, LiteralBodiesGoOutVerbatim) {
  EmitterContext e;
  e.flags = EF_ANSI;
  std::string s;
  int c = 0;
  emit_text_literal(&e, &s, "select \\\"x\\\" ??", 0x1000, 80, &c);
  EXPECT_EQ(s, "\"select \\\"x\\\" ??\"");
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
