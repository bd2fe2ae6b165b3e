/*
** Helpers of the run record shared by every pass.
*/
#include "kz_run_context.h"

#include <cstdio>

void console_print(const char *text) { std::fputs(text, stdout); }
