// Shared copies of texts: one copy per distinct text whatever its source,
// copies that stay put and intact while the index grows, texts longer than
// a block, and the sanitizer still seeing a read past a copy's end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kz_intern.h"

namespace {

const MemoryCallbacks *mem = &kz_default_memory;

struct Interner {
  TextInterner t;
  Interner() { intern_init(&t, mem); }
  ~Interner() { intern_release(&t); }
};

TEST(TextInterner, EqualTextsShareOneCopyAndOthersDoNot) {
  Interner in;
  std::string a = "pay_1", b = "pay_1";
  const char *first = intern_cstr(&in.t, a.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, a.c_str()) << "a copy, not the caller's text";
  EXPECT_EQ(intern_cstr(&in.t, b.c_str()), first);
  EXPECT_EQ(intern_text(&in.t, "pay_12", 5), first) << "a length-cut text is the same text";
  struct Case {
    const char *text;
    size_t length;
  } others[] = {{"pay_12", 6}, {"pay_", 4}, {"PAY_1", 5}, {"", 0}, {"pay_1\0x", 7}};
  std::vector<const char *> seen{first};
  for (const Case &c : others) {
    const char *copy = intern_text(&in.t, c.text, c.length);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, c.text, c.length), 0);
    EXPECT_EQ(copy[c.length], '\0') << "every copy is terminated";
    for (const char *s : seen) EXPECT_NE(copy, s) << "length " << c.length;
    seen.push_back(copy);
  }
  EXPECT_EQ(in.t.count, seen.size());
}

// A scanner's hash, built a byte at a time, is the index's own; texts whose
// hashes collide (forced here by handing the same hash in) stay apart, and
// each is found again, also after the index has grown around them.
TEST(TextInterner, HashFromTheCallerAndCollidingHashes) {
  Interner in;
  const char *word = "select_list";
  uint32_t h = INTERN_HASH_START;
  for (const char *p = word; *p; p++) h = intern_hash_step(h, static_cast<unsigned char>(*p));
  EXPECT_EQ(h, intern_hash(word, std::strlen(word)));
  const char *first = intern_text_hashed(&in.t, word, std::strlen(word), h);
  EXPECT_EQ(intern_cstr(&in.t, word), first) << "the same text found through either entry";

  const uint32_t same = 0x5a5a5a5au;
  std::vector<std::string> texts = {"a", "b", "ab", "ba", std::string("a\0", 2), ""};
  std::vector<const char *> copies;
  for (const std::string &t : texts) copies.push_back(intern_text_hashed(&in.t, t.data(), t.size(), same));
  for (size_t i = 0; i < texts.size(); i++)
    for (size_t j = i + 1; j < texts.size(); j++) EXPECT_NE(copies[i], copies[j]) << i << " " << j;
  for (int i = 0; i < 5000; i++) intern_cstr(&in.t, ("grow_" + std::to_string(i)).c_str());
  for (size_t i = 0; i < texts.size(); i++) {
    EXPECT_EQ(intern_text_hashed(&in.t, texts[i].data(), texts[i].size(), same), copies[i]) << i;
    EXPECT_EQ(std::memcmp(copies[i], texts[i].data(), texts[i].size()), 0);
  }
}

// Many names: the index grows several times and the text blocks run over,
// yet every copy handed out earlier keeps its address and its text, and is
// found again.
TEST(TextInterner, CopiesStayPutWhileTheIndexGrows) {
  Interner in;
  std::vector<std::pair<std::string, const char *>> names;
  for (int i = 0; i < 50000; i++) {
    std::string n = "name_" + std::to_string(i * 7919);
    names.emplace_back(n, intern_cstr(&in.t, n.c_str()));
    ASSERT_NE(names.back().second, nullptr);
  }
  EXPECT_EQ(in.t.count, 50000u);
  EXPECT_LE(in.t.count * 2, in.t.capacity) << "the index stays at most half full";
  for (const auto &n : names) {
    ASSERT_STREQ(n.second, n.first.c_str());
    ASSERT_EQ(intern_cstr(&in.t, n.first.c_str()), n.second);
  }
  EXPECT_EQ(in.t.count, 50000u);
}

