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
**     <product>: Release 7.3.2.1.3 - Production\n\n
**
** The release is read from version as the product numbers its versions
** (ZULMAR_VERSION_NUMBER): major << 24 | minor << 20 | release << 12 | port
** release << 8 | patch, so 0x07302103 gives 7.3.2.1.3, the release the
** agent's banners name too. flags is reserved (0). Returns 0, or 1 when the
** banner was cut to fit (or size is 0).
*/
int zulbanner(char *buf, size_t size, const char *product, uint32_t version, int flags);

#endif /* ZUL73_BANNER_H */
