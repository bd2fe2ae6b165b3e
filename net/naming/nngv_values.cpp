/*
** Typed naming values, counted names, domain-name rules and type codes.
*/
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "nlnv.h"
#include "nngv.h"

namespace {

/* One row of the type-code table: code, name, and the type's metadata. */
struct TypeRow {
  uint8_t code;
  const char* name;
  uint8_t syntax;
  uint16_t flags;
};

const TypeRow kTypes[] = {
    {0, "[any]", 0, 0},          {1, "a.smd", 4, 0},          {2, "cname.smd", 7, 1},
    {3, "meta.smd", 5, 3},       {4, "ns.smd", 7, 2},         {5, "unused1.smd", 3, 1},
    {6, "related.smd", 7, 2},    {0, "", 0, 0},               {7, "v1addr.npd.zmd", 4, 1},
    {7, "dl.rdbms.zmd", 6, 1},   {7, "dlcr.rdbms.zmd", 6, 0}, {7, "id.smd", 8, 1},
    {7, "tos.npd.zmd", 8, 0},    {7, "host.nm.zmd", 1, 0},
};

size_t own_length(const char* text, size_t len) { return len ? len : (text ? strlen(text) : 0); }

/* Record size of a payload: at least the minimum a constructor makes. */
uint32_t record_size(size_t payload) {
  size_t want = NNGV_HDRSIZE + payload;
  size_t min = NNGV_HDRSIZE + NNGV_MINPAYLOAD;
  return uint32_t(want > min ? want : min);
}

void store_text(uint8_t syntax, const char* text, size_t len, NamingDataValue* v) {
  *v = NamingDataValue{};
  v->syntax = syntax;
  v->text.assign(text ? text : "", len);
  v->size = record_size(4 + len + 1);
}

bool parses_as_binding(const char* text, size_t len) {
  nlnv* nv = nullptr;
  if (len == 0 || nlnvcrb(text, len, &nv) != 0) return false;
  nlnvdeb(nv);
  return true;
}

/* A "." at i is escaped when the character before is a "\" that is not
** itself preceded by a "\". */
bool escaped_dot(const char* s, size_t i) {
  return i >= 1 && s[i - 1] == '\\' && !(i >= 2 && s[i - 2] == '\\');
}

bool label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' ||
         c == '-' || c == '.' || c == '\\' || c == '_';
}

}  // namespace

/* Make v a value of syntax NULL. Returns 1. */
int nngvnul_make_null(NamingDataValue* v) {
  *v = NamingDataValue{};
  v->size = record_size(0);
  return 1;
}

/*
** Make v an ADDR value from an address text (len 0: its own length), with
** round-trip time and cost 0. Returns 1, or 0 when the text begins with "("
** and is no name-value binding.
*/
int nngvadr_make_address(const char* text, size_t len, NamingDataValue* v) {
  len = own_length(text, len);
  if (len && text[0] == '(' && !parses_as_binding(text, len)) return 0;
  *v = NamingDataValue{};
  v->syntax = NNGV_ADDR;
  v->text.assign(text ? text : "", len);
  v->size = record_size(12 + len + 1);
  return 1;
}

/* Make v a META value holding a syntax code and flags. Returns 1, or 0 when
** the code is not 1 to 8. */
int nngvmet_make_meta(unsigned syntax, uint16_t flags, NamingDataValue* v) {
  if (syntax < 1 || syntax > 8) return 0;
  *v = NamingDataValue{};
  v->syntax = NNGV_META;
  v->metasyntax = uint8_t(syntax);
  v->metaflags = flags;
  v->size = record_size(3);
  return 1;
}

/* Make v an OCTET value of count bytes. Returns 1. */
int nngvoct_make_octet(const void* bytes, size_t count, NamingDataValue* v) {
  *v = NamingDataValue{};
  v->syntax = NNGV_OCTET;
  if (count) v->text.assign(static_cast<const char*>(bytes), count);
  v->size = record_size(4 + count);
  return 1;
}

/*
** Make v a text value of syntax TEXT, NVSTR or CTEXT (len 0: the text's own
** length). Returns 1, or 0 for another syntax or an NVSTR text that is no
** name-value binding.
*/
int nngvtxt_make_text(uint8_t syntax, const char* text, size_t len, NamingDataValue* v) {
  if (syntax != NNGV_TEXT && syntax != NNGV_NVSTR && syntax != NNGV_CTEXT) return 0;
  len = own_length(text, len);
  if (syntax == NNGV_NVSTR && !parses_as_binding(text, len)) return 0;
  store_text(syntax, text, len, v);
  return 1;
}

/* Make v a DOMAIN value. Returns 1, or 0 when the text is no valid domain name. */
int nngvdom_make_domain(const char* text, size_t len, NamingDataValue* v) {
  len = own_length(text, len);
  if (!nngvcdn_check_domain_name(text, len)) return 0;
  store_text(NNGV_DOMAIN, text, len, v);
  return 1;
}

/* Copy src into dst, which takes src's syntax and size. Returns the size copied. */
uint32_t nngvcpy_copy(const NamingDataValue& src, NamingDataValue* dst) {
  *dst = src;
  return src.size;
}

