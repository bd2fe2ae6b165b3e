/*
** zulrt_abi.h - the records a precompiled program hands to the run-time
** library, as the library reads them.
**
** The generated file declares its own statement descriptor (struct sqlexd)
** whose trailing arrays are sized for the unit's largest statement; the
** library reaches those arrays only through the pointer fields (sqphsv,
** sqphsl, sqpind, sqparm, sqparc) that every block with binds sets, so the
** leading fields below are the whole contract.
**
** The compilation-unit data array (cud) starts with the version (8) and the
** unit's flag word; each statement entry at sqlexd.offset holds, in order:
** offset low and high, 0, statement number (to 65,535, so above 32,767 as
** the negative short of the same bits), text length low and high, code
** word, line low and high, host count, input count, 0, AT database number,
** AT name length (128 for AT :host, the bind then comes last) and the name's
** characters, then per bind mode, external type, precision and scale.
** A unit whose entries would start past offset 65,535 has more arrays
** (sqlcud1, ...), each with the same head and its own offsets from 2; a
** block names its entry by both (sqlexd.cud and sqlexd.offset).
*/
#ifndef ZULRT_ABI_H
#define ZULRT_ABI_H

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

struct sqlexd {
  unsigned long sqlvsn;
  unsigned long arrsiz;
  unsigned long iters;
  unsigned short offset;
  unsigned short selerr;
  unsigned short sqlety;
  unsigned short unused;
  const short *cud;
  unsigned char *sqlest;
  const char *stmt;
  unsigned char **sqphsv;
  unsigned long *sqphsl;
  short **sqpind;
  unsigned long *sqparm;
  unsigned int **sqparc;
};

struct sqlcxp {
  unsigned short fillen;
  char filnam[1];
};

}  // extern "C"

/* The cud version this library reads. */
constexpr short kZulrtCudVersion = 8;

/* Flag word bit of the unit: NOT FOUND is 1403 (else 100). */
constexpr short kZulrtFlagVendorMode = 0x0002;

/* Code-word bits of a statement entry. */
constexpr int kZulrtCodeAtHost = 0x400;

/* External-type bit of a bind: a national-character host variable (named
** in nls_char). Both databases hold national text in the database's own
** character set, as any other text, so the value goes as its type without
** the bit. */
constexpr int kZulrtBindNational = 0x400;

/* One bind as the cud entry describes it. */
struct ZulrtBindInfo {
  int mode = 0;   /* 1 input, 2 output, 3 both */
  int type = 0;   /* external datatype code */
  int precision = 0;
  int scale = 0;
};

/* A statement entry of the cud array, decoded. */
struct ZulrtStatementInfo {
  int offset = 0;
  int number = 0;
  int text_length = 0;
  int code = 0;        /* the low byte of the code word */
  int code_word = 0;
  long line = 0;
  int host_count = 0;  /* binds in the entry, the AT :host bind included */
  int at_number = 1;
  bool at_host = false;
  std::string at_name;
  std::vector<ZulrtBindInfo> binds;
};

#endif
