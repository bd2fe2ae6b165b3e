// DES (FIPS 46) in CBC mode for the queue files.
//
// Bit 1 of a key or data block is the most significant bit of its first byte;
// a block is taken as two big-endian 32-bit halves. The rounds use the
// combined substitution-permutation tables: eight tables of 64 words, one per
// S-box, each entry the S-box output already moved through the permutation
// P. Throughout the rounds both halves are kept rotated left by one bit, so
// that every 6-bit input group of the expansion E lies in one byte of either
// the half or the half rotated right by four; the tables are built for that
// rotated form. The initial and final permutations are done by the usual
// sequence of masked bit-group exchanges between the two halves.
// Enciphering in CBC mode, where every block waits on the one before, runs
// its rounds on halves in a lane form instead (see laneForm below).
#include "queue_cipher.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string.h>  // explicit_bzero

const unsigned char qtad_DefaultQueueKey[8] = {'Z', 'u', 'l', 'Q', 'k', '#', '9', '6'};

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The eight S-boxes, each four rows of sixteen.
constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The permutation P applied to the S-box outputs.
constexpr unsigned char kPerm[32] = {16, 7,  20, 21, 29, 12, 28, 17, 1,  15, 23,
                                     26, 5,  18, 31, 10, 2,  8,  24, 14, 32, 27,
                                     3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Permuted choice 1: the 56 key bits that feed the registers C and D.
constexpr unsigned char kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Permuted choice 2: the 48 bits of C and D that form a round key.
constexpr unsigned char kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D before each round.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Builds the combined tables: entry x of table i is S-box i+1 applied to the
// 6-bit group x (first bit most significant), placed in its 4-bit slot of the
// 32-bit S output, moved through P and rotated left by one bit.
constexpr std::array<std::array<u32, 64>, 8> buildSpTables() {
  std::array<std::array<u32, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i) {
    for (int x = 0; x < 64; ++x) {
      int row = ((x >> 4) & 2) | (x & 1);
      int col = (x >> 1) & 15;
      u32 s = u32{kSBox[i][row * 16 + col]} << (28 - 4 * i);
      u32 p = 0;
      for (int j = 0; j < 32; ++j) {
        if (s & (u32{1} << (32 - kPerm[j]))) p |= u32{1} << (31 - j);
      }
      sp[i][x] = std::rotl(p, 1);
    }
  }
  return sp;
}

constexpr auto kSp = buildSpTables();

inline u32 loadBe(const unsigned char* p) {
  return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]};
}

inline void storeBe(unsigned char* p, u32 v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Computes the encryption schedule of key into ks: sixteen round keys, two
// words each, round 1 first.
void buildEncSchedule(const unsigned char* key, u32* ks) {
  std::uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  std::uint64_t cd = 0;  // C in bits 55..28, D in bits 27..0
  for (int j = 0; j < 56; ++j) cd = (cd << 1) | ((k >> (64 - kPc1[j])) & 1);
  u32 c = static_cast<u32>(cd >> 28);
  u32 d = static_cast<u32>(cd & 0x0fffffff);
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    std::uint64_t both = (std::uint64_t{c} << 28) | d;
    std::uint64_t sub = 0;  // 48 bits, bit 1 most significant
    for (int j = 0; j < 48; ++j) sub = (sub << 1) | ((both >> (56 - kPc2[j])) & 1);
    u32 g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<u32>((sub >> (42 - 6 * i)) & 0x3f);
    ks[2 * round] = (g[0] << 24) | (g[2] << 16) | (g[4] << 8) | g[6];
    ks[2 * round + 1] = (g[1] << 24) | (g[3] << 16) | (g[5] << 8) | g[7];
  }
}

// Computes the decryption schedule of key into ks: the round keys of the
// encryption schedule in reverse order.
void buildDecSchedule(const unsigned char* key, u32* ks) {
  u32 enc[32];
  buildEncSchedule(key, enc);
  for (int round = 0; round < 16; ++round) {
    ks[2 * round] = enc[30 - 2 * round];
    ks[2 * round + 1] = enc[31 - 2 * round];
  }
}

// The cipher function f of one round on the rotated half r with one round
// key (two words).
inline u32 feistel(u32 r, const u32* k) {
  u32 w = std::rotr(r, 4) ^ k[0];
  u32 f = kSp[0][(w >> 24) & 0x3f] | kSp[2][(w >> 16) & 0x3f] | kSp[4][(w >> 8) & 0x3f] |
          kSp[6][w & 0x3f];
  w = r ^ k[1];
  f |= kSp[1][(w >> 24) & 0x3f] | kSp[3][(w >> 16) & 0x3f] | kSp[5][(w >> 8) & 0x3f] |
       kSp[7][w & 0x3f];
  return f;
}

