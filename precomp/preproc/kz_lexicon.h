/*
** The front end's word tables: the directive words of the pass-1 scanner;
** the C keywords, precompiler words and SQL words with which pass 2
** classifies words for the main grammar; the spelling table that turns a
** token code or spelling key back into text; and the words pass 2 ignores.
*/
#ifndef KZ_LEXICON_H
#define KZ_LEXICON_H

#include <cstddef>
#include <cstdint>

#include "glossa32_text.h"
#include "kz_symtab.h"
#include "kz_tree.h"

/* One word and its token code. */
struct WordRow {
  const char *text;
  int16_t code;
};

/* One spelling: a token code or spelling key and its text. */
struct SpellingRow {
  int16_t key;
  const char *text;
};

enum {
  DIRECTIVE_WORD_COUNT = 27, C_KEYWORD_COUNT = 33, PRECOMPILER_WORD_COUNT = 10,
  SQL_WORD_COUNT = 181, SPELLING_COUNT = 67, IGNORABLE_WORD_COUNT = 23,
  C_KEYWORD_BUCKETS = 83, PRECOMPILER_WORD_BUCKETS = 23, SQL_WORD_BUCKETS = 353
};

/* Spelling keys that are not token codes. */
enum {
  SPELL_EXEC = 350, SPELL_SQL = 351, SPELL_EXEC_SQL = 352, SPELL_EXEC_SQL_BEGIN = 353,
  SPELL_EXEC_SQL_END = 354, SPELL_END_EXEC = 355, SPELL_EXEC_ZULMAR = 356,
  SPELL_EXEC_SQL_VAR = 357, SPELL_EXEC_SQL_TYPE = 358, SPELL_EXEC_ZULMAR_ELSE = 359,
  SPELL_EXEC_ZULMAR_ENDIF = 360, SPELL_HINT_OPEN = 361, SPELL_HINT_CLOSE = 362,
  SPELL_STRUCT = 999
};

extern const WordRow kz_directive_words[DIRECTIVE_WORD_COUNT];
extern const WordRow kz_c_keywords[C_KEYWORD_COUNT];
extern const WordRow kz_precompiler_words[PRECOMPILER_WORD_COUNT];
extern const WordRow kz_sql_words[SQL_WORD_COUNT];
extern const SpellingRow kz_spellings[SPELLING_COUNT];
extern const char *const kz_ignorable_words[IGNORABLE_WORD_COUNT];

/* Makes the P_KEYWD node that a word table holds for a row's code, or NULL. */
typedef TreeNode *(*KeywordNodeMaker)(void *owner, int16_t code);

/*
** Enters every row, in order, into table's global level with the node that
** make gives for its code. Returns 0, or -1 when a node or an entry could
** not be made.
*/
int load_word_table(SymbolTable *table, const WordRow *rows, size_t count, KeywordNodeMaker make,
                    void *owner);

/*
** The text of a spelling key, found by halving the sorted table. A key that
** is not there is an internal consistency failure (30400); the text is then
** empty.
*/
const char *token_spelling(int key);

/*
** Writes the lower-case form of name into buf (cap bytes) and returns 1 when
** it differs from name, 0 when name was already in lower case.
*/
int differs_from_lower_case(const char *name, const LxCharset *cs, char *buf, size_t cap);

#endif /* KZ_LEXICON_H */
