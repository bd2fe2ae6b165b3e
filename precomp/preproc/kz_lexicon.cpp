/*
** The front end's word tables and the spelling table.
*/
#include "kz_lexicon.h"

#include <cstring>

#include "kz_diag.h"

/* Words of the directive table, with their preprocessor-grammar codes. */
const WordRow kz_directive_words[DIRECTIVE_WORD_COUNT] = {
    {"begin", 336},  {"create", 354},   {"define", 322}, {"elif", 323},    {"else", 324},
    {"end", 337},    {"end-exec", 348}, {"endif", 325},  {"error", 326},   {"exec", 334},
    {"function", 355}, {"if", 327},     {"ifdef", 328},  {"ifndef", 329},  {"include", 330},
    {"line", 331},   {"or", 359},       {"zulmar", 340}, {"package", 356}, {"pragma", 332},
    {"procedure", 357}, {"replace", 360}, {"sql", 335},  {"trigger", 358}, {"type", 339},
    {"undef", 333},  {"var", 338},
};

/* C keywords with their main-grammar codes. */
const WordRow kz_c_keywords[C_KEYWORD_COUNT] = {
    {"auto", 313},   {"break", 314},  {"case", 315},     {"char", 316},     {"const", 317},
    {"continue", 318}, {"default", 319}, {"defined", 320}, {"do", 321},     {"double", 322},
    {"else", 323},   {"enum", 324},   {"extern", 325},   {"float", 326},    {"for", 327},
    {"goto", 328},   {"if", 329},     {"int", 330},      {"long", 331},     {"register", 332},
    {"return", 333}, {"short", 334},  {"signed", 335},   {"sizeof", 336},   {"static", 339},
    {"struct", 340}, {"switch", 341}, {"typedef", 342},  {"union", 343},    {"unsigned", 344},
    {"void", 346},   {"volatile", 347}, {"while", 348},
};

/* Words of the precompiler's own statements. */
const WordRow kz_precompiler_words[PRECOMPILER_WORD_COUNT] = {
    {"define", 367}, {"endif", 372},  {"exec", 377},        {"ifdef", 388},      {"ifndef", 389},
    {"option", 466}, {"zulmar", 468}, {"sql_context", 337}, {"sql_cursor", 338}, {"varchar", 345},
};

