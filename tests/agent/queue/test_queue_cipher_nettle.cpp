// The queue cipher against an independent DES: nettle's DES-CBC with a zero
// initial vector per buffer, over random keys and buffers of many lengths.
#include "queue_cipher.h"

#include <gtest/gtest.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct CipherDeleter {
  void operator()(CipherContext* c) const { qtadfre_FreeCipher(c); }
};
using CipherPtr = std::unique_ptr<CipherContext, CipherDeleter>;

struct NettleDes {
  des_ctx ctx{};
  bool usable = false;

  // nettle refuses weak keys; parity bits are set first since older
  // versions check them, while the queue cipher ignores them.
  explicit NettleDes(const unsigned char* key) {
    uint8_t fixed[DES_KEY_SIZE];
    des_fix_parity(DES_KEY_SIZE, fixed, key);
    usable = des_set_key(&ctx, fixed) == 1;
  }

  Bytes encrypt(const Bytes& in) const {
    Bytes out(in.size());
    uint8_t iv[DES_BLOCK_SIZE] = {};
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE,
                iv, in.size(), out.data(), in.data());
    return out;
  }

  Bytes decrypt(const Bytes& in) const {
    Bytes out(in.size());
    uint8_t iv[DES_BLOCK_SIZE] = {};
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE,
                iv, in.size(), out.data(), in.data());
    return out;
  }
};

TEST(QueueCipherNettle, MatchesNettleDesCbcOnRandomBuffers) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  const size_t lengths[] = {8, 16, 24, 40, 128, 248, 1024, 4096, 16384 + 8};
  int keys = 0;
  while (keys < 24) {
    unsigned char key[8];
    for (unsigned char& b : key) b = static_cast<unsigned char>(byte(rng));
    NettleDes ref(key);
    if (!ref.usable) continue;  // a weak key: nettle will not take it
    ++keys;
    CipherContext* raw = nullptr;
    ASSERT_EQ(qtadcre_CreateCipher(&raw, key), 0);
    CipherPtr c(raw);
    for (size_t n : lengths) {
      SCOPED_TRACE(::testing::Message() << "key " << keys << " length " << n);
      Bytes plain(n);
      for (unsigned char& b : plain) b = static_cast<unsigned char>(byte(rng));

      // Both ways of taking the S-box inputs (the extract instruction is
      // only used where the processor has it).
      const Bytes expected = ref.encrypt(plain);
      for (int extract : {1, 0}) {
        qtadext_SetFieldExtract(extract);
        Bytes buf = plain;
        qtadenc_Encrypt(c.get(), buf.data(), buf.size());
        qtadext_SetFieldExtract(1);
        ASSERT_EQ(buf, expected) << "field extract " << extract;
      }

      Bytes random(n);
      for (unsigned char& b : random) b = static_cast<unsigned char>(byte(rng));
      Bytes dec = random;
      ASSERT_EQ(qtaddec_Decrypt(c.get(), dec.data(), dec.size()), 0);
      ASSERT_EQ(dec, ref.decrypt(random));
    }
  }
}

// A short record padded by its writer: enciphering 13 bytes of a 16-byte
// buffer gives what nettle gives for all 16.
TEST(QueueCipherNettle, RoundedLengthMatchesTheWholeBlocks) {
  const unsigned char key[8] = {'Z', 'u', 'l', 'Q', 'k', '#', '9', '6'};
  NettleDes ref(key);
  ASSERT_TRUE(ref.usable);
  CipherContext* raw = nullptr;
  ASSERT_EQ(qtadcre_CreateCipher(&raw, nullptr), 0);
  CipherPtr c(raw);
  Bytes plain = {'r', 'e', 'c', 'o', 'r', 'd', ' ', 'o', 'f', ' ', '1', '3', '\0', 0, 0, 0};
  Bytes buf = plain;
  qtadenc_Encrypt(c.get(), buf.data(), 13);
  EXPECT_EQ(buf, ref.encrypt(plain));
}

}  // namespace
