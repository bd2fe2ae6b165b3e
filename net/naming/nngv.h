/*
** Typed values and names of the naming model.
**
** Every attribute value is a NamingDataValue whose syntax says how its
** payload reads; every name (object names, type names, the default domain)
** is a CountedName. Constructors check their input and return 1 when the
** value was stored, 0 when the input was refused; the calling layer decides
** which error a refusal is.
*/
#ifndef ZULMAR_NAMING_NNGV_H
#define ZULMAR_NAMING_NNGV_H

#include <cstddef>
#include <cstdint>
#include <string>

/* Syntaxes of a value. */
enum : uint8_t {
  NNGV_NULL = 0,
  NNGV_TEXT = 1,
  NNGV_OCTET = 2,
  NNGV_UNUSED1 = 3,
  NNGV_ADDR = 4,
  NNGV_META = 5,
  NNGV_NVSTR = 6,
  NNGV_DOMAIN = 7,
  NNGV_CTEXT = 8
};

/* Sizes of a value record: a constructed record has room for at least
** NNGV_MINPAYLOAD bytes of payload after its header. */
enum : uint32_t { NNGV_HDRSIZE = 12, NNGV_MINPAYLOAD = 520 };

/* One typed value. size is the record's size in bytes, header included. */
struct NamingDataValue {
  uint8_t syntax = NNGV_NULL;
  uint32_t size = 0;
  std::string text;      /* TEXT, NVSTR, DOMAIN, CTEXT and ADDR text; OCTET bytes */
  uint32_t srtt = 0;     /* ADDR: round-trip time, hundredths of a second */
  uint32_t cost = 0;     /* ADDR: cost metric */
  uint8_t metasyntax = 0; /* META: the syntax code held */
  uint16_t metaflags = 0; /* META: the flags held */
};

/* A counted name; an empty one stands for the root. cap follows the
** buffer rule of the stored form: 260 bytes first, length + 5 when longer. */
struct CountedName {
  uint32_t len = 0;
  std::string text;
  uint32_t cap = 0;
};

/* Type codes of the naming model; NNGV_TC_NAMED carries a type name. */
enum : uint8_t { NNGV_TC_ANY = 0, NNGV_TC_A = 1, NNGV_TC_NAMED = 7 };

int nngvnul_make_null(NamingDataValue* v);
int nngvadr_make_address(const char* text, size_t len, NamingDataValue* v);
int nngvmet_make_meta(unsigned syntax, uint16_t flags, NamingDataValue* v);
int nngvoct_make_octet(const void* bytes, size_t count, NamingDataValue* v);
int nngvtxt_make_text(uint8_t syntax, const char* text, size_t len, NamingDataValue* v);
int nngvdom_make_domain(const char* text, size_t len, NamingDataValue* v);
uint32_t nngvcpy_copy(const NamingDataValue& src, NamingDataValue* dst);

int nngvsdn_set_domain_name(const char* text, size_t len, CountedName* name);
int nngvcdn_check_domain_name(const char* text, size_t len);

const char* nngvstx_syntax_text(unsigned syntax);
std::string nngvcnt_counted_text(const CountedName* name);
int nngvdmp_dump(const NamingDataValue& v, std::string* out);

uint8_t nngvtc_type_code(const char* name, size_t len);
std::string nngvtn_type_name(uint8_t code, const char* carried);
int nngvtm_type_meta(uint8_t code, const char* carried, uint8_t* syntax, uint16_t* flags);

#endif
