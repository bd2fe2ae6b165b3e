/*
** The precompiler's option table. Names, help texts and keyword texts are
** messages of facility KR2: name 1000 + n, help 1100 + n, keyword 1200 + k.
*/
#include "kz_options.h"

namespace {

// Defines the table of options as constant data, one row per option, built by a macro for each
// kind of option from small arrays of default and allowed values. Those arrays hold keyword
// numbers for the text options and plain integers for the others. The option processor copies the
// defaults into its values first, then checks each given value against the allowed ones.
const int32_t kNo[] = {0};
const int32_t kYes[] = {1};
const int32_t kYesNo[] = {0, 1};

/* defaults and allowed values by option */
const int32_t kCodeDef[] = {KW_KR_C}, kCodeSet[] = {KW_ANSI_C, KW_CPP, KW_KR_C};
const int32_t kCharsetDef[] = {KW_SINGLE_BYTE}, kCharsetSet[] = {KW_SINGLE_BYTE, KW_MULTI_BYTE};
const int32_t kHeaderDef[] = {KW_H};
// An option with this default still starts with one stored value, the text of KW_EMPTY, so its
// count is 1 and not 0.
const int32_t kEmpty[] = {KW_EMPTY};
// The order of a set matters: option_set takes the first entry whose text begins with the given
// value, so an abbreviation that fits two entries goes to the earlier one.
const int32_t kCharMapDef[] = {KW_VARCHAR2},
              kCharMapSet[] = {KW_CHARZ, KW_STRING, KW_CHARF, KW_VARCHAR2};
const int32_t kFipsDef[] = {KW_NONE}, kFipsSet[] = {KW_NONE, KW_SQL89, KW_SQL92, KW_YES, KW_NO};
const int32_t k80[] = {80};
const int32_t k132[] = {132};
const int32_t kLtypeDef[] = {KW_NONE}, kLtypeSet[] = {KW_NONE, KW_SHORT, KW_LONG};
// The two numbers of a range are its lowest and highest value, both allowed: 10 and 1024 pass, 9
// and 1025 are refused.
const int32_t k1024[] = {1024}, kLiteralRange[] = {10, 1024};
const int32_t k10[] = {10};
const int32_t kModeDef[] = {KW_ZULMAR}, kModeSet[] = {KW_ANSI, KW_ISO, KW_ZULMAR};
const int32_t kWidthRange[] = {30, 256};
const int32_t kParseDef[] = {KW_NONE}, kParseSet[] = {KW_FULL, KW_PARTIAL, KW_NONE};
const int32_t kCheckDef[] = {KW_SYNTAX},
              kCheckSet[] = {KW_NONE, KW_SYNTAX, KW_SEMANTICS, KW_FULL, KW_LIMITED};

#define YESNO(n, def, inl) \
  {n, n, OPT_DESC_YESNO, inl, 0, OPT_YESNO, 1, def, OPT_SET_LIST, 2, kYesNo}
// The count comes from sizeof, so set must be the name of an array; a pointer would give a wrong
// count.
#define KEYWORD(n, def, set, inl)                                                \
  {n, n, OPT_DESC_TEXT, inl, 0, OPT_TEXT, 1, def, OPT_SET_LIST,                  \
   static_cast<int32_t>(sizeof set / sizeof set[0]), set}
#define TEXT(n, def, inl) {n, n, OPT_DESC_TEXT, inl, 0, OPT_TEXT, 1, def, OPT_SET_FREE, 0, nullptr}
#define TEXTLIST(n, inl) \
  {n, n, OPT_DESC_TEXT, inl, 0, OPT_TEXT_LIST, 1, kEmpty, OPT_SET_FREE, 0, nullptr}
#define INTEGER(n, def, inl) \
  {n, n, OPT_DESC_INTEGER, inl, 0, OPT_INTEGER, 1, def, OPT_SET_FREE, 0, nullptr}
#define RANGE(n, def, range, inl) \
  {n, n, OPT_DESC_INTEGER, inl, 0, OPT_INTEGER, 1, def, OPT_SET_RANGE, 2, range}

}  // namespace

// Row n must stand at index n, because the processor reaches a descriptor by its position.
// OPT_COUNT fixes the length: a row too many does not compile, but a forgotten one leaves a zeroed
// descriptor at the end.
const OptionDescriptor kz_option_table[OPT_COUNT] = {
    YESNO(0, kNo, 0),                         /* auto_connect */
    YESNO(1, kNo, 0),                         /* hold_cursor */
    KEYWORD(2, kCodeDef, kCodeSet, 0),        /* code */
    KEYWORD(3, kCharsetDef, kCharsetSet, 0),  /* comp_charset */
    TEXT(4, kHeaderDef, 0),                   /* header */
    TEXT(5, kEmpty, 0),                       /* cpp_suffix */
    KEYWORD(6, kCharMapDef, kCharMapSet, 0),  /* char_map */
    YESNO(7, kNo, 0),                         /* def_sqlcode */
    TEXTLIST(8, 0),                           /* define */
    YESNO(9, kYes, 1),                        /* errors */
    KEYWORD(10, kFipsDef, kFipsSet, 1),       /* fips */
    YESNO(11, kNo, 1),                        /* release_cursor */
    TEXT(12, kEmpty, 0),                      /* iname */
    TEXTLIST(13, 1),                          /* include */
    INTEGER(14, k80, 0),                      /* input_width */
    YESNO(15, kNo, 0),                        /* lines */
    TEXT(16, kEmpty, 0),                      /* lname */
    INTEGER(17, k132, 0),                     /* page_width */
    KEYWORD(18, kLtypeDef, kLtypeSet, 1),     /* ltype */
    RANGE(19, k1024, kLiteralRange, 1),       /* maxliteral */
    INTEGER(20, k10, 1),                      /* maxopencursors */
    KEYWORD(21, kModeDef, kModeSet, 0),       /* mode */
    TEXTLIST(22, 0),                          /* nls_char */
    YESNO(23, kNo, 0),                        /* nls_local */
    TEXT(24, kEmpty, 0),                      /* oname */
    YESNO(25, kNo, 1),                        /* sqlca_call */
    INTEGER(26, k80, 0),                      /* page_length */
    RANGE(27, k80, kWidthRange, 0),           /* output_width */
    KEYWORD(28, kParseDef, kParseSet, 0),     /* parse */
    YESNO(29, kNo, 1),                        /* stmt_cache */
    YESNO(30, kYes, 1),                       /* select_error */
    KEYWORD(31, kCheckDef, kCheckSet, 1),     /* sqlcheck */
    TEXTLIST(32, 0),                          /* sys_include */
    YESNO(33, kNo, 0),                        /* unsafe_null */
    YESNO(34, kNo, 0),                        /* threads */
    YESNO(35, kNo, 0),                        /* fixed_char */
    TEXT(36, kEmpty, 0),                      /* userid */
    YESNO(37, kNo, 0),                        /* varchar */
    YESNO(38, kYes, 1),                       /* xref */
};

// Arguments without "=" fill these in order: the first goes to OPT_INAME, the second to OPT_ONAME.
const int32_t kz_positional_options[2] = {OPT_INAME, OPT_ONAME};

// Pairs of a first message number and a count. The processor adds a text number to entry 0, 2 or
// 4, so option 13 has its name in message 1013 and its help in 1113.
const int32_t kz_option_text_index[6] = {1000, OPT_COUNT, 1100, OPT_COUNT, 1200, KW_COUNT};