// Exchanges the bits selected by mask in (a >> shift) with those of b.
inline void swapBits(u32& a, u32& b, int shift, u32 mask) {
  u32 t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Initial permutation of the halves (l, r), leaving both rotated left by one
// bit for the rounds.
inline void initialPerm(u32& l, u32& r) {
  swapBits(l, r, 4, 0x0f0f0f0f);
  swapBits(l, r, 16, 0x0000ffff);
  swapBits(r, l, 2, 0x33333333);
  swapBits(r, l, 8, 0x00ff00ff);
  r = std::rotl(r, 1);
  u32 t = (l ^ r) & 0xaaaaaaaa;
  l ^= t;
  r ^= t;
  l = std::rotl(l, 1);
}

// Final permutation: the inverse of initialPerm applied to (R16, L16), the
// halves after the last round, leaving the output block in (l, r).
inline void finalPerm(u32& l, u32& r) {
  r = std::rotr(r, 1);
  u32 t = (l ^ r) & 0xaaaaaaaa;
  l ^= t;
  r ^= t;
  l = std::rotr(l, 1);
  swapBits(l, r, 8, 0x00ff00ff);
  swapBits(l, r, 2, 0x33333333);
  swapBits(r, l, 16, 0x0000ffff);
  swapBits(r, l, 4, 0x0f0f0f0f);
  t = l;
  l = r;
  r = t;
}

// One DES block: (l, r) are the two big-endian halves in and out; ks is a
// 16-round schedule (the decryption schedule deciphers).
inline void desBlock(u32& l, u32& r, const u32* ks) {
  initialPerm(l, r);
#pragma GCC unroll 8
  for (int round = 0; round < 16; round += 2) {
    l ^= feistel(r, ks + 2 * round);
    r ^= feistel(l, ks + 2 * round + 2);
  }
  finalPerm(l, r);
}

// Two independent DES blocks at once, their rounds interleaved so that the
// table look-ups of one overlap those of the other.
inline void desBlock2(u32& l0, u32& r0, u32& l1, u32& r1, const u32* ks) {
  initialPerm(l0, r0);
  initialPerm(l1, r1);
#pragma GCC unroll 8
  for (int round = 0; round < 16; round += 2) {
    l0 ^= feistel(r0, ks + 2 * round);
    l1 ^= feistel(r1, ks + 2 * round);
    r0 ^= feistel(l0, ks + 2 * round + 2);
    r1 ^= feistel(l1, ks + 2 * round + 2);
  }
  finalPerm(l0, r0);
  finalPerm(l1, r1);
}

// The lane form of a half, in which enciphering keeps the chain: the eight
// 6-bit groups of the half's expansion E, each in its own bit field (lane) of
// a 64-bit word, every other bit zero. Round keys and the combined tables
// come in the same form, so a round's f is the XOR of eight table entries
// picked by the lanes of (half ^ key), and the next round's lanes are that
// XOR added to the other half already keyed: the path from one round to the
// next is one lane extraction, one load and three XORs.
//
// The odd S-boxes' groups lie in the low word where the expansion puts them
// in the half itself (S-box 1's reaching bit 32), the even ones' 34 bits
// higher, so that a half goes to and from the lane form with a few shifts and
// masks. S-box 7's group has three zero bits below it, so the group times
// eight, the byte offset of its entry, is one AND away: its load does not
// wait for an index scaling and its entry can take in the keyed half before
// the other seven arrive. S-box 2's group is the top one: one shift.
constexpr int kLanePos[8] = {27, 57, 19, 49, 11, 41, 3, 33};

constexpr u64 buildLanesMask() {
  u64 m = 0;
  for (int i = 0; i < 8; ++i) m |= u64{0x3f} << kLanePos[i];
  return m;
}
constexpr u64 kLowLanes = buildLanesMask() & 0x1ffffffffull;
constexpr u64 kHighLanes = buildLanesMask() & ~0x1ffffffffull;

// The lane form of the half h (bit 1 most significant, not rotated).
constexpr u64 laneForm(u32 h) {
  const u64 low = (u64{h} | (u64{h} << 32)) & kLowLanes;
  const u64 high = ((u64{h} << 34) | (u64{h >> 31} << 33)) & kHighLanes;
  return low | high;
}

// The half whose lane form is a: the middle four bits of every group.
constexpr u32 fromLaneForm(u64 a) { return u32(a & 0xf0f0f0f0) | (u32(a >> 34) & 0x0f0f0f0f); }

// Entry g of table i: S-box i+1 on the group g, through P, in lane form.
constexpr std::array<std::array<u64, 64>, 8> buildLaneTables() {
  std::array<std::array<u64, 64>, 8> t{};
  for (int i = 0; i < 8; ++i)
    for (int g = 0; g < 64; ++g) t[i][g] = laneForm(std::rotr(kSp[i][g], 1));
  return t;
}

alignas(64) constexpr auto kLaneSp = buildLaneTables();

// Computes the lane form of the sixteen round keys of the schedule ks (two
// words a round, see CipherContext) into out.
void buildLaneSchedule(const u32* ks, u64* out) {
  for (int round = 0; round < 16; ++round) {
    u64 a = 0;
    for (int i = 0; i < 8; ++i) {
      const u32 word = ks[2 * round + (i & 1)];
      a |= u64{(word >> (24 - 8 * (i / 2))) & 0x3f} << kLanePos[i];
    }
    out[round] = a;
  }
}

// The group in the lane at pos of w. With bmi, one BEXTR under the control
// word ctrl (length 6, start pos); otherwise a shift and a mask.
template <bool Bmi>
inline u64 laneGroup(u64 w, u64 ctrl, int pos) {
  if constexpr (Bmi) {
    u64 g;
    asm("bextr %2, %1, %0" : "=r"(g) : "r"(w), "r"(ctrl));
    return g;
  } else {
    (void)ctrl;
    return (w >> pos) & 0x3f;
  }
}

// One round in lane form: w is the half that feeds f with this round's key
// added, kd the other half with the next round's key added. Returns the
// next round's w, kd ^ f(w). The table entries are joined as a balanced
// tree with S-box 7's (the first to arrive) taking in kd; the empty
// statements keep the compiler from making a chain of it again.
template <bool Bmi>
inline u64 laneRound(u64 w, u64 kd, const u64* ctrl) {
  const u64 e6 =
      *reinterpret_cast<const u64*>(reinterpret_cast<const char*>(kLaneSp[6].data()) + (w & 0x1f8));
  const u64 e1 = kLaneSp[1][w >> 57];
  const u64 e0 = kLaneSp[0][laneGroup<Bmi>(w, ctrl[0], kLanePos[0])];
  const u64 e2 = kLaneSp[2][laneGroup<Bmi>(w, ctrl[2], kLanePos[2])];
  const u64 e3 = kLaneSp[3][laneGroup<Bmi>(w, ctrl[3], kLanePos[3])];
  const u64 e4 = kLaneSp[4][laneGroup<Bmi>(w, ctrl[4], kLanePos[4])];
  const u64 e5 = kLaneSp[5][laneGroup<Bmi>(w, ctrl[5], kLanePos[5])];
  const u64 e7 = kLaneSp[7][laneGroup<Bmi>(w, ctrl[7], kLanePos[7])];
  u64 t = e6 ^ kd;
  asm("" : "+r"(t));
  u64 x0 = t ^ e0, x1 = e1 ^ e2, x2 = e3 ^ e4, x3 = e5 ^ e7;
  asm("" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3));
  x0 ^= x1;
  x2 ^= x3;
  asm("" : "+r"(x0), "+r"(x2));
  return x0 ^ x2;
}

