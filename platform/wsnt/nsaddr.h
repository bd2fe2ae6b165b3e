/*
** Address texts of the session layer: the parenthesised name-value form,
** read with the network support library's bindings.
*/
#ifndef ZULMAR_WSNT_NSADDR_H
#define ZULMAR_WSNT_NSADDR_H

#include <cstddef>

#include "nstransport.h"

int nsaddr_parse(const char* text, size_t len, bool listening, NsAddress* out);

#endif
