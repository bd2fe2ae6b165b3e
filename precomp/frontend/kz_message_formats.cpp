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
    /* console lines: line, column, file name */
    {"KG2", 14, "dds"},
    {"KG2", 19, "dds"},
    {"KG2", 20, "dds"},
    {"KPE", 205, "dds"},
    {"KCS", 353, "dds"},
    {"KCS", 356, "dds"},
};

const size_t kz_message_format_count = sizeof kz_message_formats / sizeof kz_message_formats[0];