// Enciphers the n bytes of buf (n a positive multiple of 8) in CBC mode with
// the lane-form schedule k, from the chaining register chain, and leaves the
// last ciphertext block in chain.
//
// The chain is kept in lane form. The initial permutation and the lane form
// are linear, so the rounds' input is the lane form of IP(P) XOR that of the
// previous block's round output: only the rounds stay on the chain's path.
// The next plaintext block is permuted, and the previous output permuted
// back and stored, at the top of each block, well ahead of their use.
template <bool Bmi>
void encipherChained(const u64* k, unsigned char* chain, unsigned char* buf, std::size_t n) {
  // d[j]: round j+1's key added to round j+3's (a zero key after round 16).
  u64 d[15];
  for (int j = 0; j < 15; ++j) d[j] = k[j] ^ (j + 2 < 16 ? k[j + 2] : 0);
  u64 ctrl[8];
  for (int i = 0; i < 8; ++i) ctrl[i] = (u64{6} << 8) | u64(kLanePos[i]);
  u32 s0 = loadBe(chain), s1 = loadBe(chain + 4);
  initialPerm(s0, s1);
  u64 c0 = laneForm(std::rotr(s0, 1)), c1 = laneForm(std::rotr(s1, 1));
  u32 pl = loadBe(buf), pr = loadBe(buf + 4);
  initialPerm(pl, pr);
  u64 l = 0, r = 0;
  for (std::size_t off = 0; off < n; off += 8) {
    const u64 prevL = l, prevR = r;
    l = laneForm(std::rotr(pl, 1)) ^ c0;
    r = laneForm(std::rotr(pr, 1)) ^ c1;
    if (off + 8 < n) {
      pl = loadBe(buf + off + 8);
      pr = loadBe(buf + off + 12);
      initialPerm(pl, pr);
    }
    if (off > 0) {
      u32 ol = std::rotl(fromLaneForm(prevL), 1), or_ = std::rotl(fromLaneForm(prevR), 1);
      finalPerm(ol, or_);
      storeBe(buf + off - 8, ol);
      storeBe(buf + off - 4, or_);
    }
    // a and b are the keyed inputs of f of the last two rounds, a the
    // older: the next one is a keyed anew (d) with the newest f added.
    u64 a = r ^ k[0];
    u64 b = laneRound<Bmi>(a, l ^ k[1], ctrl);
#pragma GCC unroll 8
    for (int j = 2; j < 16; j += 2) {
      a = laneRound<Bmi>(b, a ^ d[j - 2], ctrl);
      b = laneRound<Bmi>(a, b ^ d[j - 1], ctrl);
    }
    r = laneRound<Bmi>(b, a ^ d[14], ctrl);  // no key after round 16
    l = b ^ k[15];
    c0 = r;
    c1 = l;
  }
  u32 ol = std::rotl(fromLaneForm(l), 1), or_ = std::rotl(fromLaneForm(r), 1);
  finalPerm(ol, or_);
  storeBe(buf + n - 8, ol);
  storeBe(buf + n - 4, or_);
  storeBe(chain, ol);
  storeBe(chain + 4, or_);
}

