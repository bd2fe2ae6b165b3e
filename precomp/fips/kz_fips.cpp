/*
** The FIPS flagger: the check table, the recording of deviations by level
** and group, and the report with its sections, total and level ranges.
*/
#include "kz_fips.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kz_messages.h"

/* Rows sorted by check number: {check, KCF message, level, group}. */
const FipsCheck fips_check_table[FIPS_CHECK_COUNT] = {
    {700, 251, 2, 4}, {701, 252, 1, 1}, {702, 253, 1, 1}, {703, 254, 1, 1}, {704, 255, 2, 3},
    {705, 256, 1, 2}, {706, 257, 1, 1}, {707, 258, 1, 1}, {708, 259, 1, 1}, {709, 260, 1, 1},
    {710, 261, 1, 1}, {711, 262, 1, 1}, {712, 263, 1, 1}, {713, 264, 1, 1}, {714, 265, 1, 1},
    {715, 266, 1, 1}, {716, 267, 1, 1}, {717, 268, 1, 1}, {718, 269, 1, 1}, {719, 270, 1, 1},
    {720, 271, 1, 1}, {721, 272, 1, 1}, {722, 273, 1, 1}, {723, 274, 1, 1}, {724, 275, 1, 1},
    {725, 276, 1, 1}, {726, 277, 1, 1}, {727, 278, 2, 3}, {728, 279, 1, 1},
};
const int32_t fips_check_count = FIPS_CHECK_COUNT;

namespace {

/* Texts of facility KCF that the report uses. */
enum {
  KCF_HEADING = 1, KCF_LEVEL = 2, KCF_NONE_FOUND = 3, KCF_SYNTAX_TITLE = 4, KCF_CHECK_LINES = 5,
  KCF_RUNTIME_TITLE = 6, KCF_ABOVE_TITLE = 7, KCF_ABOVE_TITLE_END = 8, KCF_CHECK_LEVEL = 9,
  KCF_DESCRIPTION = 10, KCF_LINES_DESCRIPTION = 11, KCF_TOTAL = 12, KCF_TOTAL_NONE = 13,
  KCF_RANGES_TITLE = 14, KCF_ALL_FLAGGED = 15, KCF_SOME_UNFLAGGED = 16, KCF_RANGE = 17,
  KCF_LEVEL1_NAME = 18, KCF_LEVEL2_NAME = 19, KCF_PROGRAM = 20, KCF_NEWLINE = 24,
  KCF_MORE_LINES_ABOVE = 25, KCF_MORE_LINES = 26, KCF_OBSOLETE_TITLE = 27, KCF_LEVEL0_NAME = 28,
  KCF_RANGE_TO_END = 29, KCF_RANGES_HEAD = 30, KCF_RANGES_RULE = 31
};

/* Version of the report's layout, printed in its heading. */
enum { REPORT_VERSION_MAJOR = 1, REPORT_VERSION_MINOR = 0 };

/* Points of the report's internal-error checks. */
enum { POINT_FIRST_LEVEL = 1, POINT_ROW_LEVEL = 2, POINT_RANGE_LEVEL = 3 };

/* Row lines printed beside a check, and per continuation line. */
enum { LINES_PER_ROW = 3 };

/* The table row of check, or -1 (binary search over the sorted table). */
int find_row(int32_t check) {
  int lo = 0, hi = fips_check_count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (check < fips_check_table[mid].check) hi = mid;
    else if (check > fips_check_table[mid].check) lo = mid + 1;
    else return mid;
  }
  return -1;
}

/* Whether a row's line is kept at flagging level current. */
bool keeps(const FipsCheck &row, int current) {
  if (current == 0) return false;
  switch (row.group) {
    case 1: case 2: case 4: return current >= row.level;
    case 3: return current < row.level;
    default: return false;
  }
}

/* Ends the process after an internal error of the report at point. */
[[noreturn]] void internal_error(int point) {
  std::fflush(stdout);
  std::printf("FIPS Flagger check %d\n", point);
  std::fflush(stdout);
  std::exit(FIPS_INTERNAL_EXIT);
}

