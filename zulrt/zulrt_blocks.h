/*
** zulrt_blocks.h - the KX/SQL blocks the library can run without a KX/SQL
** compiler: a block whose one statement opens a cursor variable, either
**
**   BEGIN OPEN :cv FOR query; END;        (any database: the query is run)
**   BEGIN :cv := function(arguments); END;  (a server function returning a
**                                           cursor, where the database has
**                                           them: PostgreSQL's refcursor)
**
** Every other block is refused: neither SQLite nor PostgreSQL compiles
** KX/SQL.
*/
#ifndef ZULRT_BLOCKS_H
#define ZULRT_BLOCKS_H

#include <string>

struct ZulrtBlockForm {
  enum Kind { kOther, kOpenFor, kAssignCall } kind = kOther;
  std::string target; /* the cursor variable's placeholder name */
  std::string body;   /* the query, or the function call */
};

/* zulrt_ReadBlock: which of the forms above text is. */
ZulrtBlockForm zulrt_ReadBlock(const std::string& text);

/* zulrt_QuotedName: name as a double-quoted SQL identifier. */
std::string zulrt_QuotedName(const std::string& name);

#endif
