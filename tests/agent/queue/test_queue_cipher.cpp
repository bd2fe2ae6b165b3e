// Queue-file cipher: published DES answers, the CBC chaining from a zero
// vector per buffer, the length rules, and the schedule/mode switches of the
// context.
#include "queue_cipher.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

struct CipherDeleter {
  void operator()(CipherContext* c) const { qtadfre_FreeCipher(c); }
};
using CipherPtr = std::unique_ptr<CipherContext, CipherDeleter>;

CipherPtr makeCipher(const unsigned char* key) {
  CipherContext* c = nullptr;
  EXPECT_EQ(qtadcre_CreateCipher(&c, key), 0);
  EXPECT_NE(c, nullptr);
  return CipherPtr(c);
}

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 131 + i * 7 + (i >> 3));
  return b;
}

// A single block under a zero initial vector is plain DES, so the published
// single-block answers check the DES core, both directions.
struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

const KnownAnswer kKnownAnswers[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
    {"1111111111111111", "1111111111111111", "F40379AB9E0EC533"},
    {"0123456789ABCDEF", "1111111111111111", "17668DFC7292532D"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "ED39D950FA74BCC4"},
};

TEST(QueueCipherDes, PublishedSingleBlockAnswers) {
  for (const KnownAnswer& ka : kKnownAnswers) {
    SCOPED_TRACE(ka.key);
    Bytes key = fromHex(ka.key);
    CipherPtr c = makeCipher(key.data());
    Bytes buf = fromHex(ka.plain);
    qtadenc_Encrypt(c.get(), buf.data(), buf.size());
    EXPECT_EQ(toHex(buf), ka.cipher);
    EXPECT_EQ(qtaddec_Decrypt(c.get(), buf.data(), buf.size()), 0);
    EXPECT_EQ(toHex(buf), ka.plain);
  }
}

// The eighth bit of every key byte does not take part in the key schedule.
TEST(QueueCipherDes, ParityBitsOfTheKeyAreIgnored) {
  Bytes key = fromHex("133457799BBCDFF1");
  Bytes flipped = key;
  for (unsigned char& b : flipped) b ^= 1;
  CipherPtr a = makeCipher(key.data());
  CipherPtr b = makeCipher(flipped.data());
  Bytes x = pattern(64, 3), y = x;
  qtadenc_Encrypt(a.get(), x.data(), x.size());
  qtadenc_Encrypt(b.get(), y.data(), y.size());
  EXPECT_EQ(x, y);
}

// The FIPS 81 CBC example has the initial vector 1234567890ABCDEF; chaining
// from zero over a first block pre-XORed with that vector is the same thing,
// which checks the chaining of the later blocks in both directions.
TEST(QueueCipherCbc, ChainsBlocksAsPublished) {
  Bytes key = fromHex("0123456789ABCDEF");
  CipherPtr c = makeCipher(key.data());
  const std::string text = "Now is the time for all ";
  Bytes buf(text.begin(), text.end());
  Bytes iv = fromHex("1234567890ABCDEF");
  for (int i = 0; i < 8; ++i) buf[i] ^= iv[i];
  Bytes plain = buf;
  qtadenc_Encrypt(c.get(), buf.data(), buf.size());
  EXPECT_EQ(toHex(buf), "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");
  ASSERT_EQ(qtaddec_Decrypt(c.get(), buf.data(), buf.size()), 0);
  EXPECT_EQ(buf, plain);
}

// Every buffer starts from the zero vector: equal records give equal bytes,
// also after other buffers went through the same context, and a record
// deciphers on its own whatever came before.
TEST(QueueCipherCbc, EveryBufferStartsAfresh) {
  CipherPtr c = makeCipher(nullptr);
  Bytes rec = pattern(40, 1);
  Bytes first = rec, other = pattern(24, 2), second = rec;
  qtadenc_Encrypt(c.get(), first.data(), first.size());
  qtadenc_Encrypt(c.get(), other.data(), other.size());
  qtadenc_Encrypt(c.get(), second.data(), second.size());
  EXPECT_EQ(first, second);
  EXPECT_NE(first, rec);

  ASSERT_EQ(qtaddec_Decrypt(c.get(), other.data(), other.size()), 0);
  ASSERT_EQ(qtaddec_Decrypt(c.get(), second.data(), second.size()), 0);
  EXPECT_EQ(second, rec);
  EXPECT_EQ(other, pattern(24, 2));
}

