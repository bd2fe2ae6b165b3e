/*
** zulrt_positioned.h - UPDATE and DELETE WHERE CURRENT OF: the row identity
** a FOR UPDATE cursor fetches beside its select list, and the texts that
** name the cursor's table.
**
** A cursor whose query is FOR UPDATE over a single table is opened with the
** pseudo-column ROWID after its select list (the database layer reads it as
** SQLite's rowid or PostgreSQL's ctid); every fetch keeps the identity of
** the last row it brought. The positioned statement's text ends with
** "ROWID = :zulrowid", which the library binds to that identity, so the
** statement changes exactly the row fetched last and never another.
*/
#ifndef ZULRT_POSITIONED_H
#define ZULRT_POSITIONED_H

#include <cstdint>
#include <string>
#include <vector>

/* The row identity of one cursor. */
struct ZulrtRowIdentity {
  int position = 0;           /* its select-list position (from 1), 0 for none */
  std::string table;          /* the cursor's table, upper case unless quoted */
  std::string refusal;        /* why a FOR UPDATE cursor has none */
  std::string last;           /* the identity of the row fetched last */
  bool have_row = false;      /* a row was fetched and the cursor is on it */
  bool null_identity = false; /* the row fetched last came without one (a view's) */
  /* where the fetch writes the identities of a batch */
  std::vector<char> buf;
  std::vector<int16_t> ind;
  std::vector<uint16_t> rlen;
  std::vector<uint16_t> rcode;
};

/* Room for one row identity as text. */
constexpr int kZulrtRowIdentityRoom = 64;

/* zulrt_WithRowIdentity: for a query that is FOR UPDATE at its top level
** and reads one table, the text with ", ROWID" after its select list, and
** the table's name; an empty text otherwise, with *why saying what stands
** in the way (nothing for a query without FOR UPDATE). */
std::string zulrt_WithRowIdentity(const std::string& query, std::string* table, std::string* why);

/* zulrt_PositionedTable: the table an UPDATE or DELETE text changes, upper
** case unless quoted; false when the text names none that can be read. */
bool zulrt_PositionedTable(const std::string& text, std::string* table);

#endif