/*
** SQL words. Each carries the code of the main-grammar terminal named by the
** word in upper case with a trailing underscore (dec: DECI_); words that are
** also C keywords or precompiler words carry those codes.
*/
const WordRow kz_sql_words[SQL_WORD_COUNT] = {
    {"all", 427}, {"allocate", 502}, {"alter", 428}, {"analyze", 539}, {"and", 429}, {"any", 430},
    {"arraylen", 497}, {"as", 431}, {"asc", 432}, {"at", 354}, {"audit", 433}, {"avg", 514},
    {"begin", 355}, {"between", 434}, {"bind", 356}, {"break", 314}, {"by", 357}, {"char", 316},
    {"character", 358}, {"charf", 503}, {"charz", 504}, {"close", 359}, {"comment", 435},
    {"commit", 360}, {"committed", 515}, {"connect", 361}, {"context", 505}, {"continue", 318},
    {"count", 436}, {"create", 437}, {"current", 438}, {"currval", 516}, {"cursor", 362},
    {"database", 363}, {"date", 364}, {"dec", 517}, {"decimal", 365}, {"declare", 366},
    {"default", 319}, {"define", 367}, {"delete", 439}, {"desc", 440}, {"describe", 368},
    {"descriptor", 369}, {"display", 370}, {"distinct", 441}, {"do", 321}, {"double", 322},
    {"drop", 442}, {"else", 323}, {"enable", 506}, {"end", 371}, {"endif", 372}, {"escape", 443},
    {"exclusive", 444}, {"exec", 377}, {"execute", 381}, {"exists", 445}, {"explain", 540},
    {"fetch", 384}, {"float", 326}, {"for", 327}, {"force", 446}, {"found", 385}, {"free", 507},
    {"from", 447}, {"function", 498}, {"get", 448}, {"go", 386}, {"goto", 328}, {"grant", 449},
    {"group", 450}, {"having", 451}, {"uxf", 452}, {"identified", 387}, {"ifdef", 388},
    {"ifndef", 389}, {"immediate", 390}, {"in", 453}, {"indicator", 391}, {"insert", 454},
    {"integer", 392}, {"intersect", 455}, {"into", 393}, {"is", 456}, {"isolation", 522},
    {"level", 457}, {"like", 458}, {"list", 394}, {"lock", 459}, {"long", 331}, {"max", 518},
    {"message", 508}, {"min", 519}, {"minus", 460}, {"mod", 461}, {"mode", 462}, {"nextval", 520},
    {"noaudit", 463}, {"not", 395}, {"notfound", 396}, {"nowait", 464}, {"null", 397},
    {"number", 398}, {"numeric", 521}, {"of", 465}, {"only", 523}, {"open", 399}, {"option", 466},
    {"or", 467}, {"zulmar", 468}, {"order", 469}, {"package", 499}, {"precision", 400},
    {"prepare", 401}, {"prior", 470}, {"procedure", 500}, {"put", 471}, {"raw", 402},
    {"read", 524}, {"real", 403}, {"reference", 404}, {"release", 405}, {"rem", 473},
    {"rename", 472}, {"replace", 544}, {"revoke", 474}, {"role", 542}, {"rollback", 406},
    {"row", 475}, {"rowid", 407}, {"rownum", 476}, {"savepoint", 525}, {"section", 408},
    {"segment", 509}, {"select", 409}, {"serializable", 526}, {"set", 477}, {"share", 478},
    {"smallint", 410}, {"some", 479}, {"sql_context", 337}, {"sql_cursor", 338}, {"sql", 411},
    {"sqlerror", 412}, {"sqlwarning", 413}, {"start", 480}, {"statement", 414}, {"stddev", 528},
    {"stop", 415}, {"string", 416}, {"sum", 527}, {"sysdate", 481}, {"table", 417},
    {"threads", 510}, {"to", 418}, {"tools", 501}, {"transaction", 529}, {"trigger", 543},
    {"truncate", 541}, {"uid", 482}, {"union", 343}, {"unique", 483}, {"unsigned", 344},
    {"update", 484}, {"use", 511}, {"user", 485}, {"using", 420}, {"validate", 486},
    {"values", 487}, {"varchar", 345}, {"varchar2", 421}, {"variables", 422}, {"variance", 530},
    {"varnum", 423}, {"varraw", 424}, {"whenever", 425}, {"where", 488}, {"with", 489},
    {"work", 426}, {"write", 531},
};

/* Spellings, sorted by key: single characters, operators, compound words. */
const SpellingRow kz_spellings[SPELLING_COUNT] = {
    {'!', "!"},   {'%', "%"},   {'&', "&"},   {'(', "("},   {')', ")"},   {'*', "*"},
    {'+', "+"},   {',', ","},   {'-', "-"},   {'.', "."},   {'/', "/"},   {':', ":"},
    {';', ";"},   {'<', "<"},   {'=', "="},   {'>', ">"},   {'?', "?"},   {'@', "@"},
    {'[', "["},   {']', "]"},   {'^', "^"},   {'{', "{"},   {'|', "|"},   {'}', "}"},
    {'~', "~"},
    {285, "*="},  {286, "/="},  {287, "%="},  {288, "+="},  {289, "-="},  {290, "<<="},
    {291, ">>="}, {292, "&="},  {293, "|="},  {294, "^="},  {295, "~="},  {296, ":="},
    {297, "||"},  {298, "&&"},  {299, "=="},  {300, "!="},  {301, "<="},  {302, ">="},
    {303, "<<"},  {304, ">>"},  {305, "++"},  {306, "--"},  {307, "->"},  {308, "..."},
    {309, ".."},  {310, "<>"},  {311, "**"},  {312, "=>"},
    {SPELL_EXEC, "exec"}, {SPELL_SQL, "sql"}, {SPELL_EXEC_SQL, "exec sql"},
    {SPELL_EXEC_SQL_BEGIN, "exec sql begin"}, {SPELL_EXEC_SQL_END, "exec sql end"},
    {SPELL_END_EXEC, "end-exec"}, {SPELL_EXEC_ZULMAR, "exec zulmar"},
    {SPELL_EXEC_SQL_VAR, "exec sql var"}, {SPELL_EXEC_SQL_TYPE, "exec sql type"},
    {SPELL_EXEC_ZULMAR_ELSE, "exec zulmar else"}, {SPELL_EXEC_ZULMAR_ENDIF, "exec zulmar endif"},
    {SPELL_HINT_OPEN, "/*+"}, {SPELL_HINT_CLOSE, "*/"}, {SPELL_STRUCT, "struct "},
};