// Equal blocks inside one buffer encipher differently (the chain runs), and
// a change in one block reaches every later block.
TEST(QueueCipherCbc, ChainingCarriesThroughTheBuffer) {
  CipherPtr c = makeCipher(nullptr);
  Bytes same(32, 0x41);
  qtadenc_Encrypt(c.get(), same.data(), same.size());
  for (int i = 1; i < 4; ++i)
    EXPECT_NE(std::memcmp(same.data(), same.data() + 8 * i, 8), 0) << "block " << i;

  Bytes a = pattern(32, 5), b = a;
  b[9] ^= 0x80;  // second block
  qtadenc_Encrypt(c.get(), a.data(), a.size());
  qtadenc_Encrypt(c.get(), b.data(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 8), 0);
  for (int i = 1; i < 4; ++i)
    EXPECT_NE(std::memcmp(a.data() + 8 * i, b.data() + 8 * i, 8), 0) << "block " << i;
}

TEST(QueueCipherCbc, RoundTripsEveryBlockMultiple) {
  CipherPtr c = makeCipher(nullptr);
  for (size_t n : {0, 8, 16, 24, 64, 248, 256, 4096, 65536}) {
    SCOPED_TRACE(n);
    Bytes plain = pattern(n, static_cast<unsigned>(n));
    Bytes buf = plain;
    qtadenc_Encrypt(c.get(), buf.data(), buf.size());
    if (n > 0) {
      EXPECT_NE(buf, plain);
    }
    ASSERT_EQ(qtaddec_Decrypt(c.get(), buf.data(), buf.size()), 0);
    EXPECT_EQ(buf, plain);
  }
}

// Enciphering rounds the length up to whole blocks and touches nothing
// beyond; deciphering refuses a partial block and leaves the buffer alone.
TEST(QueueCipherLength, EncipherRoundsUpAndDecipherRefusesPartialBlocks) {
  CipherPtr c = makeCipher(nullptr);
  const Bytes plain = pattern(24, 9);

  Bytes buf = plain;
  qtadenc_Encrypt(c.get(), buf.data(), 13);
  EXPECT_NE(std::memcmp(buf.data(), plain.data(), 8), 0);
  EXPECT_NE(std::memcmp(buf.data() + 8, plain.data() + 8, 8), 0);
  EXPECT_EQ(std::memcmp(buf.data() + 16, plain.data() + 16, 8), 0);
  Bytes full = plain;
  qtadenc_Encrypt(c.get(), full.data(), 16);
  EXPECT_EQ(buf, full);

  for (size_t n : {1, 7, 12, 13, 23}) {
    SCOPED_TRACE(n);
    Bytes b = full;
    EXPECT_EQ(qtaddec_Decrypt(c.get(), b.data(), n), -1);
    EXPECT_EQ(b, full);
  }
}

// Another process keyed with the same 8 bytes reads what this one wrote;
// another key does not.
TEST(QueueCipherKey, SameKeyInAnotherProcessDeciphers) {
  const unsigned char key[8] = {'s', 'e', 'c', 'r', 'e', 't', '4', '2'};
  const Bytes plain = pattern(72, 11);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    CipherContext* c = nullptr;
    if (qtadcre_CreateCipher(&c, key) != 0) _exit(2);
    Bytes buf = plain;
    qtadenc_Encrypt(c, buf.data(), buf.size());
    qtadfre_FreeCipher(c);
    _exit(write(fds[1], buf.data(), buf.size()) == static_cast<ssize_t>(buf.size()) ? 0 : 3);
  }
  close(fds[1]);
  Bytes buf(plain.size());
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t r = read(fds[0], buf.data() + got, buf.size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, buf.size());

  Bytes wrong = buf;
  const unsigned char other[8] = {'s', 'e', 'c', 'r', 'e', 't', '4', '4'};  // not just a parity bit
  CipherPtr o = makeCipher(other);
  ASSERT_EQ(qtaddec_Decrypt(o.get(), wrong.data(), wrong.size()), 0);
  EXPECT_NE(wrong, plain);

  CipherPtr c = makeCipher(key);
  ASSERT_EQ(qtaddec_Decrypt(c.get(), buf.data(), buf.size()), 0);
  EXPECT_EQ(buf, plain);
}

