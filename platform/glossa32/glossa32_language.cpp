/*
** Languages from the environment and conversions between character sets.
*/
#include "glossa32.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct LanguageName {
  const char *iso;        /* POSIX language code */
  const char *name;       /* language name */
  const char *territory;  /* its usual territory */
  const char *abbrev;     /* catalogue abbreviation */
};

/* The languages the runtime knows; the first is the default. */
const LanguageName kLanguages[] = {
    {"en", "AMERICAN", "AMERICA", "us"}, {"en", "ENGLISH", "UNITED KINGDOM", "gb"},
    {"de", "GERMAN", "GERMANY", "d"},    {"fr", "FRENCH", "FRANCE", "f"},
    {"es", "SPANISH", "SPAIN", "e"},     {"it", "ITALIAN", "ITALY", "i"},
    {"nl", "DUTCH", "THE NETHERLANDS", "nl"}, {"pt", "PORTUGUESE", "PORTUGAL", "pt"},
    {"sv", "SWEDISH", "SWEDEN", "s"},    {"ja", "JAPANESE", "JAPAN", "ja"},
};

struct CharsetName {
  const char *name;   /* the runtime's name */
  const char *iconv;  /* the iconv name */
};

const CharsetName kCharsets[] = {
    {"US7ASCII", "ASCII"},         {"UTF8", "UTF-8"},
    {"AL32UTF8", "UTF-8"},         {"WE8ISO8859P1", "ISO-8859-1"},
    {"WE8ISO8859P15", "ISO-8859-15"}, {"EE8ISO8859P2", "ISO-8859-2"},
    {"WE8MSWIN1252", "CP1252"},    {"JA16EUC", "EUC-JP"},
    {"JA16SJIS", "SHIFT_JIS"},
};

void copy_field(char *dst, size_t cap, const std::string &src) {
  std::snprintf(dst, cap, "%s", src.c_str());
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

/* Maps a POSIX codeset ("UTF-8", "ISO-8859-1") to the runtime's name. */
std::string charset_from_posix(const std::string &codeset) {
  std::string u = upper(codeset);
  std::string bare;
  for (char c : u)
    if (c != '-' && c != '_') bare.push_back(c);
  if (bare == "UTF8") return "UTF8";
  if (bare == "ISO88591") return "WE8ISO8859P1";
  if (bare == "ISO885915") return "WE8ISO8859P15";
  if (bare == "ISO88592") return "EE8ISO8859P2";
  if (bare == "CP1252") return "WE8MSWIN1252";
  if (bare == "EUCJP") return "JA16EUC";
  for (const auto &cs : kCharsets)
    if (u == cs.name) return cs.name;
  return "US7ASCII";
}

const char *iconv_name(const char *cs) {
  std::string u = upper(cs ? cs : "");
  for (const auto &c : kCharsets)
    if (u == c.name) return c.iconv;
  return "ASCII";
}

void set_default(LxLanguage *out) {
  std::memset(out, 0, sizeof *out);
  copy_field(out->name, sizeof out->name, "AMERICAN");
  copy_field(out->territory, sizeof out->territory, "AMERICA");
  copy_field(out->charset, sizeof out->charset, "US7ASCII");
  copy_field(out->abbrev, sizeof out->abbrev, "us");
}

}  // namespace

int lxlfromname(const char *text, LxLanguage *out) {
  set_default(out);
  if (!text || !*text) return 1;
  std::string s(text);
  if (s == "C" || s == "POSIX") return 0;

  std::string charset, rest = s;
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    charset = s.substr(dot + 1);
    size_t at = charset.find('@');
    if (at != std::string::npos) charset.resize(at);
    rest = s.substr(0, dot);
  }
  std::string lang = rest, territory;
  size_t us = rest.find('_');
  if (us != std::string::npos) {
    lang = rest.substr(0, us);
    territory = rest.substr(us + 1);
  }

  const LanguageName *found = nullptr;
  std::string ulang = upper(lang);
  for (const auto &l : kLanguages) {
    if (ulang == l.name) { found = &l; break; }
  }
  bool posix = false;
  if (!found) {
    std::string lower = lang;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &l : kLanguages) {
      if (lower == l.iso) { found = &l; posix = true; break; }
    }
    /* en_GB is ENGLISH, every other en_* AMERICAN. */
    if (found && lower == "en" && upper(territory) == "GB") found = &kLanguages[1];
  }
  if (!charset.empty())
    copy_field(out->charset, sizeof out->charset,
               posix || charset.find('-') != std::string::npos ? charset_from_posix(charset)
                                                                : upper(charset));
  if (!found) return 1;
  copy_field(out->name, sizeof out->name, found->name);
  copy_field(out->territory, sizeof out->territory,
             (!posix && !territory.empty()) ? upper(territory) : found->territory);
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

int lxcsconv(const char *to_cs, const char *from_cs, const char *text, size_t len,
             char *out, size_t cap, size_t *outlen) {
  *outlen = 0;
  if (cap == 0) return 3;
  out[0] = '\0';
  iconv_t cd = iconv_open(iconv_name(to_cs), iconv_name(from_cs));
  if (cd == reinterpret_cast<iconv_t>(-1)) return 3;
  const bool from_utf8 = std::strcmp(iconv_name(from_cs), "UTF-8") == 0;
  char *in = const_cast<char *>(text);
  size_t inleft = len;
  char *o = out;
  size_t oleft = cap - 1;
  int rc = 0;
  while (inleft > 0) {
    if (iconv(cd, &in, &inleft, &o, &oleft) == static_cast<size_t>(-1)) {
      if (errno == EILSEQ && oleft > 0) {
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
