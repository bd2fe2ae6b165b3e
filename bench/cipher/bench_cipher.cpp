// Queue cipher throughput beside nettle's DES-CBC: both encipher and decipher
// the same 16 KiB buffers, each from a zero initial vector, in one run. Before
// timing anything the run checks that both give the same bytes (buffers of
// several lengths, both directions) and stops with status 1 when they do not.
// Then rounds alternate between the two sides on this thread's CPU clock, so a
// loaded machine slows both alike, and the median ratios are printed
// ($ZULMAR_BENCH_ROUNDS rounds, default 15), followed by the Google Benchmark
// figures.
#include "queue_cipher.h"

#include <benchmark/benchmark.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void nettleEncrypt(des_ctx* ctx, unsigned char* b, size_t n) {
  uint8_t iv[DES_BLOCK_SIZE] = {};
  cbc_encrypt(ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv, n, b, b);
}

void nettleDecrypt(des_ctx* ctx, unsigned char* b, size_t n) {
  uint8_t iv[DES_BLOCK_SIZE] = {};
  cbc_decrypt(ctx, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, iv, n, b, b);
}

// Both sides give the same ciphertext for buffers of 8 bytes up to 16 KiB,
// and decipher it back to the plaintext. Returns false (printed) otherwise.
bool sameBytesAsNettle(CipherContext* c, des_ctx* ctx) {
  const std::vector<unsigned char> plain = makeBuffer();
  for (size_t n : {size_t{8}, size_t{16}, size_t{24}, size_t{264}, size_t{4096}, kBufferSize}) {
    std::vector<unsigned char> ours(plain.begin(), plain.begin() + n), theirs = ours;
    qtadenc_Encrypt(c, ours.data(), n);
    nettleEncrypt(ctx, theirs.data(), n);
    if (ours != theirs) {
      std::printf("enciphered %zu bytes differ from nettle's\n", n);
      return false;
    }
    qtaddec_Decrypt(c, ours.data(), n);
    nettleDecrypt(ctx, theirs.data(), n);
    if (ours != theirs || std::memcmp(ours.data(), plain.data(), n) != 0) {
      std::printf("deciphered %zu bytes differ from nettle's or the plaintext\n", n);
      return false;
    }
  }
  return true;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds of reps passes of step over one 16 KiB buffer.
template <typename Step>
double timePasses(int reps, Step step) {
  std::vector<unsigned char> buf = makeBuffer();
  double t0 = threadCpuSeconds();
  for (int i = 0; i < reps; i++) {
    step(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  return threadCpuSeconds() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Alternating rounds of both sides; prints nettle's time over ours (above 1:
// ours is faster) for enciphering and deciphering.
void printRatios(CipherContext* c, des_ctx* ctx, int rounds) {
  constexpr int kReps = 200;
  std::vector<double> enc, dec;
  for (int i = 0; i < rounds; i++) {
    double ours = timePasses(kReps, [c](unsigned char* b, size_t n) { qtadenc_Encrypt(c, b, n); });
    double theirs =
        timePasses(kReps, [ctx](unsigned char* b, size_t n) { nettleEncrypt(ctx, b, n); });
    enc.push_back(theirs / ours);
    ours = timePasses(kReps, [c](unsigned char* b, size_t n) { qtaddec_Decrypt(c, b, n); });
    theirs = timePasses(kReps, [ctx](unsigned char* b, size_t n) { nettleDecrypt(ctx, b, n); });
    dec.push_back(theirs / ours);
  }
  std::printf("DES-CBC on 16 KiB buffers, nettle's time / ours, median of %d rounds:\n", rounds);
  std::printf("  encipher %.2f (min %.2f, max %.2f; goal at least 1.30)\n", median(enc),
              *std::min_element(enc.begin(), enc.end()), *std::max_element(enc.begin(), enc.end()));
  std::printf("  decipher %.2f (min %.2f, max %.2f; goal above 1.00)\n", median(dec),
              *std::min_element(dec.begin(), dec.end()), *std::max_element(dec.begin(), dec.end()));
}

}  // namespace

int main(int argc, char** argv) {
  CipherContext* c = nullptr;
  if (qtadcre_CreateCipher(&c, kKey) != 0) return 1;
  des_ctx ctx = nettleKey();
  bool same = sameBytesAsNettle(c, &ctx);
  if (same) {
    const char* r = std::getenv("ZULMAR_BENCH_ROUNDS");
    int rounds = r ? std::atoi(r) : 15;
    if (rounds > 0) printRatios(c, &ctx, rounds);
  }
  qtadfre_FreeCipher(c);
  if (!same) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
