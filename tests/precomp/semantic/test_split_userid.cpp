// The userid split into user, password and connect text: which parts are
// absent (a missing password is asked for), which are empty, and a
// password too long for its buffer counting as absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kz_semantic.h"

namespace {

// A null part is expected back as length -1, an empty string as length 0, so "clerk" and "clerk/"
// differ only in the password.
struct SplitCase {
  std::string text;
  int result;
  const char *user, *password, *connect; /* null: absent */
};

std::vector<uint32_t> chars(const std::string &s) { return std::vector<uint32_t>(s.begin(), s.end()); }

// len must not be negative, or the iterator range is invalid.
std::string text(const std::vector<uint32_t> &buf, int len) {
  return std::string(buf.begin(), buf.begin() + len);
}

TEST(SplitUserid, PartsAbsentEmptyAndTooLong) {
  // Against a capacity of 64, 63 characters come back whole, while 64 give result 2 and leave the
  // connect text absent too, though the user stays.
  const std::string pw63(63, 'p'), pw64(64, 'p');
  const SplitCase cases[] = {
      {"clerk/quill@sales", 0, "clerk", "quill", "sales"},
      {"clerk", 0, "clerk", nullptr, nullptr},
      {"clerk/", 0, "clerk", "", nullptr},
      {"/", 0, "", "", nullptr},
      {"clerk@sales", 0, "clerk", nullptr, "sales"},
      {"clerk/ti/ger@a@b", 0, "clerk", "ti/ger", "a@b"},
      {"", 0, nullptr, nullptr, nullptr},
      {"clerk/" + pw63 + "@sales", 0, "clerk", pw63.c_str(), "sales"},
      {"clerk/" + pw64 + "@sales", 2, "clerk", nullptr, nullptr},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint32_t> in = chars(c.text);
    // One element more than the whole input, so only the password can run out of room.
    std::vector<uint32_t> user(in.size() + 1), password(64), connect(in.size() + 1);
    // Each length goes in as the buffer's capacity and comes back as the part's length or -1.
    int ulen = static_cast<int>(user.size()), plen = 64, clen = static_cast<int>(connect.size());
    EXPECT_EQ(split_userid(in.data(), in.size(), user.data(), &ulen, password.data(), &plen, connect.data(), &clen),
              c.result);
    struct Part {
      const char *want;
      const std::vector<uint32_t> &buf;
      int len;
    } parts[] = {{c.user, user, ulen}, {c.password, password, plen}, {c.connect, connect, clen}};
    for (const Part &p : parts) {
      if (!p.want) {
        EXPECT_EQ(p.len, -1);
      } else {
        // Stops before text() is given a negative length.
        ASSERT_GE(p.len, 0);
        EXPECT_EQ(text(p.buf, p.len), p.want);
      }
    }
  }
}

TEST(SplitUserid, NoRoomIsTheFirstPartWithout) {
  std::vector<uint32_t> in = chars("clerk/quill@sales");
  uint32_t buf[32];
  // Row i leaves part i + 1 without room, and that number is the expected result. Even the last
  // row, with room for user and password, yields -1 for all three.
  int caps[][3] = {{0, 64, 32}, {32, 0, 32}, {32, 64, -1}};
  for (int i = 0; i < 3; i++) {
    int u = caps[i][0], p = caps[i][1], c = caps[i][2];
    EXPECT_EQ(split_userid(in.data(), in.size(), buf, &u, buf, &p, buf, &c), i + 1);
    EXPECT_EQ(u, -1);
    EXPECT_EQ(p, -1);
    EXPECT_EQ(c, -1);
  }
}

}  // namespace