/* One report: the open KCF facility and the flagger's print callback. */
struct Report {
  FipsFlagger *f;
  KzFacility kcf;

  void out(const std::string &text) { f->print(text.c_str()); }
  void text(int n) { f->print(kz_msg(&kcf, n)); }

  /* The name of flagging level 1 or 2 (also 0 when zero_ok); another level
  ** is an internal error at point. */
  const char *level_name(int level, int point, bool zero_ok = false) {
    if (level == 1) return kz_msg(&kcf, KCF_LEVEL1_NAME);
    if (level == 2) return kz_msg(&kcf, KCF_LEVEL2_NAME);
    if (level == 0 && zero_ok) return kz_msg(&kcf, KCF_LEVEL0_NAME);
    internal_error(point);
  }

  /* Lines first..end-1 of list as "%3d " each. */
  void line_numbers(ChunkedArray *list, int32_t first, int32_t end) {
    for (int32_t i = first; i < end; i++) {
      uint32_t line = 0;
      array_access(list, list->first + i, &line, nullptr);
      out(kz_sprintf("%3u ", line));
    }
  }

  /*
  ** One row: the check number, the level's name for groups 3 and 4, up to
  ** three lines and the description, then the further lines three to a
  ** line after the continuation text.
  */
  void row(const FipsCheck &r, ChunkedArray *list, int continuation) {
    int32_t n = array_count(list);
    out(kz_sprintf("%05d\t\t", static_cast<int>(r.check)));
    if (r.group == 3 || r.group == 4) out(kz_sprintf("%s\t", level_name(r.level, POINT_ROW_LEVEL)));
    line_numbers(list, 0, n < LINES_PER_ROW ? n : LINES_PER_ROW);
    if (n == 1) out("\t");
    out(kz_sprintf("\t%s\n", kz_msg(&kcf, r.message)));
    for (int32_t i = LINES_PER_ROW; i < n; i += LINES_PER_ROW) {
      text(continuation);
      line_numbers(list, i, n < i + LINES_PER_ROW ? n : i + LINES_PER_ROW);
      text(KCF_NEWLINE);
    }
  }

  /* The section of one group: its title, the column heads and rows, or
  ** "none found"; returns the rows printed. */
  int section(int group) {
    static const struct {
      int group, title, title_end, head, head_end, continuation;
    } kSections[] = {
        {1, KCF_SYNTAX_TITLE, 0, KCF_CHECK_LINES, KCF_DESCRIPTION, KCF_MORE_LINES},
        {2, KCF_RUNTIME_TITLE, 0, KCF_CHECK_LINES, KCF_DESCRIPTION, KCF_MORE_LINES},
        {3, KCF_ABOVE_TITLE, KCF_ABOVE_TITLE_END, KCF_CHECK_LEVEL, KCF_LINES_DESCRIPTION, KCF_MORE_LINES_ABOVE},
        {4, KCF_OBSOLETE_TITLE, 0, KCF_CHECK_LEVEL, KCF_LINES_DESCRIPTION, KCF_MORE_LINES_ABOVE},
    };
    const auto &s = kSections[group - 1];
    text(s.title);
    if (s.title_end) text(s.title_end);
    int rows = 0;
    for (int i = 0; i < fips_check_count; i++) {
      const FipsCheck &r = fips_check_table[i];
      if (r.group != s.group || array_count(f->lines[i]) <= 0) continue;
      if (rows++ == 0) {
        text(s.head);
        text(s.head_end);
      }
      row(r, f->lines[i], s.continuation);
    }
    if (rows == 0) text(KCF_NONE_FOUND);
    text(KCF_NEWLINE);
    return rows;
  }

  /* One range of source lines with its level; last 0 means to the end. */
  void range(uint32_t first, uint32_t last, int level) {
    if (last == 0) out(kz_msg_format(&kcf, KCF_RANGE_TO_END, static_cast<int>(first)));
    else if (first == last) out(kz_sprintf("\n%u\t\t", first));
    else out(kz_msg_format(&kcf, KCF_RANGE, static_cast<int>(first), static_cast<int>(last)));
    f->print(level_name(level, POINT_RANGE_LEVEL, true));
    text(KCF_NEWLINE);
  }

