/*
** Languages from the environment and conversions between character sets.
*/
#include "glossa32.h"
#include "glossa32_chars.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct LanguageName {
  const char *code;       /* POSIX (ISO 639) language code, the language's name */
  const char *territory;  /* its usual territory (ISO 3166 code) */
  const char *abbrev;     /* catalogue abbreviation */
};

/* The languages the runtime knows; the first is the default. */
const LanguageName kLanguages[] = {
    {"en", "US", "us"}, {"de", "DE", "de"}, {"fr", "FR", "fr"},
    {"es", "ES", "es"}, {"it", "IT", "it"}, {"nl", "NL", "nl"},
    {"pt", "PT", "pt"}, {"sv", "SE", "sv"}, {"ja", "JP", "ja"},
};

void copy_field(char *dst, size_t cap, const std::string &src) {
  std::snprintf(dst, cap, "%s", src.c_str());
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

/* The runtime's name of a character-set name; US7ASCII for one it does not know. */
const char *charset_name(const std::string &name) {
  const char *known = lxcsname(name.c_str());
  return known ? known : "US7ASCII";
}

/* The name iconv knows a set by: the runtime's own, but ASCII for US7ASCII
** and for every name the runtime does not know. */
const char *iconv_name(const char *cs) {
  const char *known = lxcsname(cs ? cs : "");
  return known && std::strcmp(known, "US7ASCII") != 0 ? known : "ASCII";
}

void set_default(LxLanguage *out) {
  std::memset(out, 0, sizeof *out);
  copy_field(out->name, sizeof out->name, kLanguages[0].code);
  copy_field(out->territory, sizeof out->territory, kLanguages[0].territory);
  copy_field(out->charset, sizeof out->charset, "US7ASCII");
  copy_field(out->abbrev, sizeof out->abbrev, kLanguages[0].abbrev);
}

}  // namespace

int lxlfromname(const char *text, LxLanguage *out) {
  set_default(out);
  if (!text || !*text) return 1;
  std::string s(text);
  if (s == "C" || s == "POSIX") return 0;

  std::string rest = s;
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    std::string charset = s.substr(dot + 1);
    size_t at = charset.find('@');
    if (at != std::string::npos) charset.resize(at);
    copy_field(out->charset, sizeof out->charset, charset_name(charset));
    rest = s.substr(0, dot);
  }
  size_t at = rest.find('@');
  if (at != std::string::npos) rest.resize(at);
  std::string lang = rest, territory;
  size_t us = rest.find('_');
  if (us != std::string::npos) {
    lang = rest.substr(0, us);
    territory = rest.substr(us + 1);
  }

  const LanguageName *found = nullptr;
  for (const auto &l : kLanguages)
    if (lower(lang) == l.code) found = &l;
  if (!found) return 1;
  copy_field(out->name, sizeof out->name, found->code);
  copy_field(out->territory, sizeof out->territory,
             territory.empty() ? found->territory : upper(territory));
  copy_field(out->abbrev, sizeof out->abbrev, found->abbrev);
  return 0;
}

int lxlfromenv(LxLanguage *out) {
  const char *vars[] = {"ZULMAR_LANG", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char *v : vars) {
    const char *val = std::getenv(v);
    if (val && *val) {
      if (lxlfromname(val, out) != 0) {
        /* Unknown language: keep the default language, the character set stays. */
        char cs[32];
        copy_field(cs, sizeof cs, out->charset);
        set_default(out);
        copy_field(out->charset, sizeof out->charset, cs);
      }
      return 0;
    }
  }
  set_default(out);
  return 0;
}

void lxldesc(const LxLanguage *lang, char *buf, size_t cap) {
  if (cap == 0) return;
  std::snprintf(buf, cap, "%s_%s.%s", lang->name, lang->territory, lang->charset);
}

