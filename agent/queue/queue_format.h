// Byte layout of the queue file: little-endian field access, the header,
// bitmap and entry block offsets, and the block-size rule.
//
// The file is an array of blocks of one size B fixed at creation; block 0 is
// the header, the others are entry blocks (type 1), bitmap blocks (type 2) or
// unused. A link is 12 bytes {block, sequence id, 0}.
#ifndef AGENT_QUEUE_QUEUE_FORMAT_H
#define AGENT_QUEUE_QUEUE_FORMAT_H

#include <cstdint>

#include "queue.h"

namespace qfmt {

inline constexpr std::uint8_t kMagic = 29;
inline constexpr std::uint16_t kVersion = 7;
inline constexpr std::uint32_t kMaxPath = 128;

// QueueFileHeader offsets.
enum : std::uint32_t {
  H_MAGIC = 0,
  H_VERSION = 2,
  H_MAXDATA = 4,
  H_MAXENTRIES = 8,
  H_PLAIN = 12,
  H_FLAGS = 16,
  H_BLOCKSIZE = 20,
  H_COUNT = 24,
  H_HEAD = 28,
  H_TAIL = 40,
  H_FIRSTBITMAP = 52,
  H_COUNTER = 56,
  H_BLOCKS = 60,
  H_CHECK = 64,
  H_BITMAPBYTES = 76,
  H_BITMAP = 78,
  MEM_HEADER_SIZE = 80,
};
inline constexpr std::uint32_t kFlagBitmapBlocks = 1;  // header flag bit 0

// BitmapBlock offsets.
enum : std::uint32_t { BM_TYPE = 0, BM_NEXT = 4, BM_BYTES = 8, BM_BITMAP = 10 };
inline constexpr std::uint8_t kTypeEntry = 1;
inline constexpr std::uint8_t kTypeBitmap = 2;

// QueueEntryBlock offsets.
enum : std::uint32_t {
  E_TYPE = 0,
  E_SELF = 4,
  E_NEXT = 16,
  E_PREV = 28,
  E_TAG = 40,
  E_KIND = 44,
  E_LEN = 48,
  E_SIDELEN = 52,
  E_STORED = 56,
  E_DATA = 64,
  E_CLEARED = 68,  // bytes cleared when an entry is created
};

inline std::uint32_t get16(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t get32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t get64(const unsigned char *p) {
  return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}
inline void put16(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void put64(unsigned char *p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// A link as stored: block, sequence id, memory word.
inline QueueLink getLink(const unsigned char *p) { return {get32(p), get32(p + 4), get32(p + 8)}; }
inline void putLink(unsigned char *p, const QueueLink &l) {
  put32(p, l.block);
  put32(p + 4, l.seq);
  put32(p + 8, l.mem);
}

inline bool isNull(const QueueLink &l) { return l.block == 0 && l.seq == 0 && l.mem == 0; }

inline std::uint32_t round8(std::uint32_t n) { return (n + 7u) & ~7u; }

// The block size for a maximum data size: the least of 256, 512, 1024 and 2048
// not below max_data + 68 (summed in 16 bits), else 4096.
std::uint32_t blockSizeFor(std::uint32_t max_data);

// Whether b is one of the block sizes a file may have.
bool validBlockSize(std::uint32_t b);

// Number of blocks the header bitmap covers, and one bitmap block.
inline std::uint32_t headerCover(std::uint32_t b) { return 8u * (b - 78u); }
inline std::uint32_t bitmapCover(std::uint32_t b) { return 8u * (b - 11u); }

inline bool testBit(const unsigned char *map, std::uint32_t n) { return (map[n >> 3] >> (n & 7)) & 1u; }
inline void setBit(unsigned char *map, std::uint32_t n) {
  map[n >> 3] = static_cast<unsigned char>(map[n >> 3] | (1u << (n & 7)));
}
inline void clearBit(unsigned char *map, std::uint32_t n) {
  map[n >> 3] = static_cast<unsigned char>(map[n >> 3] & ~(1u << (n & 7)));
}

// The first clear bit of map at or after from, below limit; limit when none.
std::uint32_t firstClearBit(const unsigned char *map, std::uint32_t from, std::uint32_t limit);

}  // namespace qfmt

#endif
