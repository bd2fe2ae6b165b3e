/*
** zulrt_trace.h - the call trace of the run-time library.
**
** When the environment variable ZULRT_TRACE names a file, every call into
** the library appends one line to it (the file is made with mode 0600):
**
**   sqlcxt code=<c> number=<n> line=<l> iters=<i> binds=<k> [bind=<mode>:<type>:<length>:<i|->]... result=<sqlcode> rows=<r> [error="<text>"] sql="<text>"
**   sqlbuft length=<n>
**   sqlgs2t state=<SQLSTATE>
**   sqlzult
**
** One bind= field per bind of the statement entry, in order: its mode (1 in,
** 2 out, 3 both), external type, length, and i when an indicator is given.
** error= is the whole text of a failure (a status area keeps only its first
** 70 bytes). sql= is the statement text as the program passed it (pieces sent with
** sqlbuft first), with '"', '\\' and line ends escaped; host values never
** appear in the trace.
*/
#ifndef ZULRT_TRACE_H
#define ZULRT_TRACE_H

#include <string>

/* zulrt_TraceOn: whether a trace file is named (read once). */
bool zulrt_TraceOn();

/* zulrt_TraceLine: appends line and a newline to the trace file; a file
** that cannot be opened or written is passed over. */
void zulrt_TraceLine(const std::string& line);

/* zulrt_TraceQuote: text in double quotes with '"', '\\', newline and tab
** escaped. */
std::string zulrt_TraceQuote(const std::string& text);

#endif
