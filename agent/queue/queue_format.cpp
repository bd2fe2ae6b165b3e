// Block-size rule and bitmap scanning of the queue file.
#include "queue_format.h"

namespace qfmt {

std::uint32_t blockSizeFor(std::uint32_t max_data) {
  // The sum is taken in 16 bits, as the files have always been sized.
  std::uint16_t need = static_cast<std::uint16_t>(max_data + 68u);
  for (std::uint32_t b = 256; b <= 2048; b *= 2)
    if (b >= need) return b;
  return 4096;
}

bool validBlockSize(std::uint32_t b) {
  return b == 256 || b == 512 || b == 1024 || b == 2048 || b == 4096;
}

std::uint32_t firstClearBit(const unsigned char *map, std::uint32_t from, std::uint32_t limit) {
  std::uint32_t n = from;
  // Bit by bit up to a byte boundary, then whole bytes that are full.
  while (n < limit && (n & 7) != 0) {
    if (!testBit(map, n)) return n;
    n++;
  }
  while (n + 8 <= limit && map[n >> 3] == 0xFF) n += 8;
  for (; n < limit; n++)
    if (!testBit(map, n)) return n;
  return limit;
}

}  // namespace qfmt

const char *qtaqrtx_ResultText(QueueResult r) {
  switch (static_cast<int>(r)) { QUEUE_RESULT_TABLE(ZUL_RESULT_TEXT_CASE_C) }
  return "unknown queue result";
}

QueueResult qtaqres_Result(int number) {
  switch (number) {
#define QUEUE_RESULT_OF(name, constant, number, text) \
  case number:                                        \
    return QueueResult::name;
    QUEUE_RESULT_TABLE(QUEUE_RESULT_OF)
#undef QUEUE_RESULT_OF
  }
  return QueueResult::System;
}
