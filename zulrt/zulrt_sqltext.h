/*
** zulrt_sqltext.h - reading the statement texts of precompiled programs.
**
** A statement text carries one placeholder per bind, in bind order: a colon
** and a name (":ticket", ":s1"), optionally followed by its indicator, written
** either directly (":s2:i2") or with the word INDICATOR (":x INDICATOR :xi").
** The scanner replaces every placeholder by a parameter of its own (":b1",
** ":b2", ...), so each bind is passed as a value and none is ever pasted into
** the text. For SELECT ... INTO it also removes the INTO clause (the first
** INTO after the statement's SELECT, up to the FROM at the same level) and
** counts the placeholders it held: those are the output binds. Quoted
** strings, quoted identifiers and comments are copied unchanged.
*/
#ifndef ZULRT_SQLTEXT_H
#define ZULRT_SQLTEXT_H

#include <string>
#include <vector>

enum ZulrtScanResult : int {
  ZULRT_SCAN_OK = 0,
  ZULRT_SCAN_NO_INTO = 1,   /* SELECT INTO without an INTO clause at the top level */
  ZULRT_SCAN_UNCLOSED = 2,  /* a quote or comment is not closed */
};

struct ZulrtScannedSql {
  std::string sql;           /* the text with numbered parameters */
  std::vector<bool> output;  /* per placeholder in text order: in the INTO clause */
  int parameters = 0;        /* placeholders left in sql */
  std::vector<std::string> names; /* per placeholder in text order: its name as written */
};

/* zulrt_ScanSql: scan text; with select_into, take the INTO clause out.
** Returns ZULRT_SCAN_OK or why the text cannot be used; out is filled. */
ZulrtScanResult zulrt_ScanSql(const std::string& text, bool select_into, ZulrtScannedSql* out);

#endif