TEST(QueueCipherKey, NullKeyMeansTheBuiltInDefault) {
  EXPECT_EQ(std::memcmp(qtad_DefaultQueueKey, "ZulQk#96", 8), 0);
  CipherPtr byNull = makeCipher(nullptr);
  CipherPtr byValue = makeCipher(qtad_DefaultQueueKey);
  EXPECT_EQ(std::memcmp(byNull->key, "ZulQk#96", 8), 0);
  Bytes a = pattern(32, 4), b = a;
  qtadenc_Encrypt(byNull.get(), a.data(), a.size());
  qtadenc_Encrypt(byValue.get(), b.data(), b.size());
  EXPECT_EQ(a, b);
}

TEST(QueueCipherContext, CreateSetsModesAndRefusesNoOutput) {
  CipherPtr c = makeCipher(nullptr);
  EXPECT_EQ(c->crunchMode, QTAD_CRUNCH_OFF);
  EXPECT_EQ(c->chainMode, QTAD_MODE_CBC);
  EXPECT_EQ(c->encStale, 0);
  EXPECT_EQ(c->decStale, 0);
  EXPECT_EQ(c->ivSet, 0);
  const unsigned char zero[8] = {};
  EXPECT_EQ(std::memcmp(c->iv, zero, 8), 0);
  EXPECT_EQ(qtadcre_CreateCipher(nullptr, nullptr), -1);
  qtadfre_FreeCipher(nullptr);
}

// Any chaining mode but CBC takes each block on its own.
TEST(QueueCipherContext, OtherChainingModeIsBlockByBlock) {
  Bytes key = fromHex("133457799BBCDFF1");
  CipherPtr c = makeCipher(key.data());
  c->chainMode = 0;
  const std::string block = "0123456789ABCDEF", answer = "85E813540F0AB405";
  Bytes buf = fromHex(block + block + block);
  qtadenc_Encrypt(c.get(), buf.data(), buf.size());
  EXPECT_EQ(toHex(buf), answer + answer + answer);
  ASSERT_EQ(qtaddec_Decrypt(c.get(), buf.data(), buf.size()), 0);
  EXPECT_EQ(toHex(buf), block + block + block);
}

// Every buffer restores the schedules from the saved copies, unless a stale
// flag asks for a rebuild from the key, which then restarts the chain.
TEST(QueueCipherContext, StaleFlagRebuildsFromTheKey) {
  Bytes key = fromHex("133457799BBCDFF1");
  Bytes other = fromHex("0E329232EA6D0D73");
  CipherPtr c = makeCipher(key.data());
  const Bytes plain = pattern(24, 6);

  Bytes underOther = plain;
  {
    CipherPtr o = makeCipher(other.data());
    qtadenc_Encrypt(o.get(), underOther.data(), underOther.size());
  }

  std::memcpy(c->key, other.data(), 8);
  Bytes buf = plain;  // not stale: the saved schedule of the first key
  qtadenc_Encrypt(c.get(), buf.data(), buf.size());
  EXPECT_NE(buf, underOther);

  c->encStale = 1;
  buf = plain;
  qtadenc_Encrypt(c.get(), buf.data(), buf.size());
  EXPECT_EQ(buf, underOther);
  EXPECT_EQ(c->encStale, 0);

  c->decStale = 1;
  ASSERT_EQ(qtaddec_Decrypt(c.get(), buf.data(), buf.size()), 0);
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(c->decStale, 0);
}

}  // namespace
