/*
** Every message used as a printf format, with the arguments the code passes.
** The catalogue test checks each catalogue text against this table, and
** kz_msg_format refuses a text whose conversions differ.
*/
#include "kz_messages.h"

const MessageFormat kz_message_formats[] = {
    /* driver: the input file name */
    {"KR2", 101, "s"},
    {"KR2", 102, "s"},
    {"KR2", 107, "s"},
    {"KR2", 108, "s"},
    {"KR2", 109, "s"},
    /* console lines before a diagnostic: line, column, file name */
    {"KG2", 14, "dds"},
    {"KG2", 19, "dds"},
    {"KG2", 20, "dds"},
    {"KPE", 205, "dds"},
    /* full parsing: the form of C it does not read */
    {"KPE", 212, "s"},
    {"KCS", 353, "dds"},
    {"KCS", 356, "dds"},
    /* code generation: the name of an undeclared host variable */
    {"KCS", 322, "s"},
    /* code generation: the largest statement number */
    {"KCS", 399, "d"},
    /* code generation: rows of host arrays */
    {"KCS", 344, "d"},
    /* VARCHAR declarations: length and name; rounded length, name, count */
    {"KCS", 1003, "ds"},
    {"KCS", 1149, "dsd"},
    /* placeholders: counter; counter twice */
    {"KCS", 1139, "d"},
    {"KCS", 1174, "dd"},
    /* line directive: line, file name */
    {"KCS", 1172, "ds"},
    /* FIPS report */
    {"KCF", 1, "dds"},
    {"KCF", 2, "s"},
    {"KCF", 12, "ds"},
    {"KCF", 13, "s"},
    {"KCF", 17, "dd"},
    {"KCF", 29, "d"},
    /* parse engine: the offending symbol's text, an expected symbol's name */
    {"VX", 103, "s"},
    {"VX", 105, "s"},
    {"VX", 112, "s"},
    {"VX", 116, "s"},
};

const size_t kz_message_format_count = sizeof kz_message_formats / sizeof kz_message_formats[0];