// BEXTR (BMI1) takes a lane in one step: whether the processor has it, and
// whether it may be used (qtadext_SetFieldExtract).
const bool g_hasBextr = (__builtin_cpu_init(), __builtin_cpu_supports("bmi"));
bool g_fieldExtract = true;

// Prepares the context for a new buffer: the chaining register starts from
// the initial vector in CBC mode, and both schedules from their saved copies.
void startBuffer(CipherContext* c) {
  if (c->chainMode == QTAD_MODE_CBC) std::memcpy(c->chain, c->iv, 8);
  std::memcpy(c->encSchedule, c->savedEncSchedule, sizeof c->encSchedule);
  std::memcpy(c->decSchedule, c->savedDecSchedule, sizeof c->decSchedule);
}

}  // namespace

/*
** Allocates a zeroed CipherContext, sets key-crunch mode off and CBC mode,
** copies the key (the built-in default key when key is null), computes both
** schedules with their saved copies and the encryption schedule's lane form and clears the stale flags.
** Returns 0 with the context in *out; -1 when the allocation fails or out is
** null.
*/
int qtadcre_CreateCipher(CipherContext** out, const unsigned char* key) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* c = static_cast<CipherContext*>(std::calloc(1, sizeof(CipherContext)));
  if (c == nullptr) return -1;
  c->crunchMode = QTAD_CRUNCH_OFF;
  c->chainMode = QTAD_MODE_CBC;
  std::memcpy(c->key, key != nullptr ? key : qtad_DefaultQueueKey, 8);
  buildEncSchedule(c->key, c->encSchedule);
  buildLaneSchedule(c->encSchedule, c->encLanes);
  buildDecSchedule(c->key, c->decSchedule);
  if (c->chainMode == QTAD_MODE_CBC) std::memcpy(c->chain, c->iv, 8);
  std::memcpy(c->savedEncSchedule, c->encSchedule, sizeof c->encSchedule);
  std::memcpy(c->savedDecSchedule, c->decSchedule, sizeof c->decSchedule);
  c->encStale = 0;
  c->decStale = 0;
  *out = c;
  return 0;
}

