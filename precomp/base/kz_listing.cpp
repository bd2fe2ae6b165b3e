/*
** The listing writer.
*/
#include "kz_listing.h"

#include <cstring>
#include <string>

enum { NUMBER_WIDTH = 20 };

static const char *const kStatLabels[LST_COUNT] = {
    "Messages of severity I:", "Messages of severity W:", "Messages of severity E:",
    "Messages of severity S:", "Messages of severity U:", "Input lines:",
    "Host variable declarations:", "Cursor names:", "Statement names:", "Maximum bytes Used:"};

int listing_reset(ListingRecord *rec) {
  if (!rec) return 1;
  std::memset(rec, 0, sizeof *rec);
  return 0;
}

namespace {

/* One drained group of diagnostics: its whole marker line (a diagnostic
** far out on a long line keeps its marker) and all its messages. */
struct Group {
  long line = -1;
  std::string marker;
  std::string messages;

  void take(DiagnosticsCollector *c) { line = diag_take_line_group(c, &marker, &messages); }
};

void print_with_marker(FILE *out, const Group &g) {
  std::fprintf(out, "                   %s\n", g.marker.c_str());
  std::fputs(g.messages.c_str(), out);
  std::fputs("\n", out);
}

void print_with_heading(FILE *out, const Group &g) {
  std::fprintf(out, "Line %ld:\n", g.line);
  std::fputs(g.messages.c_str(), out);
  std::fputs("\n", out);
}

/* Reads one whole line with its newline; false at the end. A NUL byte in
** the line is kept as a blank, so it can neither end the line early nor
** join it to the next one when written. */
bool read_line(FILE *in, std::string *line) {
  line->clear();
  for (int ch; (ch = std::getc(in)) != EOF;) {
    line->push_back(ch == '\0' ? ' ' : static_cast<char>(ch));
    if (ch == '\n') break;
  }
  return !line->empty();
}

/* Writes a source line, breaking it after every width - 20 characters. */
void write_text(FILE *out, const std::string &text, uint16_t width) {
  size_t piece = width > NUMBER_WIDTH ? width - NUMBER_WIDTH : 0;
  if (piece == 0 || text.size() < piece) {
    std::fwrite(text.data(), 1, text.size(), out);
    return;
  }
  for (size_t i = 0; i < text.size(); i++) {
    if (i > 0 && i % piece == 0 && text[i] != '\n') std::fputs("\n                   ", out);
    std::fputc(text[i], out);
  }
}

}  // namespace

void write_listing(DiagnosticsCollector *c, ListingRecord *rec, FILE *input, FILE *listing,
                   uint16_t width) {
  if (!listing) return;
  Group g;
  if (diag_peek_line(c) == 0) {
    g.take(c);
    if (g.messages[0]) {
      if (input) print_with_marker(listing, g);
      else print_with_heading(listing, g);
    }
  }
  if (!input) {
    while (diag_peek_line(c) >= 0) {
      g.take(c);
      print_with_heading(listing, g);
    }
    return;
  }
  const ListingLineMap *map = rec ? rec->line_map : nullptr;
  std::string text;
  long output = 1;
  for (long line = 1; read_line(input, &text); line++) {
    while (map && map->input_line < line) map = map->next;
    if (map && map->input_line == line && map->count > 0) {
      std::fprintf(listing, "%5ld %5ld-%-5ld ", line, output, output + map->count - 1);
      output += map->count;
    } else {
      std::fprintf(listing, "%5ld %5ld        ", line, output);
      output++;
    }
    write_text(listing, text, width);
    if (diag_peek_line(c) == line) {
      if (text.back() != '\n') std::fputs("\n", listing);
      g.take(c);
      print_with_marker(listing, g);
    }
  }
  /* Diagnostics past the last line (at the end of input, or at lines of
  ** other files) follow the source under their line headings; left in the
  ** queue they would fail the run without saying why. */
  while (diag_peek_line(c) >= 0) {
    g.take(c);
    print_with_heading(listing, g);
  }
  if (rec && rec->stats[LST_INPUT_LINES] != 0)
    for (int i = 0; i < LST_COUNT; i++) std::fprintf(listing, "%s%d\n", kStatLabels[i], rec->stats[i]);
}