namespace {

/* Decodes len bytes of text in set from_cs into Unicode code points, at most
** max of them into cps. Returns the number decoded, or -1 when the bytes are
** not whole characters of the set. */
long decode_code_points(const char *from_cs, const char *text, size_t len, uint32_t *cps,
                        size_t max) {
  iconv_t cd = iconv_open("UTF-32LE", iconv_name(from_cs));
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  long count = 0;
  char *in = const_cast<char *>(text);
  size_t inleft = len;
  unsigned char buf[256];
  while (inleft > 0) {
    char *o = reinterpret_cast<char *>(buf);
    size_t oleft = sizeof buf;
    size_t r = iconv(cd, &in, &inleft, &o, &oleft);
    size_t got = (sizeof buf - oleft) / 4;
    for (size_t i = 0; i < got; i++, count++) {
      if (static_cast<size_t>(count) < max)
        cps[count] = static_cast<uint32_t>(buf[4 * i]) |
                     static_cast<uint32_t>(buf[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(buf[4 * i + 2]) << 16 |
                     static_cast<uint32_t>(buf[4 * i + 3]) << 24;
    }
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      count = -1;
      break;
    }
  }
  iconv_close(cd);
  return count;
}

/* Records the first failure of a conversion of text at in: what it is, where,
** and, for a character the target lacks, its code point. */
void note_fault(LxConvFault *fault, int err, const char *from_cs, const char *text, const char *in,
                size_t inleft) {
  if (!fault || fault->kind != LXCF_NONE) return;
  fault->offset = static_cast<size_t>(in - text);
  long index = decode_code_points(from_cs, text, fault->offset, nullptr, 0);
  fault->index = index < 0 ? fault->offset : static_cast<size_t>(index);
  fault->byte = inleft > 0 ? static_cast<unsigned char>(*in) : 0;
  if (err == E2BIG) {
    fault->kind = LXCF_NOROOM;
  } else if (err == EINVAL) {
    fault->kind = LXCF_CUTOFF;
  } else {
    /* iconv says EILSEQ both for bytes that are no character of the source
    ** and for a character the target lacks: the shortest whole character
    ** at in tells which. */
    const LxCharset *cs = lxcsfind(from_cs);
    size_t most =
        static_cast<size_t>(cs->max_width) < inleft ? static_cast<size_t>(cs->max_width) : inleft;
    for (size_t n = 1; n <= most; n++) {
      uint32_t cp = 0;
      if (decode_code_points(from_cs, in, n, &cp, 1) == 1) {
        fault->kind = LXCF_NOFORM;
        fault->code_point = static_cast<long>(cp);
        return;
      }
    }
    fault->kind = LXCF_BADTEXT;
  }
}

}  // namespace

int lxcsconv(const char *to_cs, const char *from_cs, const char *text, size_t len,
             char *out, size_t cap, size_t *outlen) {
  return lxcsconvx(to_cs, from_cs, text, len, out, cap, outlen, nullptr);
}

int lxcsconvx(const char *to_cs, const char *from_cs, const char *text, size_t len, char *out,
              size_t cap, size_t *outlen, LxConvFault *fault) {
  *outlen = 0;
  if (fault) {
    std::memset(fault, 0, sizeof *fault);
    fault->code_point = -1;
  }
  if (cap == 0) {
    note_fault(fault, E2BIG, from_cs, text, text, len);
    return 3;
  }
  out[0] = '\0';
  iconv_t cd = iconv_open(iconv_name(to_cs), iconv_name(from_cs));
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (fault) fault->kind = LXCF_NOPAIR;
    return 3;
  }
  const bool from_utf8 = std::strcmp(iconv_name(from_cs), "UTF-8") == 0;
  char *in = const_cast<char *>(text);
  size_t inleft = len;
  char *o = out;
  size_t oleft = cap - 1;
  int rc = 0;
  while (inleft > 0) {
    if (iconv(cd, &in, &inleft, &o, &oleft) == static_cast<size_t>(-1)) {
      int err = errno;
      note_fault(fault, err, from_cs, text, in, inleft);
      if (err == EILSEQ && oleft > 0) {
        /* Replace what has no equivalent and go on. */
        *o++ = '?';
        oleft--;
        in++;
        inleft--;
        /* One replacement per character: skip a UTF-8 sequence's tail. */
        while (from_utf8 && inleft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
          in++;
          inleft--;
        }
        rc = 3;
        continue;
      }
      rc = 3;
      break;
    }
  }
  iconv_close(cd);
  *o = '\0';
  *outlen = static_cast<size_t>(o - out);
  return rc;
}
