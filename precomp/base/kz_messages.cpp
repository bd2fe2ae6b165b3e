/*
** Message facilities and checked use of catalogue texts as formats.
*/
#include "kz_messages.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Opens message catalogues and turns message numbers into text, so that a caller gets a string
// even when the catalogue or the message is missing. kz_facility_open sets the name and the file
// that the lookups use, so it comes before them. kz_msg reads a text or caches a fallback, and
// kz_msg_vformat uses a text as a printf format only after its conversions match the kinds listed
// for it in kz_message_formats.
int kz_facility_open(KzFacility *f, const LxEnv *env, const char *product, const char *facility) {
  kz_facility_close(f);
  f->name = facility;
  std::string dir(product);
  for (char &c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lxmopen(dir.c_str(), facility, env ? lxlangabbrev(env) : nullptr, &f->file);
}

void kz_facility_close(KzFacility *f) {
  lxmclose(f->file);
  f->file = nullptr;
}

bool kz_facility_ok(const KzFacility *f) {
  return f->file != nullptr;
}

const char *kz_msg(KzFacility *f, int number) {
  const char *text = lxmtext(f->file, number);
  if (text) return text;
  auto it = f->fallbacks.find(number);
  if (it == f->fallbacks.end()) {
    char buf[160];
    lxmfallback(f->name.c_str(), number, buf, sizeof buf);
    // A std::map does not move its nodes on insertion, so a pointer returned for one number
    // survives the fallbacks added later.
    it = f->fallbacks.emplace(number, buf).first;
  }
  return it->second.c_str();
}

const char *kz_format_kinds(const char *facility, int number) {
  for (size_t i = 0; i < kz_message_format_count; i++) {
    const MessageFormat &m = kz_message_formats[i];
    if (m.number == number && strcasecmp(m.facility, facility) == 0) return m.kinds;
  }
  return nullptr;
}

bool kz_format_conversions(const char *format, std::string *kinds) {
  kinds->clear();
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) p++;
    while (std::isdigit(static_cast<unsigned char>(*p))) p++;
    if (*p == '.') {
      p++;
      while (std::isdigit(static_cast<unsigned char>(*p))) p++;
    }
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      p++;
    } else if (*p == 'h') {
      p++;
      if (*p == 'h') p++;
    }
    // Refuses a format that ends inside a conversion. The test must come before strchr, which
    // would also match the terminating NUL of its set.
    if (!*p) return false;
    if (std::strchr("diouxXc", *p)) kinds->push_back(is_long ? 'l' : 'd');
    else if (*p == 's' && !is_long) kinds->push_back('s');
    else return false;
  }
  return true;
}

std::string kz_msg_vformat(KzFacility *f, int number, va_list ap) {
  const char *text = kz_msg(f, number);
  const char *want = kz_format_kinds(f->name.c_str(), number);
  if (!want) return text;
  std::string have;
  bool ok = lxmtext(f->file, number) && kz_format_conversions(text, &have) && have == want;
  // The arguments can be walked once per va_list: the first attempt or the fallback uses the copy,
  // and ap stays fresh for the second vsnprintf of a text of 512 bytes or more.
  va_list copy;
  va_copy(copy, ap);
  std::string out;
  if (ok) {
    char small[512];
    int n = std::vsnprintf(small, sizeof small, text, copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
      out = small;
    } else if (n >= 0) {
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(big.data(), big.size(), text, ap);
      big.resize(static_cast<size_t>(n));
      out = big;
    }
  } else {
    /* the fixed fallback text with the arguments appended */
    char fallback[160];
    lxmfallback(f->name.c_str(), number, fallback, sizeof fallback);
    out = fallback;
    // The kinds of the table, not those of the catalogue text, decide how each argument is read.
    // With kinds "dds" and the arguments 3, 7 and "a.pc", " (3, 7, a.pc)" is appended.
    for (const char *k = want; *k; k++) {
      out += k == want ? " (" : ", ";
      if (*k == 's') {
        const char *s = va_arg(copy, const char *);
        out += s ? s : "";
      } else if (*k == 'l') {
        out += std::to_string(va_arg(copy, long));
      } else {
        out += std::to_string(va_arg(copy, int));
      }
    }
    if (*want) out += ")";
  }
  va_end(copy);
  return out;
}

std::string kz_msg_format(KzFacility *f, int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = kz_msg_vformat(f, number, ap);
  va_end(ap);
  return s;
}

std::string kz_sprintf(const char *format, ...) {
  va_list ap, copy;
  va_start(ap, format);
  va_copy(copy, ap);
  // A first pass with no buffer only measures; the second writes n characters and the NUL, which
  // the last resize drops. An empty or failed result gives an empty string.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}
