/*
** kxs23_text.h - reading statement texts at their top level: words outside
** string literals, quoted names, comments and parentheses.
*/
#ifndef KXS23_TEXT_H
#define KXS23_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

/* The kinds of statement text the checking layer tells apart. */
enum class KxsTextKind : int {
  Sql,        /* a statement for the database's parser */
  Query,      /* SELECT or WITH: a query, perhaps with an INTO list */
  TableDecl,  /* DECLARE name TABLE (columns) */
  CursorDecl, /* DECLARE CURSOR name IS query; BEGIN NULL; END */
  Block,      /* any other KX/SQL block: DECLARE ... or BEGIN ... */
  Unit,       /* a stored unit: CREATE [OR REPLACE] PROCEDURE ... */
};

/* A statement text taken apart. */
struct KxsText {
  KxsTextKind kind = KxsTextKind::Sql;
  std::string sql;       /* what goes to the database */
  int into_count = -1;   /* host variables of a query's INTO list, -1 for none */
  int placeholders = 0;  /* distinct placeholder names of the whole text, INTO list included */
  std::vector<std::string> names; /* those names in order of first use, without their ':' */
};

/*
** Offset of the first top-level occurrence of word (upper case, matched
** regardless of case, as a whole word) at or after from; npos when none.
*/
size_t kxs_find_word(const std::string &text, const char *word, size_t from = 0);

/* The text without leading blanks and without trailing blanks and ';'. */
std::string kxs_trim(const std::string &text);

/* Takes a statement text apart: its kind and the text for the database. */
KxsText kxs_read_text(const std::string &text);

#endif /* KXS23_TEXT_H */