TEST(TextInterner, TextLongerThanABlockGetsOneOfItsOwn) {
  Interner in;
  const char *small = intern_cstr(&in.t, "x");
  std::string big(100000, 'q');
  const char *copy = intern_cstr(&in.t, big.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), big);
  EXPECT_EQ(intern_cstr(&in.t, "y"), intern_cstr(&in.t, "y"));
  EXPECT_STREQ(small, "x");
}

// Texts compared a word at a time: of every length up to a few words, a
// text that differs from a held one in any single byte (its hash forced
// equal, so only the bytes tell them apart) is a text of its own, and the
// held one is found again.
TEST(TextInterner, TextsDifferingInOneByteAtAnyPlace) {
  Interner in;
  const uint32_t same = 0x1234567u;
  for (size_t length = 1; length <= 40; length++) {
    std::string base;
    for (size_t i = 0; i < length; i++) base += static_cast<char>('a' + (i * 7) % 26);
    const char *held = intern_text_hashed(&in.t, base.data(), length, same);
    ASSERT_NE(held, nullptr);
    for (size_t at = 0; at < length; at++) {
      std::string other = base;
      other[at] = static_cast<char>(other[at] ^ 0x20);
      const char *copy = intern_text_hashed(&in.t, other.data(), length, same);
      ASSERT_NE(copy, nullptr);
      EXPECT_NE(copy, held) << "length " << length << ", byte " << at;
      EXPECT_EQ(std::string(copy, length), other);
    }
    EXPECT_EQ(intern_text_hashed(&in.t, base.data(), length, same), held) << "length " << length;
  }
}

// A mark kept with a copy: 0 for a new text, then what its owner set, for
// that text alone, through lookups, index growth and any entry point; the
// text itself and its neighbours stay intact.
TEST(TextInterner, MarksStayWithTheirTexts) {
  Interner in;
  const char *a = intern_cstr(&in.t, "select");
  const char *b = intern_cstr(&in.t, "from");
  EXPECT_EQ(intern_mark(a), 0u);
  EXPECT_EQ(intern_mark(b), 0u);
  intern_set_mark(a, 315);
  intern_set_mark(b, 0xFFFF);
  EXPECT_STREQ(a, "select");
  EXPECT_STREQ(b, "from");
  for (int i = 0; i < 5000; i++) {
    const char *t = intern_cstr(&in.t, ("m_" + std::to_string(i)).c_str());
    EXPECT_EQ(intern_mark(t), 0u) << i;
    intern_set_mark(t, static_cast<uint16_t>(i + 1));
  }
  EXPECT_EQ(intern_mark(intern_text(&in.t, "select", 6)), 315u);
  EXPECT_EQ(intern_mark(intern_cstr(&in.t, "from")), 0xFFFFu);
  for (int i = 0; i < 5000; i++)
    EXPECT_EQ(intern_mark(intern_cstr(&in.t, ("m_" + std::to_string(i)).c_str())), static_cast<uint16_t>(i + 1));
  EXPECT_STREQ(a, "select");
  EXPECT_STREQ(b, "from");
}

// Dropping the index keeps the texts (the owner of the blocks frees them);
// the interner starts over and makes new copies.
TEST(TextInterner, DroppedIndexLeavesTheTexts) {
  Interner in;
  const char *before = intern_cstr(&in.t, "kept");
  InternBlock *blocks = in.t.blocks;
  intern_drop_index(&in.t);
  EXPECT_STREQ(before, "kept");
  EXPECT_EQ(in.t.count, 0u);
  const char *after = intern_cstr(&in.t, "kept");
  EXPECT_NE(after, before);
  EXPECT_STREQ(after, "kept");
  /* hand the first blocks to the fixture's release too */
  TextInterner old{};
  intern_init(&old, mem);
  old.blocks = blocks;
  intern_release(&old);
}

#if defined(__SANITIZE_ADDRESS__)
// Copies share blocks, yet reading past a copy's NUL is still caught.
TEST(TextInternerDeathTest, SanitizerSeesAReadPastACopy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TextInterner t;
        intern_init(&t, mem);
        const char *a = intern_cstr(&t, "abc");
        intern_cstr(&t, "def");
        volatile char past = a[4];
        (void)past;
      },
      "AddressSanitizer");
}
#endif

}  // namespace
