/*
** Message facilities of the precompiler: opening a facility's catalogue in the
** run's language, texts with a fixed fallback for missing messages, and
** printf-style use of catalogue texts checked against the table of the
** arguments each message takes.
*/
#ifndef KZ_MESSAGES_H
#define KZ_MESSAGES_H

#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>

#include "glossa32.h"
#include "glossa32_text.h"

/* One open facility. Texts of missing messages are the runtime's fallback
** text naming the facility and number, kept here so pointers stay valid. */
struct KzFacility {
  KzFacility() = default;
  KzFacility(const KzFacility &) = delete;
  KzFacility &operator=(const KzFacility &) = delete;
  ~KzFacility() { lxmclose(file); }
  lxmfile *file = nullptr;
  std::string name;
  std::map<int, std::string> fallbacks;
};

/*
** Opens facility of product in env's language ("us" when none has it).
** Products and facilities are matched regardless of case. Returns LXM_OK, or
** an LXM_ code (the facility then answers every text with its fallback).
*/
int kz_facility_open(KzFacility *f, const LxEnv *env, const char *product, const char *facility);
void kz_facility_close(KzFacility *f);
/* Whether the facility's catalogue was found. */
bool kz_facility_ok(const KzFacility *f);

/* Text of message number, or its fallback text. Never NULL. */
const char *kz_msg(KzFacility *f, int number);

/*
** Argument kinds a message takes when used as a printf format: one letter per
** conversion in order, 'd' for int, 'l' for long, 's' for a text. A message
** used as plain text is not listed (its text must hold no conversion).
*/
struct MessageFormat {
  const char *facility;
  int number;
  const char *kinds;
};

/* The table of every message used as a format, and its length. */
extern const MessageFormat kz_message_formats[];
extern const size_t kz_message_format_count;

/* Kinds listed for (facility, number), or NULL when it is not a format. */
const char *kz_format_kinds(const char *facility, int number);

/*
** The argument kinds of a printf format ("%d and %s" gives "ds"). Returns
** false for a conversion this system never passes ('*' widths, %n, floats).
*/
bool kz_format_conversions(const char *format, std::string *kinds);

/*
** Formats message number of f with the arguments, which must be those of its
** table entry. When the catalogue text's conversions differ from the table, the
** fallback text is used and the arguments are appended, so a bad catalogue can
** never misread an argument.
*/
std::string kz_msg_format(KzFacility *f, int number, ...);
std::string kz_msg_vformat(KzFacility *f, int number, va_list ap);

/* printf into a std::string. */
std::string kz_sprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif /* KZ_MESSAGES_H */
