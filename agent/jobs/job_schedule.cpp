/*
** The schedule language of jobs: keyword table, tokenizer, parser and the
** next-run computation (see job_schedule.h for the language).
*/
#include "job_schedule.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_context.h"

namespace {

/* The keyword rows in their stored order; the table in the context is sorted. */
const ScheduleKeyword kKeywordRows[QTAJS_KEYWORD_COUNT] = {
    {"START_DATE", QTAJS_START_DATE}, {"SD", QTAJS_START_DATE},
    {"START_TIME", QTAJS_START_TIME}, {"ST", QTAJS_START_TIME},
    {"REPEAT", QTAJS_REPEAT},         {"R", QTAJS_REPEAT},
    {"FREQUENCY", QTAJS_FREQUENCY},   {"F", QTAJS_FREQUENCY},
    {"ON", QTAJS_ON},                 {"END_DATE", QTAJS_END_DATE},
    {"ED", QTAJS_END_DATE},           {"END_TIME", QTAJS_END_TIME},
    {"ET", QTAJS_END_TIME},           {"MON", QTAJS_MON},
    {"TUE", QTAJS_TUE},               {"WED", QTAJS_WED},
    {"THU", QTAJS_THU},               {"FRI", QTAJS_FRI},
    {"SAT", QTAJS_SAT},               {"SUN", QTAJS_SUN},
};

/* Repeat values and their kinds. */
struct RepeatName {
  const char *name;
  uint16_t kind;
};
const RepeatName kRepeatNames[] = {
    {"O", QTAJS_ONCE},    {"ONCE", QTAJS_ONCE},       {"H", QTAJS_HHMMSS},
    {"HHMMSS", QTAJS_HHMMSS}, {"D", QTAJS_DAILY},     {"DAILY", QTAJS_DAILY},
    {"W", QTAJS_WEEKLY},  {"WEEKLY", QTAJS_WEEKLY},   {"M", QTAJS_MONTHLY},
    {"MONTHLY", QTAJS_MONTHLY}, {"I", QTAJS_IMMEDIATE},
};

/* Blanks between items and values (line ends count as blanks). */
constexpr const char *kBlanks = " \t\r\n";

/* A keyword token, slash included, holds at most 19 characters. */
constexpr size_t kMaxKeywordToken = 19;
/* The offset behind "/GMT" holds at most 23 characters. */
constexpr size_t kMaxGmtText = 23;
/* The largest offset from GMT a zone has, in seconds. */
constexpr int32_t kMaxGmtOffset = 14 * 3600;

constexpr int64_t kDay = 86400;

/* The parse in progress: the upper-cased text and the position in it. */
struct Parser {
  const AgentContext *ctx;
  std::string text;
  size_t pos;
};

/* What the keyword item reader found. */
enum ItemKind { ITEM_FAIL = -1, ITEM_END = 0, ITEM_KEYWORD = 1, ITEM_GMT = 2 };

bool is_blank(char c) { return c != '\0' && std::strchr(kBlanks, c) != nullptr; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

/*
** The value of a digit string, leading zeros allowed ("012" is 12), or -1
** when it is empty, holds another character or exceeds max_value.
*/
long digits_value(std::string_view s, long max_value) {
  if (!all_digits(s)) return -1;
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  if (s.size() > 9) return -1;
  long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v <= max_value ? v : -1;
}

void skip_blanks(Parser &p) {
  while (p.pos < p.text.size() && is_blank(p.text[p.pos])) p.pos++;
}

/* The characters from the position up to (not including) one of stops or a blank. */
std::string_view take_until(Parser &p, const char *stops) {
  size_t start = p.pos;
  while (p.pos < p.text.size() && !is_blank(p.text[p.pos]) &&
         std::strchr(stops, p.text[p.pos]) == nullptr)
    p.pos++;
  return std::string_view(p.text).substr(start, p.pos - start);
}

/* Consumes the character c at the position; false when another one stands there. */
bool expect(Parser &p, char c) {
  if (p.pos >= p.text.size() || p.text[p.pos] != c) return false;
  p.pos++;
  return true;
}

/* True when the position is at a blank or the end (a value ended cleanly). */
bool at_value_end(const Parser &p) { return p.pos >= p.text.size() || is_blank(p.text[p.pos]); }

/*
** Reads the next keyword item "/KEYWORD=" (or a "/GMT..." item, whose text
** behind "/GMT" goes to *gmt). Blanks may stand before the "=", nothing else.
*/
int read_item(Parser &p, uint32_t *code, std::string_view *gmt) {
  std::string_view tok;
  std::string sep = std::string(kBlanks) + "=";
  int rc = qtajsstk_Strtok(p.text, sep.c_str(), &p.pos, &tok);
  if (rc <= 0) return ITEM_END;
  if (tok[0] != '/') return ITEM_FAIL;
  if (tok.substr(0, 4) == "/GMT") {
    *gmt = tok.substr(4);
    return ITEM_GMT;
  }
  if (tok.size() > kMaxKeywordToken) return ITEM_FAIL;
  *code = qtajslkp_Lookup(p.ctx, tok.substr(1));
  if (*code == 0) return ITEM_FAIL;
  skip_blanks(p);
  if (!expect(p, '=')) return ITEM_FAIL;
  return ITEM_KEYWORD;
}

/*
** A date value MM/DD/YY or MM/DD/YYYY into the date fields of *d; any field
** may carry leading zeros. Years 0-69 are 2000-2069, 70-99 are 1970-1999;
** years 1900-2099 stand as written, others are refused. The day must exist
** in its month.
*/
int qtajspst_ParseStd(Parser &p, KsDate *d) {
  skip_blanks(p);
  long month = digits_value(take_until(p, "/"), 12);
  if (month < 1 || !expect(p, '/')) return -1;
  long day = digits_value(take_until(p, "/"), 31);
  if (day < 1 || !expect(p, '/')) return -1;
  long year = digits_value(take_until(p, ""), 2099);
  if (year < 0) return -1;
  if (year < 100) year += year < 70 ? 2000 : 1900;
  else if (year < 1900) return -1;
  if (day > ksdtmdays(static_cast<int>(year), static_cast<int>(month))) return -1;
  d->year = static_cast<uint16_t>(year);
  d->month = static_cast<uint8_t>(month);
  d->day = static_cast<uint8_t>(day);
  return 0;
}

/* Reads "AM" or "PM" at the end of s: 1 AM, 2 PM, 0 neither. */
int meridiem_of(std::string_view s) {
  if (s == "AM") return 1;
  if (s == "PM") return 2;
  return 0;
}

/* The leading digits of rest, which are taken off it. */
std::string_view take_digits(std::string_view *rest) {
  size_t n = 0;
  while (n < rest->size() && (*rest)[n] >= '0' && (*rest)[n] <= '9') n++;
  std::string_view digits = rest->substr(0, n);
  rest->remove_prefix(n);
  return digits;
}

/*
** A time value HH:MM, HH:MM:SS, either with AM or PM joined or after a blank,
** into the time fields of *d; any field may carry leading zeros. With AM or
** PM the hour is 0 to 12 (12 AM is midnight, 12 PM noon); without, 0 to 24
** (24 is midnight).
*/
int qtajsspt_ParseStt(Parser &p, KsDate *d) {
  skip_blanks(p);
  long hour = digits_value(take_until(p, ":"), 24);
  if (hour < 0 || !expect(p, ':')) return -1;
  std::string_view rest = take_until(p, "");
  /* Minutes and seconds have two digits at least. */
  std::string_view mtext = take_digits(&rest);
  long minute = mtext.size() >= 2 ? digits_value(mtext, 59) : -1;
  if (minute < 0) return -1;
  long second = 0;
  if (!rest.empty() && rest[0] == ':') {
    rest.remove_prefix(1);
    std::string_view stext = take_digits(&rest);
    second = stext.size() >= 2 ? digits_value(stext, 59) : -1;
    if (second < 0) return -1;
  }
  int ampm = 0;
  if (!rest.empty()) {
    ampm = meridiem_of(rest);
    if (ampm == 0) return -1;
  } else {
    /* An AM or PM after a blank belongs to the time; anything else is the next item. */
    size_t saved = p.pos;
    skip_blanks(p);
    ampm = meridiem_of(take_until(p, ""));
    if (ampm == 0) p.pos = saved;
  }
  if (ampm != 0) {
    if (hour > 12) return -1;
    if (ampm == 1 && hour == 12) hour = 0;
    if (ampm == 2 && hour < 12) hour += 12;
  }
  if (hour == 24) hour = 0;
  if (hour > 23) return -1;
  d->hour = static_cast<uint8_t>(hour);
  d->minute = static_cast<uint8_t>(minute);
  d->second = static_cast<uint8_t>(second);
  return 0;
}

/* A repeat value into *kind. */
int qtajsrep_ParseRep(Parser &p, uint16_t *kind) {
  skip_blanks(p);
  std::string_view tok = take_until(p, "");
  for (const RepeatName &r : kRepeatNames)
    if (tok == r.name) {
      *kind = r.kind;
      return 0;
    }
  return -1;
}

/*
** The item that must follow a repeat kind: 1 when it is the keyword want and
** its "=" has been read, 0 when the text ends instead, -1 otherwise.
*/
int follow_item(Parser &p, uint32_t want) {
  uint32_t code = 0;
  std::string_view gmt;
  int kind = read_item(p, &code, &gmt);
  if (kind == ITEM_END) return 0;
  if (kind != ITEM_KEYWORD || code != want) return -1;
  return 1;
}

/* The HHMMSS interval: FREQUENCY=H:M:S, more than 0 seconds in all. */
int qtajsph_ParseHourly(Parser &p, ScheduleRecord *r) {
  if (follow_item(p, QTAJS_FREQUENCY) != 1) return -1;
  skip_blanks(p);
  long h = digits_value(take_until(p, ":"), 65535);
  if (h < 0 || !expect(p, ':')) return -1;
  long m = digits_value(take_until(p, ":"), 59);
  if (m < 0 || !expect(p, ':')) return -1;
  long s = digits_value(take_until(p, ""), 59);
  if (s < 0) return -1;
  if (h == 0 && m == 0 && s == 0) return -1;
  r->hours = static_cast<uint16_t>(h);
  r->minutes = static_cast<uint16_t>(m);
  r->seconds = static_cast<uint16_t>(s);
  return 0;
}

/* The DAILY interval: FREQUENCY=days, at least 1. */
int qtajspd_ParseDaily(Parser &p, ScheduleRecord *r) {
  if (follow_item(p, QTAJS_FREQUENCY) != 1) return -1;
  skip_blanks(p);
  long days = digits_value(take_until(p, ""), 65535);
  if (days < 1) return -1;
  r->days = static_cast<uint16_t>(days);
  return 0;
}

/*
** The list of an ON item: the text up to the next "/" or the end, its
** elements separated by "," or blanks; each goes to element(). The position
** is left on the "/". An empty list is -1.
*/
template <typename F>
int parse_list(Parser &p, F element) {
  size_t end = p.text.find('/', p.pos);
  if (end == std::string::npos) end = p.text.size();
  std::string_view list = std::string_view(p.text).substr(p.pos, end - p.pos);
  p.pos = end;
  std::string sep = std::string(kBlanks) + ",";
  size_t at = 0;
  std::string_view tok;
  int count = 0;
  while (qtajsstk_Strtok(list, sep.c_str(), &at, &tok) == 1) {
    if (element(tok) != 0) return -1;
    count++;
  }
  return count > 0 ? 0 : -1;
}

/* The days of a WEEKLY schedule: ON=MON,...; none given leaves every flag clear. */
int qtajspw_ParseWeekly(Parser &p, ScheduleRecord *r) {
  int rc = follow_item(p, QTAJS_ON);
  if (rc <= 0) return rc;
  return parse_list(p, [&](std::string_view tok) {
    uint32_t code = qtajslkp_Lookup(p.ctx, tok);
    if (code < QTAJS_MON || code > QTAJS_SUN) return -1;
    /* MON..SAT are codes 7..12, SUN 13; the flags start with Sunday. */
    r->weekdays[code == QTAJS_SUN ? 0 : code - QTAJS_MON + 1] = 1;
    return 0;
  });
}

/* The days of a MONTHLY schedule: ON=1,15,...; none given leaves every flag clear. */
int qtajspm_ParseMonthly(Parser &p, ScheduleRecord *r) {
  int rc = follow_item(p, QTAJS_ON);
  if (rc <= 0) return rc;
  return parse_list(p, [&](std::string_view tok) {
    long day = digits_value(tok, 31);
    if (day < 1) return -1;
    r->monthdays[day - 1] = 1;
    return 0;
  });
}

/*
** The offset of a GMT item, the text behind "/GMT": empty (GMT itself), or a
** sign, hours and an optional decimal fraction of an hour, at most 14 hours.
*/
int qtajsgmt_ParseGmt(std::string_view text, ScheduleRecord *r) {
  r->gmt = 0;
  r->gmt_offset = 0;
  if (text.size() > kMaxGmtText) return -1;
  int sign = 1;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    if (text.empty()) return -1;
  }
  int64_t seconds = 0;
  if (!text.empty()) {
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    long hours = digits_value(whole, 14);
    if (hours < 0) return -1;
    seconds = hours * 3600;
    if (dot != std::string_view::npos) {
      std::string_view frac = text.substr(dot + 1);
      if (frac.size() > 6) return -1;
      long value = digits_value(frac, 999999);
      if (value < 0) return -1;
      long scale = 1;
      for (size_t i = 0; i < frac.size(); i++) scale *= 10;
      seconds += (static_cast<int64_t>(value) * 3600 + scale / 2) / scale;
    }
  }
  if (seconds > kMaxGmtOffset) return -1;
  r->gmt = 1;
  r->gmt_offset = static_cast<int32_t>(sign * seconds);
  return 0;
}

/* Byte comparison of two keyword fields. */
int keyword_cmp(const char *a, const char *b) { return std::strncmp(a, b, sizeof(ScheduleKeyword::keyword)); }

/* Wall-clock seconds of a record; false for an invalid one. */
bool secs_of(const KsDate &d, int64_t *out) { return ksdtsecs(&d, out) == KSDT_OK; }

/* The weekday flag index (0 Sunday) and the day of the month of a count of seconds. */
int weekday_index(int64_t secs) {
  KsDate d;
  if (ksdtfromsecs(secs, &d) != KSDT_OK) return -1;
  return ksdtwday(&d) - 1;
}
int month_day(int64_t secs) {
  KsDate d;
  if (ksdtfromsecs(secs, &d) != KSDT_OK) return -1;
  return d.day;
}

/* The day start of a count of seconds. */
int64_t day_start(int64_t secs) {
  int64_t days = secs / kDay - (secs % kDay < 0 ? 1 : 0);
  return days * kDay;
}

/*
** The first run of an interval schedule: start, or start plus the least
** multiple of the interval that reaches now (at or after now, or strictly after
** now when continuing from a previous run, so that a run is never repeated).
*/
int64_t interval_run(int64_t start, int64_t now, int64_t interval, bool strictly_after) {
  if (start > now || (start == now && !strictly_after)) return start;
  int64_t steps = (now - start) / interval;
  int64_t run = start + steps * interval;
  if (run < now || (run == now && strictly_after)) run += interval;
  return run;
}

/*
** The first day, from the start's time of day on now's date (or from the
** start when it lies ahead), whose flag is set and that lies after now.
** Looks at most tries days ahead; returns false when none is found.
*/
template <typename Flag>
bool day_run(int64_t start, int64_t now, int tries, Flag flagged, int64_t *run) {
  int64_t r = day_start(now) + (start - day_start(start));
  if (start > r) r = start;
  for (int i = 0; i < tries; i++, r += kDay) {
    if (flagged(r) && r > now) {
      *run = r;
      return true;
    }
  }
  return false;
}

/*
** True when t (seconds of the schedule's calendar) lies on the grid of a
** schedule that started at start: a whole number of intervals from it, or
** for the day-list kinds (interval 0) at the start's time of day.
*/
bool on_grid(int64_t t, int64_t start, int64_t interval) {
  if (interval <= 0) return t - day_start(t) == start - day_start(start);
  int64_t rem = (t - start) % interval;
  return rem == 0;
}

/*
** The record of a run r computed on the local calendar (wall-clock seconds).
** A run in the repeated hour when clocks go back is its first occurrence
** that lies after now, so a run is never placed at or before now's instant
** when a later occurrence of its local time exists.
*/
int local_run(int64_t r, const KsDate &now, KsDate *out) {
  int rc = ksdtfromsecs(r, out);
  if (rc != KSDT_OK) return rc;
  int64_t at[2], now_at = 0;
  if (ksdtinstants(out, at) == 2 && ksdtutc(&now, &now_at) == KSDT_OK && at[0] <= now_at &&
      at[1] > now_at)
    out->fold = 1;
  return KSDT_OK;
}

}  // namespace

