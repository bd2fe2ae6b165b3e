/*
** Small cryptographic helpers over nettle and the kernel's random source:
** random bytes, HMAC-SHA256 and a comparison that takes the same time
** whatever the bytes are.
*/
#ifndef PLATFORM_OS_CRYPTO_H
#define PLATFORM_OS_CRYPTO_H

#include <stddef.h>

enum { OS_HMAC_SIZE = 32 };

/* Fills buf with n bytes from the kernel's random source. Returns 0, or -1
** when the source cannot be read. */
int os_RandomBytes(void *buf, size_t n);

/* out = HMAC-SHA256(key, msg). */
void os_HmacSha256(const void *key, size_t key_len, const void *msg, size_t msg_len,
                   unsigned char out[OS_HMAC_SIZE]);

/* 1 when the n bytes of a and b are equal, else 0; the time taken does not
** depend on where they differ. */
int os_SameBytes(const void *a, const void *b, size_t n);

#endif /* PLATFORM_OS_CRYPTO_H */