/*
** Enciphers buf in place over len rounded up to a multiple of 8. In CBC mode
** each plaintext block is XORed with the chaining register (the zero vector
** for the first block) before DES, and its ciphertext becomes the register.
** A stale encryption schedule is rebuilt from the key before the first block,
** which also restarts the chain from the initial vector. Cannot fail.
*/
void qtadenc_Encrypt(CipherContext* c, unsigned char* buf, std::size_t len) {
  const std::size_t n = (len + 7) & ~std::size_t{7};
  startBuffer(c);
  const bool cbc = c->chainMode == QTAD_MODE_CBC;
  // Only the first block can find the schedule stale: nothing sets the flag
  // while a buffer is under way. The lane form kept in the context is that
  // of the saved schedule; a rebuilt one has its own for this buffer.
  const u64* lanes = c->encLanes;
  u64 rebuiltLanes[16];
  if (n > 0 && c->encStale) {
    buildEncSchedule(c->key, c->encSchedule);
    buildLaneSchedule(c->encSchedule, rebuiltLanes);
    lanes = rebuiltLanes;
    c->encStale = 0;
    if (cbc) std::memcpy(c->chain, c->iv, 8);
  }
  const u32* ks = c->encSchedule;
  if (!cbc) {
    std::size_t off = 0;
    for (; off + 16 <= n; off += 16) {
      u32 l0 = loadBe(buf + off), r0 = loadBe(buf + off + 4);
      u32 l1 = loadBe(buf + off + 8), r1 = loadBe(buf + off + 12);
      desBlock2(l0, r0, l1, r1, ks);
      storeBe(buf + off, l0);
      storeBe(buf + off + 4, r0);
      storeBe(buf + off + 8, l1);
      storeBe(buf + off + 12, r1);
    }
    if (off < n) {
      u32 l = loadBe(buf + off), r = loadBe(buf + off + 4);
      desBlock(l, r, ks);
      storeBe(buf + off, l);
      storeBe(buf + off + 4, r);
    }
    return;
  }
  if (n == 0) return;
  if (g_fieldExtract && g_hasBextr) encipherChained<true>(lanes, c->chain, buf, n);
  else encipherChained<false>(lanes, c->chain, buf, n);
}

/*
** Deciphers len bytes of buf in place. In CBC mode each deciphered block is
** XORed with the chaining register, and the ciphertext block it came from
** becomes the register. A stale decryption schedule is rebuilt as in
** qtadenc_Encrypt. Returns 0, or -1 with the buffer unchanged when len is not
** a multiple of 8.
*/
int qtaddec_Decrypt(CipherContext* c, unsigned char* buf, std::size_t len) {
  if (len % 8 != 0) return -1;
  startBuffer(c);
  const bool cbc = c->chainMode == QTAD_MODE_CBC;
  if (len > 0 && c->decStale) {
    buildDecSchedule(c->key, c->decSchedule);
    c->decStale = 0;
    if (cbc) std::memcpy(c->chain, c->iv, 8);
  }
  const u32* ks = c->decSchedule;
  // Deciphering does not wait on the chain, so blocks go two at a time.
  u32 c0 = loadBe(c->chain);
  u32 c1 = loadBe(c->chain + 4);
  std::size_t off = 0;
  for (; off + 16 <= len; off += 16) {
    const u32 k0 = loadBe(buf + off), k1 = loadBe(buf + off + 4);
    const u32 k2 = loadBe(buf + off + 8), k3 = loadBe(buf + off + 12);
    u32 l0 = k0, r0 = k1, l1 = k2, r1 = k3;
    desBlock2(l0, r0, l1, r1, ks);
    if (cbc) {
      l0 ^= c0;
      r0 ^= c1;
      l1 ^= k0;
      r1 ^= k1;
      c0 = k2;
      c1 = k3;
    }
    storeBe(buf + off, l0);
    storeBe(buf + off + 4, r0);
    storeBe(buf + off + 8, l1);
    storeBe(buf + off + 12, r1);
  }
  if (off < len) {
    const u32 k0 = loadBe(buf + off), k1 = loadBe(buf + off + 4);
    u32 l = k0, r = k1;
    desBlock(l, r, ks);
    if (cbc) {
      l ^= c0;
      r ^= c1;
      c0 = k0;
      c1 = k1;
    }
    storeBe(buf + off, l);
    storeBe(buf + off + 4, r);
  }
  if (cbc) {
    storeBe(c->chain, c0);
    storeBe(c->chain + 4, c1);
  }
  return 0;
}

/*
** Lets CBC enciphering use BEXTR where the processor has it (allow nonzero)
** or keeps it to shifts and masks (zero). Cannot fail.
*/
void qtadext_SetFieldExtract(int allow) { g_fieldExtract = allow != 0; }

/*
** Overwrites the whole context, key and schedules included, with zeros in a
** way the compiler may not drop, then frees it. Null is ignored.
*/
void qtadfre_FreeCipher(CipherContext* c) {
  if (c == nullptr) return;
  explicit_bzero(c, sizeof *c);
  std::free(c);
}
