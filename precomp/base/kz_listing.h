/*
** The listing file: numbered source lines wrapped at the page width, each
** followed by the diagnostics reported for it, or the diagnostics alone
** grouped by line when no source lines are listed.
*/
#ifndef KZ_LISTING_H
#define KZ_LISTING_H

#include <cstdint>
#include <cstdio>

#include "kz_diag.h"

/* One entry of the line map: an input line that gave count output lines. */
struct ListingLineMap {
  uint32_t input_line;
  uint32_t count;
  ListingLineMap *next;
};

/* Statistics of the listing, in the order of their labels. */
enum {
  LST_SEVERITY_I, LST_SEVERITY_W, LST_SEVERITY_E, LST_SEVERITY_S, LST_SEVERITY_U,
  LST_INPUT_LINES, LST_HOST_DECLS, LST_CURSORS, LST_STATEMENTS, LST_MAX_BYTES, LST_COUNT
};

struct ListingRecord {
  ListingLineMap *line_map;
  uint16_t stats[LST_COUNT];
};

/* Zeroes the record. Returns 0, or 1 when rec is NULL. */
int listing_reset(ListingRecord *rec);

/*
** Writes the listing to listing (nothing when it is NULL): with input, every
** input line numbered and followed by its diagnostics, then the diagnostics
** beyond the last input line grouped under line headings; without input,
** the diagnostics grouped by line. Diagnostics at line 0 come first. Every
** diagnostic is drained. The caller closes both files.
*/
void write_listing(DiagnosticsCollector *c, ListingRecord *rec, FILE *input, FILE *listing,
                   uint16_t width);

#endif /* KZ_LISTING_H */
