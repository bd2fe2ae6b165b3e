/*
** The product banner of the database client library: the first line a
** program prints, naming the program and its release.
*/
#ifndef ZUL73_BANNER_H
#define ZUL73_BANNER_H

#include <cstddef>
#include <cstdint>

/*
** Writes the banner of product (e.g. "Kaz*C/C++") at release version into
** buf (size bytes, NUL-terminated):
**
**     <product>: Release 2.2.0.2.0 - Production\n\n
**
** The release is read from version: the top byte, then the next five hex
** digits (0x02202000 gives 2.2.0.2.0). flags is reserved (0). Returns 0, or 1
** when the banner was cut to fit (or size is 0).
*/
int zulbanner(char *buf, size_t size, const char *product, uint32_t version, int flags);

#endif /* ZUL73_BANNER_H */
