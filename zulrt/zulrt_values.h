/*
** zulrt_values.h - host values of precompiled programs as the database
** layer takes and gives them.
**
** External datatypes handled (the codes of the binds): 1 VARCHAR2 (input up
** to the first NUL, output blank-padded), 3 INTEGER and 68 UNSIGNED (1, 2, 4
** or 8 bytes), 4 FLOAT (4 or 8 bytes), 5 STRING (NUL-terminated), 8 LONG,
** 9 VARCHAR (2-byte length, then the characters), 15 VARRAW, 23 RAW,
** 24 LONG RAW, 94 LONG VARCHAR and 95 LONG VARRAW (4-byte length), 96 CHARF
** (blank-padded, no terminator) and 97 CHARZ (blank-padded, NUL-terminated).
** Any other code is refused with ZULRT_VALUE_BAD_TYPE.
**
** A length of 0 marks a host variable reached through a pointer (char *,
** VARCHAR *), whose size only the running program knows: a string's is
** its text up to the NUL (as output, the room of its current contents and
** the NUL: the program fills the buffer first), a VARCHAR's its length
** field (as output, the room the length field gives).
*/
#ifndef ZULRT_VALUES_H
#define ZULRT_VALUES_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum ZulrtValueResult : int {
  ZULRT_VALUE_OK = 0,
  ZULRT_VALUE_BAD_TYPE = 1,    /* an external datatype this library does not take */
  ZULRT_VALUE_BAD_LENGTH = 2,  /* a length the datatype cannot have */
};

/* One input value, ready for the database layer's bind. */
struct ZulrtInput {
  const void* buf = nullptr;
  int len = 0;
  int ftype = 0;
  const int16_t* ind = nullptr;
  int width = 0;       /* of a number: the bytes its values need, signed (an unsigned int's 8) */
};

/* zulrt_InputValue: the value of element `row` of a host variable of
** external type `type` and element length `len` (elements `len` bytes
** apart, indicators one short apart). in points into the program's memory. */
ZulrtValueResult zulrt_InputValue(int type, const unsigned char* host, unsigned long len, const short* ind,
                                  size_t row, ZulrtInput* in);

/* One output column of a fetch of up to `rows` rows into a host variable. */
struct ZulrtOutput {
  int type = 0;
  unsigned char* host = nullptr;
  unsigned long len = 0;
  short* ind = nullptr;
  int ftype = 0;              /* what the database layer writes */
  void* buf = nullptr;        /* where it writes row 0 */
  int bufl = 0;               /* bytes per row there */
  std::vector<unsigned char> scratch;
  std::vector<uint16_t> rlen;
  std::vector<uint16_t> rcode;
};

/* zulrt_OutputPlan: where the database layer writes the column for `rows`
** rows: straight into the host variable when the layouts agree, else into
** scratch space that zulrt_OutputFinish converts. */
ZulrtValueResult zulrt_OutputPlan(int type, unsigned char* host, unsigned long len, short* ind, size_t rows,
                                  ZulrtOutput* out);

/* zulrt_OutputFinish: completes row `row` after the fetch (padding,
** lengths, conversions). Rows with a NULL are left as the layer left them. */
void zulrt_OutputFinish(ZulrtOutput* out, size_t row);

#endif
