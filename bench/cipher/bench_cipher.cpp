// Queue cipher throughput beside nettle's DES-CBC: both encipher and decipher
// the same 16 KiB buffers, each from a zero initial vector, in one run.
#include "queue_cipher.h"

#include <benchmark/benchmark.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kBufferSize = 16 * 1024;
const unsigned char kKey[8] = {'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};

std::vector<unsigned char> makeBuffer() {
  std::vector<unsigned char> b(kBufferSize);
  uint32_t x = 0x12345678;
  for (unsigned char& c : b) {
    x = x * 1103515245 + 12345;
    c = static_cast<unsigned char>(x >> 24);
  }
  return b;
}

des_ctx nettleKey() {
  des_ctx ctx;
  uint8_t fixed[DES_KEY_SIZE];
  des_fix_parity(DES_KEY_SIZE, fixed, kKey);
  des_set_key(&ctx, fixed);
  return ctx;
}

// Runs step over the same 16 KiB buffer for every iteration and reports the
// bytes enciphered or deciphered per second.
template <typename Step>
void runOnBuffer(benchmark::State& state, Step step) {
  std::vector<unsigned char> buf = makeBuffer();
  for (auto _ : state) {
    step(buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_OursEncrypt(benchmark::State& state) {
  CipherContext* c = nullptr;
  qtadcre_CreateCipher(&c, kKey);
  runOnBuffer(state, [c](unsigned char* b, size_t n) { qtadenc_Encrypt(c, b, n); });
  qtadfre_FreeCipher(c);
}

void BM_OursDecrypt(benchmark::State& state) {
  CipherContext* c = nullptr;
  qtadcre_CreateCipher(&c, kKey);
  runOnBuffer(state, [c](unsigned char* b, size_t n) { qtaddec_Decrypt(c, b, n); });
  qtadfre_FreeCipher(c);
}

void BM_NettleEncrypt(benchmark::State& state) {
  des_ctx ctx = nettleKey();
  runOnBuffer(state, [&ctx](unsigned char* b, size_t n) {
    uint8_t iv[DES_BLOCK_SIZE] = {};
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv,
                n, b, b);
  });
}

void BM_NettleDecrypt(benchmark::State& state) {
  des_ctx ctx = nettleKey();
  runOnBuffer(state, [&ctx](unsigned char* b, size_t n) {
    uint8_t iv[DES_BLOCK_SIZE] = {};
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, iv,
                n, b, b);
  });
}

BENCHMARK(BM_OursEncrypt);
BENCHMARK(BM_NettleEncrypt);
BENCHMARK(BM_OursDecrypt);
BENCHMARK(BM_NettleDecrypt);

}  // namespace

BENCHMARK_MAIN();