int qtajsist_InitSymbolTable(AgentContext *ctx) {
  if (!ctx) return -1;
  if (ctx->schedule_keywords) return 0;
  auto *table = static_cast<ScheduleKeyword *>(sqtamem_Alloc(sizeof kKeywordRows));
  if (!table) return -1;
  std::memcpy(table, kKeywordRows, sizeof kKeywordRows);
  /* Selection sort by byte comparison: 20 rows, once per process. */
  for (int i = 0; i < QTAJS_KEYWORD_COUNT - 1; i++) {
    int least = i;
    for (int j = i + 1; j < QTAJS_KEYWORD_COUNT; j++)
      if (keyword_cmp(table[j].keyword, table[least].keyword) < 0) least = j;
    if (least != i) {
      ScheduleKeyword t = table[i];
      table[i] = table[least];
      table[least] = t;
    }
  }
  ctx->schedule_keywords = table;
  ctx->schedule_keyword_count = QTAJS_KEYWORD_COUNT;
  return 0;
}

void qtajsfst_FreeSymbolTable(AgentContext *ctx) {
  if (!ctx) return;
  std::free(ctx->schedule_keywords);
  ctx->schedule_keywords = nullptr;
  ctx->schedule_keyword_count = 0;
}

uint32_t qtajslkp_Lookup(const AgentContext *ctx, std::string_view keyword) {
  if (!ctx || !ctx->schedule_keywords || keyword.empty() ||
      keyword.size() >= sizeof(ScheduleKeyword::keyword))
    return 0;
  char key[sizeof(ScheduleKeyword::keyword)] = {};
  for (size_t i = 0; i < keyword.size(); i++) {
    char c = keyword[i];
    key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  int lo = 0, hi = static_cast<int>(ctx->schedule_keyword_count) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = keyword_cmp(key, ctx->schedule_keywords[mid].keyword);
    if (c == 0) return ctx->schedule_keywords[mid].code;
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return 0;
}

int qtajsstk_Strtok(std::string_view text, const char *seps, size_t *pos, std::string_view *token) {
  if (!seps || !pos || !token) return -1;
  size_t i = *pos;
  auto is_sep = [&](char c) { return c != '\0' && std::strchr(seps, c) != nullptr; };
  while (i < text.size() && is_sep(text[i])) i++;
  if (i >= text.size()) {
    *pos = i;
    return 0;
  }
  size_t start = i;
  while (i < text.size() && !is_sep(text[i])) i++;
  *token = text.substr(start, i - start);
  *pos = i;
  return 1;
}

int qtajspar_ParseCommand(AgentContext *ctx, const KsDateContext *dc, std::string_view text,
                          ScheduleRecord *out) {
  (void)dc;
  std::memset(out, 0, sizeof *out);
  if (!ctx || !ctx->schedule_keywords) return -1;
  Parser p{ctx, std::string(text), 0};
  if (p.text.find('\0') != std::string::npos) return -1;
  for (char &c : p.text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  for (;;) {
    uint32_t code = 0;
    std::string_view gmt;
    int item = read_item(p, &code, &gmt);
    if (item == ITEM_END) break;
    if (item == ITEM_FAIL) return -1;
    if (item == ITEM_GMT) {
      if (qtajsgmt_ParseGmt(gmt, out) != 0) return -1;
      continue;
    }
    int rc = -1;
    switch (code) {
      case QTAJS_START_DATE:
        rc = qtajspst_ParseStd(p, &out->start);
        out->start_date_given = 1;
        break;
      case QTAJS_END_DATE:
        rc = qtajspst_ParseStd(p, &out->end);
        out->end_date_given = 1;
        break;
      case QTAJS_START_TIME:
        rc = qtajsspt_ParseStt(p, &out->start);
        out->start_time_given = 1;
        break;
      case QTAJS_END_TIME:
        rc = qtajsspt_ParseStt(p, &out->end);
        out->end_time_given = 1;
        break;
      case QTAJS_REPEAT:
        rc = qtajsrep_ParseRep(p, &out->repeat);
        if (rc != 0) break;
        switch (out->repeat) {
          case QTAJS_HHMMSS: rc = qtajsph_ParseHourly(p, out); break;
          case QTAJS_DAILY: rc = qtajspd_ParseDaily(p, out); break;
          case QTAJS_WEEKLY: rc = qtajspw_ParseWeekly(p, out); break;
          case QTAJS_MONTHLY: rc = qtajspm_ParseMonthly(p, out); break;
          default: break;
        }
        break;
      default:
        /* FREQUENCY, ON and day names belong to a repeat kind. */
        return -1;
    }
    if (rc != 0) return rc;
    if (!at_value_end(p) && p.text[p.pos] != '/') return -1;
  }
  /* An end time needs the date it ends on. */
  if (out->end_time_given && !out->end_date_given) return -1;
  return 0;
}

namespace {

/* Where a schedule's runs lie, in seconds of the schedule's calendar. */
struct ScheduleSpan {
  int64_t start = 0; /* the first run, or the previous one the schedule continues from */
  int64_t end = 0;   /* the last moment a run may have, when has_end */
  bool has_end = false;
  int64_t interval = 0; /* HHMMSS and DAILY: seconds between runs; 0 for the day-list kinds */
};

/*
** The present on the schedule's calendar: local time, or the fixed zone of
** the GMT offset (no summer time), so that a run given in GMT keeps its GMT
** hour all year. Gives its seconds and date; false when now cannot be
** converted.
*/
bool calendar_now(const ScheduleRecord &rec, const KsDate &now, int64_t *n, KsDate *nowf) {
  if (!secs_of(now, n)) return false;
  if (rec.gmt) {
    int64_t u = 0;
    if (ksdtutc(&now, &u) != KSDT_OK) return false;
    *n = u + rec.gmt_offset;
  }
  return ksdtfromsecs(*n, nowf) == KSDT_OK;
}

/*
** The span of a parsed schedule: the start (today's date and now's time
** stand in for the parts not given), the end (its date's 23:59:59 without an
** end time) and the interval. A WEEKLY or MONTHLY schedule without an ON list
** gets the start's day in rec. False when a date cannot be converted.
*/
bool schedule_span(ScheduleRecord *rec, const KsDate &nowf, ScheduleSpan *span) {
  KsDate start = rec->start;
  if (!rec->start_date_given) {
    start.year = nowf.year;
    start.month = nowf.month;
    start.day = nowf.day;
  }
  if (!rec->start_time_given && !rec->start_date_given) {
    start.hour = nowf.hour;
    start.minute = nowf.minute;
    start.second = nowf.second;
  }
  if (!secs_of(start, &span->start)) return false;
  span->has_end = rec->end_date_given != 0;
  if (span->has_end) {
    KsDate end = rec->end;
    if (!rec->end_time_given) {
      end.hour = 23;
      end.minute = 59;
      end.second = 59;
    }
    if (!secs_of(end, &span->end)) return false;
  }

  /* Without an ON list a WEEKLY or MONTHLY schedule runs on the start's day. */
  bool any_weekday = false, any_monthday = false;
  for (uint8_t f : rec->weekdays) any_weekday |= f != 0;
  for (uint8_t f : rec->monthdays) any_monthday |= f != 0;
  if (rec->repeat == QTAJS_WEEKLY && !any_weekday) rec->weekdays[ksdtwday(&start) - 1] = 1;
  if (rec->repeat == QTAJS_MONTHLY && !any_monthday) rec->monthdays[start.day - 1] = 1;

  if (rec->repeat == QTAJS_HHMMSS)
    span->interval = rec->hours * int64_t{3600} + rec->minutes * 60 + rec->seconds;
  if (rec->repeat == QTAJS_DAILY) span->interval = rec->days * kDay;
  return true;
}

/* Moves the span's start to the previous run. False when that run names no instant. */
bool continue_from(const ScheduleRecord &rec, const KsDate &previous, ScheduleSpan *span) {
  if (!rec.gmt) return secs_of(previous, &span->start);
  /*
  ** A previous run in the repeated local hour names two instants. The
  ** record's fold says which; a record without it (fold 0) is read as the
  ** instant on the schedule's grid, so that the runs keep to their start's
  ** grid in absolute time.
  */
  int64_t at[2];
  int count = ksdtinstants(&previous, at);
  if (count == 0) return false;
  int pick = count == 2 && previous.fold ? 1 : 0;
  if (count == 2 && !on_grid(at[pick] + rec.gmt_offset, span->start, span->interval) &&
      on_grid(at[1 - pick] + rec.gmt_offset, span->start, span->interval))
    pick = 1 - pick;
  span->start = at[pick] + rec.gmt_offset;
  return true;
}

/*
** The first run after n (both in calendar seconds) by the schedule's kind,
** after a previous run when after_previous. Returns false when there is none
** before the span's end (a single run is kept past it).
*/
bool next_on_calendar(const ScheduleRecord &rec, const ScheduleSpan &span, int64_t n,
                      bool after_previous, int64_t *r) {
  bool found = false;
  switch (rec.repeat) {
    case QTAJS_ONCE:
      *r = span.start;
      found = span.start > n;
      break;
    case QTAJS_HHMMSS:
    case QTAJS_DAILY:
      *r = interval_run(span.start, n, span.interval, after_previous);
      found = true;
      break;
    case QTAJS_WEEKLY: {
      auto listed = [&](int64_t t) {
        int w = weekday_index(t);
        return w >= 0 && rec.weekdays[w];
      };
      found = day_run(span.start, n, 8, listed, r);
      break;
    }
    case QTAJS_MONTHLY: {
      auto listed = [&](int64_t t) {
        int d = month_day(t);
        return d > 0 && rec.monthdays[d - 1];
      };
      found = day_run(span.start, n, 70, listed, r);
      break;
    }
    case QTAJS_IMMEDIATE:
    default:
      found = false;
      break;
  }
  if (found && span.has_end && *r > span.end && rec.repeat != QTAJS_ONCE) found = false;
  return found;
}

}  // namespace

int qtajsnxt_NextRun(AgentContext *ctx, const KsDateContext *dc, std::string_view text,
                     const KsDate *now, KsDate *out, const KsDate *previous) {
  ScheduleRecord rec;
  int rc = qtajspar_ParseCommand(ctx, dc, text, &rec);
  if (rc != 0) return rc;
  if (rec.repeat > QTAJS_IMMEDIATE) return QTAJS_BADKIND;

  /* The computation runs on the schedule's own calendar (calendar_now). */
  int64_t n = 0;
  KsDate nowf;
  if (!calendar_now(rec, *now, &n, &nowf)) return -1;
  ScheduleSpan span;
  if (!schedule_span(&rec, nowf, &span)) return -1;
  if (previous && !continue_from(rec, *previous, &span)) return -1;

  /* The run found goes back from the schedule's calendar to a local date. */
  int64_t r = 0;
  bool found = next_on_calendar(rec, span, n, previous != nullptr, &r);
  if (!found ||
      (rec.gmt ? ksdtlocal(r - rec.gmt_offset, out) : local_run(r, *now, out)) != KSDT_OK) {
    *out = *now;
    return -1;
  }
  return 0;
}

int32_t qtajsgmz_GetZoneOffset(void) { return static_cast<int32_t>(ksdtzoff(ksdtutcnow())); }