/*
** Store a domain name (len 0: the text's own length) in name; with no text
** only the length is set. Returns 1, or 0 (name untouched) when the text is
** no valid domain name.
*/
int nngvsdn_set_domain_name(const char* text, size_t len, CountedName* name) {
  if (text) {
    len = own_length(text, len);
    if (!nngvcdn_check_domain_name(text, len)) return 0;
  }
  if (name->cap == 0) name->cap = 260;
  if (len + 5 > name->cap) name->cap = uint32_t(len + 5);
  name->len = uint32_t(len);
  if (text) name->text.assign(text, len);
  return 1;
}

/*
** Whether len bytes of text form a valid domain name: empty, or labels cut
** by unescaped dots, none empty, with no leading dot and no unescaped final
** dot, each made of letters, digits and "$-.\_"; the first label may be "*".
** Returns 1 valid, 0 invalid.
*/
int nngvcdn_check_domain_name(const char* text, size_t len) {
  if (len == 0) return 1;
  if (!text || text[0] == '.') return 0;
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i <= len; i++) {
    bool cut = i == len || (text[i] == '.' && !escaped_dot(text, i));
    if (!cut) continue;
    if (i == start) return 0; /* empty label, or an unescaped final dot */
    bool star = first && i - start == 1 && text[start] == '*';
    if (!star)
      for (size_t k = start; k < i; k++)
        if (!label_char(text[k])) return 0;
    first = false;
    start = i + 1;
    if (i + 1 == len) return 0; /* unescaped dot at the end */
  }
  return 1;
}

/* The trace text of a syntax. */
const char* nngvstx_syntax_text(unsigned syntax) {
  static const char* const names[] = {"NULL", "TEXT", "OCTET", "UNUSED1", "ADDR",
                                      "META", "NVSTR", "DOMAIN", "CTEXT"};
  return syntax <= 8 ? names[syntax] : "[unknown]";
}

/* The text of a counted name, "[root]" for an absent or empty one. */
std::string nngvcnt_counted_text(const CountedName* name) {
  if (!name || name->len == 0) return "[root]";
  return name->text;
}

/*
** Append the trace text of a value to out. Returns 0, or NNC 1134 (an
** internal error) for syntax 3 or above 8.
*/
int nngvdmp_dump(const NamingDataValue& v, std::string* out) {
  char buf[128];
  if (v.syntax == NNGV_UNUSED1 || v.syntax > 8) return 1134;
  *out += "\tSyntax is ";
  *out += nngvstx_syntax_text(v.syntax);
  *out += ": ";
  switch (v.syntax) {
    case NNGV_NULL:
      *out += "[null data]\n";
      break;
    case NNGV_OCTET:
      *out += "0x";
      for (unsigned char c : v.text) {
        snprintf(buf, sizeof buf, "%02x", c);
        *out += buf;
      }
      *out += "\n";
      break;
    case NNGV_ADDR:
      if (v.srtt) {
        snprintf(buf, sizeof buf, "\n\t...SRTT is %lu.%02lu seconds", (unsigned long)(v.srtt / 100),
                 (unsigned long)(v.srtt % 100));
        *out += buf;
      }
      if (v.cost) {
        snprintf(buf, sizeof buf, "\n\t...cost metric is %lu", (unsigned long)v.cost);
        *out += buf;
      }
      *out += "\n\t..." + v.text + "\n";
      break;
    case NNGV_META:
      snprintf(buf, sizeof buf, "type code is %s (%u), flags are 0x%02x\n",
               nngvstx_syntax_text(v.metasyntax), unsigned(v.metasyntax), unsigned(v.metaflags));
      *out += buf;
      break;
    case NNGV_DOMAIN:
      *out += (v.text.empty() ? std::string("[root]") : v.text) + "\n";
      break;
    default:
      *out += "\"" + v.text + "\"\n";
      break;
  }
  return 0;
}

/*
** The type code of a type name: a name of a row after the first (compared
** without regard to case) gives that row's code, any other name 7 (a type
** known by its name). The empty name gives 0.
*/
uint8_t nngvtc_type_code(const char* name, size_t len) {
  len = own_length(name, len);
  for (size_t i = 1; i < sizeof kTypes / sizeof kTypes[0]; i++)
    if (strlen(kTypes[i].name) == len && strncasecmp(kTypes[i].name, name, len) == 0)
      return kTypes[i].code;
  return NNGV_TC_NAMED;
}

/* The name of a type code: the carried name for 7 ("[root]" when empty),
** the row's name for 0 to 6, "[unknown]" otherwise. */
std::string nngvtn_type_name(uint8_t code, const char* carried) {
  if (code == NNGV_TC_NAMED) return carried && *carried ? carried : "[root]";
  if (code <= 6)
    for (const TypeRow& r : kTypes)
      if (r.code == code) return r.name;
  return "[unknown]";
}

/* The metadata (syntax and flags) of a type. Returns 1, or 0 when the type
** has no row. */
int nngvtm_type_meta(uint8_t code, const char* carried, uint8_t* syntax, uint16_t* flags) {
  for (const TypeRow& r : kTypes) {
    bool match = code == NNGV_TC_NAMED ? (r.code == 7 && carried && strcasecmp(r.name, carried) == 0)
                                       : (r.code == code && *r.name);
    if (match || (code == 0 && r.code == 0)) {
      *syntax = r.syntax;
      *flags = r.flags;
      return 1;
    }
  }
  return 0;
}
