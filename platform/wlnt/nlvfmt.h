/*
** nlvfmt: printf-style formatting into a std::string, shared by the trace,
** log and file printers of this library.
*/
#ifndef WLNT_NLVFMT_H
#define WLNT_NLVFMT_H

#include <cstdarg>
#include <string>

/* Formats fmt with ap (not consumed beyond a copy) into a string of any length; "" on a bad format. */
std::string nlvfmt(const char *fmt, va_list ap);

#endif /* WLNT_NLVFMT_H */
