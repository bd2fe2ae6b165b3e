// Character streams: counting, push-back, the kinds' byte operations, line
// reads, and multibyte sources read in pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kz_stream.h"

namespace {

/* A temporary file holding text, open for reading. */
FILE *file_of(const std::string &text) {
  FILE *f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

const LxCharset *ascii() { return lxcsfind("US7ASCII"); }
const LxCharset *utf8() { return lxcsfind("UTF-8"); }

TEST(CharStream, OpenResults) {
  CharStream s;
  EXPECT_EQ(stream_open(&s, "n", nullptr, STREAM_NAME, ascii(), nullptr), STREAM_NAME_ONLY);
  EXPECT_STREQ(s.name, "n");
  EXPECT_EQ(s.line, 1);
  EXPECT_EQ(stream_close(&s), STREAM_NOT_OPEN);
  EXPECT_EQ(stream_open(&s, "n", nullptr, STREAM_FILE, ascii(), nullptr), STREAM_NO_SOURCE);
  char text[] = "x";
  EXPECT_EQ(stream_open(&s, "n", text, 9, ascii(), nullptr), STREAM_NAME_ONLY);
  EXPECT_EQ(stream_open(&s, "n", text, STREAM_TEXT, ascii(), nullptr), STREAM_OK);
  EXPECT_EQ(stream_close(&s), STREAM_OK);
  EXPECT_EQ(stream_open_source(&s, "n", nullptr, STREAM_FILE, ascii(), nullptr, nullptr),
            STREAM_NO_SOURCE);
}

TEST(CharStream, CountsLinesAndColumnsAndUndoesThem) {
  CharStream s;
  FILE *f = file_of("ab\ncd");
  stream_open_source(&s, "f", f, STREAM_FILE, ascii(), nullptr, nullptr);
  EXPECT_EQ(stream_getc(&s), 'a');
  EXPECT_EQ(stream_getc(&s), 'b');
  EXPECT_EQ(s.column, 3);
  EXPECT_EQ(stream_getc(&s), '\n');
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(s.line, 2);
  EXPECT_EQ(stream_ungetc(&s, '\n'), STREAM_OK);
  EXPECT_EQ(s.line, 1);
  EXPECT_EQ(stream_getc(&s), '\n');
  EXPECT_EQ(stream_getc(&s), 'c');
  EXPECT_EQ(stream_getc(&s), 'd');
  EXPECT_EQ(stream_getc(&s), 0u);
  EXPECT_EQ(s.at_end, 1);
  EXPECT_EQ(stream_getc(&s), 0u) << "reading after the end keeps giving 0";
  stream_close(&s);
}

// A line end pushed back gets back the column it was read at, also when
// several line ends are pushed back in a row and read again.
TEST(CharStream, PushedBackLineEndsRestoreTheirColumns) {
  CharStream s;
  FILE *f = file_of("abc\n\nde\nx");
  stream_open_source(&s, "f", f, STREAM_FILE, ascii(), nullptr, nullptr);
  std::vector<std::pair<uint32_t, int32_t>> read;  // character and the column before it
  for (uint32_t c; (read.push_back({0, s.column}), c = stream_getc(&s)) != 0;) read.back().first = c;
  read.pop_back();
  for (size_t i = read.size(); i-- > 0;) {
    ASSERT_EQ(stream_ungetc(&s, read[i].first), STREAM_OK);
    EXPECT_EQ(s.column, read[i].second) << "after pushing back character " << i;
  }
  EXPECT_EQ(s.line, 1);
  for (size_t i = 0; i < read.size(); i++) {
    EXPECT_EQ(s.column, read[i].second);
    EXPECT_EQ(stream_getc(&s), read[i].first);
  }
  stream_close(&s);

  // the same for a text stream's byte operations
  char text[] = "ab\ncd";
  stream_open(&s, "t", text, STREAM_TEXT, ascii(), nullptr);
  for (int i = 0; i < 4; i++) s.ops.get(&s);
  EXPECT_EQ(s.line, 2);
  s.ops.unget(&s, 'c');
  s.ops.unget(&s, '\n');
  EXPECT_EQ(s.line, 1);
  EXPECT_EQ(s.column, 3);
}

// Pushing back what was just read, in reverse order, gives the same
// characters, lines and columns again, whether a byte goes back into the
// block it came from or onto the stack: a byte other than the one last read
// (a substitution) is read back first and then the block's bytes in order,
// and pushing back the end of input leaves the stream at its end.
TEST(CharStream, PushBackIntoTheBlockReadsTheSameAgain) {
  struct Case {
    const char *what;
    const char *text;
    size_t read;        /* characters read before pushing back */
    const char *back;   /* pushed back in this order (NUL-terminated) */
    const char *after;  /* then read, up to the end */
  } cases[] = {
      {"a word end", "abc;", 4, ";", ";"},
      {"several bytes and a line end", "ab\ncd", 5, "dc\nb", "b\ncd"},
      {"a byte other than the last read", "abc", 2, "x", "xc"},
      {"the block's byte under a stacked one", "abc", 2, "bx", "xbc"},
      {"everything read", "ab", 2, "ba", "ab"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    /* the expected counts: a byte-by-byte reading of the same text */
    std::string text = k.text;
    CharStream s;
    ASSERT_EQ(stream_open_source(&s, "f", file_of(text), STREAM_FILE, ascii(), nullptr, nullptr), STREAM_OK);
    std::vector<std::pair<int32_t, int32_t>> before;  /* line and column before each read */
    for (size_t i = 0; i < k.read; i++) {
      before.emplace_back(s.line, s.column);
      ASSERT_EQ(stream_getc(&s), static_cast<uint32_t>(static_cast<unsigned char>(text[i])));
    }
    for (const char *p = k.back; *p; p++) ASSERT_EQ(stream_ungetc(&s, static_cast<unsigned char>(*p)), STREAM_OK);
    std::string back = k.back, undone = text.substr(k.read - back.size(), back.size());
    if (back == std::string(undone.rbegin(), undone.rend())) {
      /* an exact undo restores the position before the first byte pushed back */
      size_t first = k.read - back.size();
      EXPECT_EQ(s.line, before[first].first);
      EXPECT_EQ(s.column, before[first].second);
    }
    std::string got;
    for (uint32_t c; (c = stream_getc(&s)) != 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, k.after);
    EXPECT_EQ(s.at_end, 1);
    stream_close(&s);
  }
}

TEST(CharStream, PushBackHoldsSixtyFour) {
  CharStream s;
  FILE *f = file_of("");
  stream_open_source(&s, "f", f, STREAM_FILE, ascii(), nullptr, nullptr);
  for (int i = 0; i < 64; i++) ASSERT_EQ(stream_ungetc(&s, 'a' + i % 26), STREAM_OK);
  int32_t column = s.column;
  EXPECT_EQ(stream_ungetc(&s, 'z'), STREAM_FULL);
  EXPECT_EQ(s.column, column) << "a refused push-back changes no count";
  EXPECT_EQ(stream_getc(&s), static_cast<uint32_t>('a' + 63 % 26)) << "last pushed, first read";
  stream_close(&s);
}

TEST(CharStream, ByteKindsEndAtNulOrByteFF) {
  CharStream s;
  char text[] = "hi\n";
  stream_open(&s, "t", text, STREAM_TEXT, ascii(), nullptr);
  EXPECT_EQ(s.ops.get(&s), 'h');
  EXPECT_EQ(s.ops.unget(&s, 'h'), STREAM_OK);
  EXPECT_EQ(s.ops.get(&s), 'h');
  EXPECT_EQ(s.ops.get(&s), 'i');
  EXPECT_EQ(s.ops.get(&s), '\n');
  EXPECT_EQ(s.line, 2);
  EXPECT_EQ(s.ops.get(&s), 0);
  EXPECT_EQ(s.at_end, 1);

  FILE *f = file_of(std::string("a\xff" "b"));
  stream_open(&s, "f", f, STREAM_FILE, ascii(), nullptr);
  EXPECT_EQ(s.ops.get(&s), 'a');
  EXPECT_EQ(s.ops.get(&s), 0) << "a byte 0xFF ends a file stream";
  stream_close(&s);

  /* a caller's entry replaces one default and keeps the others */
  StreamOpsTable mine{};
  mine.kind[2].get = [](CharStream *) -> int { return 'Q'; };
  StreamOpsTable t = stream_ops_fill(&mine);
  EXPECT_EQ(t.kind[2].get(nullptr), 'Q');
  EXPECT_NE(t.kind[0].get, nullptr);
}

TEST(CharStream, ReadLine) {
  CharStream s;
  FILE *f = file_of("");
  stream_open_source(&s, "f", f, STREAM_FILE, ascii(), nullptr, nullptr);
  char buf[256];
  EXPECT_EQ(stream_read_line(&s, buf, sizeof buf), nullptr) << "an empty file has no line";
  stream_close(&s);
  f = file_of("one\nlast");
  stream_open_source(&s, "f", f, STREAM_FILE, ascii(), nullptr, nullptr);
  EXPECT_STREQ(stream_read_line(&s, buf, sizeof buf), "one\n");
  EXPECT_STREQ(stream_read_line(&s, buf, sizeof buf), "last") << "a last line without newline";
  EXPECT_EQ(stream_read_line(&s, buf, sizeof buf), nullptr);
  stream_close(&s);
}

TEST(CharStream, MultibyteColumnsCountBytes) {
  uint32_t convert[STREAM_CONVERT_CHARS];
  CharStream s;
  FILE *f = file_of("\xc3\xa9x\n");
  stream_open_source(&s, "f", f, STREAM_FILE, utf8(), convert, nullptr);
  uint32_t c = stream_getc(&s);
  EXPECT_EQ(c, 0xC3A9u);
  EXPECT_EQ(lxcwidth(c), 2);
  EXPECT_EQ(s.column, 3) << "a two-byte character advances the column by 2";
  stream_ungetc(&s, c);
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(stream_getc(&s), 0xC3A9u);
  EXPECT_EQ(stream_getc(&s), static_cast<uint32_t>('x'));
  stream_close(&s);
}

TEST(CharStream, MultibyteCharacterAcrossAPieceBoundaryStaysWhole) {
  /* 123 single bytes put a three-byte character across the 124-byte piece */
  std::string line = std::string(123, 'a') + "\xe2\x82\xac" + "b\n" + "\xe2\x82\xac";
  uint32_t convert[STREAM_CONVERT_CHARS];
  CharStream s;
  FILE *f = file_of(line);
  stream_open_source(&s, "f", f, STREAM_FILE, utf8(), convert, nullptr);
  for (int i = 0; i < 123; i++) ASSERT_EQ(stream_getc(&s), static_cast<uint32_t>('a'));
  EXPECT_EQ(stream_getc(&s), 0xE282ACu);
  EXPECT_EQ(s.column, 127);
  EXPECT_EQ(stream_getc(&s), static_cast<uint32_t>('b'));
  EXPECT_EQ(stream_getc(&s), static_cast<uint32_t>('\n'));
  EXPECT_EQ(stream_getc(&s), 0xE282ACu) << "a last character without newline";
  EXPECT_EQ(stream_getc(&s), 0u);
  stream_close(&s);

  /* a character cut off by the end of the file: its bytes come one by one */
  f = file_of("a\xe2\x82");
  stream_open_source(&s, "f", f, STREAM_FILE, utf8(), convert, nullptr);
  EXPECT_EQ(stream_getc(&s), static_cast<uint32_t>('a'));
  EXPECT_EQ(stream_getc(&s), 0xE2u);
  EXPECT_EQ(stream_getc(&s), 0x82u);
  EXPECT_EQ(stream_getc(&s), 0u);
  stream_close(&s);
}

TEST(CharStream, MultibyteReadLineNeverSplitsACharacter) {
  uint32_t convert[STREAM_CONVERT_CHARS];
  CharStream s;
  FILE *f = file_of("ab\xc3\xa9z\n");
  stream_open_source(&s, "f", f, STREAM_FILE, utf8(), convert, nullptr);
  char buf[4];
  EXPECT_STREQ(stream_read_line(&s, buf, sizeof buf), "ab") << "the two-byte character waits";
  EXPECT_STREQ(stream_read_line(&s, buf, sizeof buf), "\xc3\xa9z");
  EXPECT_STREQ(stream_read_line(&s, buf, sizeof buf), "\n");
  EXPECT_EQ(stream_read_line(&s, buf, sizeof buf), nullptr);
  stream_close(&s);
}


/* What a single-byte source stream must deliver for the bytes of a file:
** each byte with the line and column after it, up to the first NUL. */
struct Delivered {
  uint32_t c;
  int32_t line, column;
};
std::vector<Delivered> expected_reading(const std::string &bytes) {
  std::vector<Delivered> out;
  int32_t line = 1, column = 1;
  for (unsigned char b : bytes) {
    if (b == 0) break;
    if (b == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
    out.push_back({b, line, column});
  }
  return out;
}

/* A file of n bytes: short lines of letters, with the given bytes placed at
** their offsets. */
std::string file_bytes(size_t n, const std::vector<std::pair<size_t, char>> &placed) {
  std::string bytes(n, 'x');
  for (size_t i = 0; i < n; i++)
    if (i % 37 == 36) bytes[i] = '\n';
  for (const auto &[at, b] : placed) bytes[at] = b;
  return bytes;
}

// A single-byte source reads its file in blocks: every byte, line and column
// comes out as from a byte-by-byte read, also across block boundaries and
// for bytes past 127, 0xFF and a NUL (which ends the source) at a boundary;
// characters pushed back across a boundary come back in order.
TEST(CharStream, BlockReadsMatchByteReads) {
  const size_t B = STREAM_BLOCK;
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"a file of exactly one block", file_bytes(B, {})},
      {"a file over two blocks", file_bytes(2 * B + 5, {})},
      {"bytes past 127 on both sides of a boundary",
       file_bytes(B + 100, {{B - 1, '\xe9'}, {B, '\xff'}, {B + 1, '\x80'}})},
      {"a line end as the last byte of a block", file_bytes(B + 10, {{B - 1, '\n'}, {B, '\n'}})},
      {"a NUL as the last byte of a block", file_bytes(B + 50, {{B - 1, '\0'}})},
      {"a NUL as the first byte of a block", file_bytes(B + 50, {{B, '\0'}})},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<Delivered> want = expected_reading(k.bytes);
    CharStream s;
    ASSERT_EQ(stream_open_source(&s, "f", file_of(k.bytes), STREAM_FILE, ascii(), nullptr, nullptr), STREAM_OK);
    size_t i = 0;
    for (; i < want.size(); i++) {
      uint32_t c = stream_getc(&s);
      ASSERT_EQ(c, want[i].c) << "byte " << i;
      ASSERT_EQ(s.line, want[i].line) << "byte " << i;
      ASSERT_EQ(s.column, want[i].column) << "byte " << i;
      if (i + 1 == B || i == B) {
        /* push back over the boundary and read again */
        ASSERT_EQ(stream_ungetc(&s, c), STREAM_OK);
        ASSERT_EQ(stream_getc(&s), c);
        ASSERT_EQ(s.column, want[i].column);
      }
    }
    EXPECT_EQ(stream_getc(&s), 0u) << "the end after " << i << " bytes";
    EXPECT_EQ(s.at_end, 1);
    stream_close(&s);
  }

  /* lines read whole across a boundary */
  std::string bytes = file_bytes(B + 40, {});
  CharStream s;
  stream_open_source(&s, "f", file_of(bytes), STREAM_FILE, ascii(), nullptr, nullptr);
  std::string back;
  char buf[256];
  while (stream_read_line(&s, buf, sizeof buf)) back += buf;
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(s.line, static_cast<int32_t>(1 + (B + 40) / 37));
  stream_close(&s);
}

}  // namespace