  /* The level ranges from line 1, each change starting a new range. */
  void ranges() {
    text(KCF_RANGES_TITLE);
    text(KCF_RANGES_HEAD);
    text(KCF_RANGES_RULE);
    uint32_t first = 1;
    int level = 0;
    bool unflagged = false;
    ChunkedArray *changes = f->level_changes;
    for (int32_t i = changes->first; i <= changes->last; i++) {
      FipsLevelChange c{};
      array_access(changes, i, &c, nullptr);
      if (c.line > first) {
        range(first, c.line - 1, level);
        unflagged = unflagged || level == 0;
        first = c.line;
      }
      level = c.level;
    }
    range(first, 0, level);
    unflagged = unflagged || level == 0;
    text(unflagged ? KCF_SOME_UNFLAGGED : KCF_ALL_FLAGGED);
  }
};

}  // namespace

int fips_flagger_init(TreeHeap *owner, DriverContext *driver, FipsFlagger *f, void (*print)(const char *text),
                      const LxCharset *cs, const LxEnv *env) {
  std::memset(f, 0, sizeof *f);
  f->owner = owner;
  f->driver = driver;
  f->cs = cs;
  f->env = env;
  f->print = print;
  f->level_changes = array_new(owner->mem, sizeof(FipsLevelChange));
  return FIPS_OK;
}

int fips_set_level(FipsFlagger *f, const FipsLevelChange *change) {
  if (change->level == f->level || !f->level_changes) return FIPS_OK;
  if (array_append(f->owner->mem, f->level_changes, change) >= 0) f->level = change->level;
  return FIPS_OK;
}

int fips_record(FipsFlagger *f, int32_t check, uint32_t line) {
  int i = find_row(check);
  if (i < 0) return FIPS_UNKNOWN_CHECK;
  if (!keeps(fips_check_table[i], f->level)) return FIPS_OK;
  if (!f->lines[i]) f->lines[i] = array_new(f->owner->mem, sizeof(uint32_t));
  if (f->lines[i]) array_append(f->owner->mem, f->lines[i], &line);
  return FIPS_OK;
}

void fips_print_report(FipsFlagger *f) {
  if (array_count(f->level_changes) <= 0) return;
  Report r{f, {}};
  kz_facility_open(&r.kcf, f->env, KZ_PRODUCT, "KCF");
  FipsLevelChange first{};
  array_access(f->level_changes, f->level_changes->first, &first, nullptr);
  const char *name = r.level_name(first.level, POINT_FIRST_LEVEL);
  r.out(kz_msg_format(&r.kcf, KCF_HEADING, static_cast<int>(REPORT_VERSION_MAJOR),
                      static_cast<int>(REPORT_VERSION_MINOR), kz_msg(&r.kcf, KCF_PROGRAM)));
  r.out(kz_msg_format(&r.kcf, KCF_LEVEL, name));
  int rows = 0;
  for (int group = 1; group <= 4; group++) rows += r.section(group);
  if (rows > 0) r.out(kz_msg_format(&r.kcf, KCF_TOTAL, rows, name));
  else r.out(kz_msg_format(&r.kcf, KCF_TOTAL_NONE, name));
  r.ranges();
  kz_facility_close(&r.kcf);
}

void fips_flagger_release(FipsFlagger *f) {
  const MemoryCallbacks *mem = f->owner ? f->owner->mem : nullptr;
  if (!mem) return;
  for (ChunkedArray *&list : f->lines) {
    array_free(mem, list);
    list = nullptr;
  }
  array_free(mem, f->level_changes);
  f->level_changes = nullptr;
}

int fips_level_of(const DriverContext *driver) {
  return driver && driver->fips ? driver->fips->level : 0;
}

void fips_note(DriverContext *driver, int32_t check, uint32_t line) {
  if (driver && driver->fips) fips_record(driver->fips, check, line);
}
