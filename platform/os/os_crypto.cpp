/*
** Random bytes, HMAC-SHA256 and constant-time comparison (see os_crypto.h).
*/
#include "os_crypto.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

// Stateless wrappers over getrandom and nettle; each HMAC is computed whole in one call, on a
// stack context.
int os_RandomBytes(void *buf, size_t n) {
  auto *p = static_cast<uint8_t *>(buf);
  size_t got = 0;
  while (got < n) {
    // A call may return fewer bytes than asked: if 256 of 300 arrive, the next pass requests the
    // last 44 at p + 256.
    ssize_t r = getrandom(p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // On -1, buf may already be partly filled.
    if (r <= 0) return -1;
    got += size_t(r);
  }
  return 0;
}

void os_HmacSha256(const void *key, size_t key_len, const void *msg, size_t msg_len,
                   unsigned char out[OS_HMAC_SIZE]) {
  struct hmac_sha256_ctx c;
  hmac_sha256_set_key(&c, key_len, static_cast<const uint8_t *>(key));
  hmac_sha256_update(&c, msg_len, static_cast<const uint8_t *>(msg));
  hmac_sha256_digest(&c, OS_HMAC_SIZE, out);
}

int os_SameBytes(const void *a, const void *b, size_t n) { return memeql_sec(a, b, n) ? 1 : 0; }