/* Words pass 2 predefines as empty macros, in this order. */
const char *const kz_ignorable_words[IGNORABLE_WORD_COUNT] = {
    "_asm",   "_cdecl",  "__cdecl",  "const",    "_CRTIMP", "__declspec",      "dllimport",
    "far",    "_far",    "__far",    "huge",     "_huge",   "__huge",          "__inline",
    "near",   "_near",   "__near",   "_pascal",  "__pascal", "_stdcall",       "__stdcall",
    "DECLSPEC_IMPORT", "volatile",
};

// Fills table with one entry per row, keyed by the row's text, whose value is a node that make
// builds from the row's code. The same spelling can carry different codes in different word tables
// ("define" is 322 as a directive but 367 as a precompiler word, and 322 is "double" among the C
// keywords), so rows have to go into a table used with the grammar their codes belong to. Returns
// 0 when all rows are in, -1 at the first failure.
int load_word_table(SymbolTable *table, const WordRow *rows, size_t count, KeywordNodeMaker make,
                    void *owner) {
  // Rows are taken in order and their order has no effect on the loop, so these word tables need
  // not be sorted, unlike kz_spellings. count must not exceed the length of rows; a count of 0
  // leaves the table untouched and succeeds.
  for (size_t i = 0; i < count; i++) {
    // owner is handed through to make unread, so it has to be whatever the chosen make expects.
    TreeNode *node = make(owner, rows[i].code);
    // Nothing is rolled back on failure: entries of earlier rows stay in the table, so after -1 it
    // holds only the first part of the words.
    if (!node) return -1;
    // The node pointer itself is stored as the symbol's value, so a lookup has to cast it back to
    // TreeNode *, as include_name_from_macro does for macros, and the node must live as long as
    // the table is consulted.
    if (!symtab_insert(table, nullptr, rows[i].text, reinterpret_cast<SymValue>(node))) return -1;
  }
  return 0;
}

// Finds the text of a token code or SPELL_ key by binary search in kz_spellings. This relies on
// strictly ascending keys: characters by their code, then 285 to 312, then the SPELL_ values,
// which therefore have to be above 312 and rise in the order of their rows. A row added out of
// order can hide itself and others.
const char *token_spelling(int key) {
  // The candidates are the half-open range from low up to but not including high, so high starts
  // one past the last row.
  size_t low = 0, high = SPELLING_COUNT;
  while (low < high) {
    // With the 67 rows listed, key 299 probes rows 33 (293), 50 (310), 42 (302), 38 (298), 40
    // (300) and 39 (299), and yields "==".
    size_t mid = (low + high) / 2;
    // Both branches drop mid from the range, low by stepping past it and high by excluding it, so
    // the range shrinks on each turn and the loop ends.
    if (key > kz_spellings[mid].key) low = mid + 1;
    else if (key < kz_spellings[mid].key) high = mid;
    else return kz_spellings[mid].text;
  }
  // Reached only for a key without a row, such as '#' or a letter, or a number between '~' and
  // 285; the constant false makes the check fail whatever the key was.
  check_or_abort(false, 30400, 0);
  return "";
}

// Writes name in lower case to buf and returns 1 if that changed it, 0 if not. The include search
// uses both results: for "Sqlca" it retries with the "sqlca" left in buf, while for "sqlca" it
// gives up the second pass, which would only try the same paths again.
int differs_from_lower_case(const char *name, const LxCharset *cs, char *buf, size_t cap) {
  // The conversion follows the character set cs, and the result may differ in length from name;
  // try_include_directory allows four bytes for each byte of name plus the terminator. buf must be
  // separate from name, since converting in place would make the comparison below find them equal
  // every time.
  lxtlower(cs, buf, cap, name);
  // buf is filled in either case, so a caller may ignore the result and just take the text, as is
  // done for the extension.
  return std::strcmp(buf, name) != 0;
}
