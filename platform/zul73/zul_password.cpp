/*
** zul_password.cpp - PBKDF2-HMAC-SHA256 password hashes (nettle).
*/
#include "zul_password.h"

#include <nettle/pbkdf2.h>
#include <sys/random.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const unsigned kIterations = 4096;
/* The most rounds a stored form may name and still be checked. Whoever may
** write a database's user table (its owner, through any SQLite client)
** writes the form a logon is checked against, and a form naming millions of
** rounds would make each logon cost the checking process (root's, for a
** database read through a reader) seconds of work. Forms this library writes
** name kIterations. */
const unsigned kMostIterations = 100000;
const size_t kSaltBytes = 16;
const size_t kHashBytes = 32;
/* The longest salt a stored form may give and still be checked: four times
** what this library writes. The salt is hashed at every round, so a form
** with a salt of megabytes, written by whoever may write the user table,
** would cost the checking process seconds a logon as a form of too many
** rounds would. */
const size_t kMostSaltBytes = 64;

std::atomic<unsigned long> g_derivations{0};

std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool FromHex(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; k++) {
      char c = hex[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

void Derive(const std::string& password, unsigned iterations, const std::vector<uint8_t>& salt,
            uint8_t* out) {
  g_derivations++;
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                     iterations, salt.size(), salt.data(), kHashBytes, out);
}

}  // namespace

std::string zul_HashPassword(const std::string& password) {
  std::vector<uint8_t> salt(kSaltBytes);
  if (getrandom(salt.data(), salt.size(), 0) != static_cast<ssize_t>(salt.size())) return "";
  uint8_t hash[kHashBytes];
  Derive(password, kIterations, salt, hash);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + ToHex(salt.data(), salt.size()) +
         "$" + ToHex(hash, kHashBytes);
}

bool zul_CheckPassword(const std::string& password, const std::string& stored) {
  const std::string prefix = "pbkdf2-sha256$";
  if (stored.compare(0, prefix.size(), prefix) != 0) return false;
  size_t p1 = prefix.size();
  size_t p2 = stored.find('$', p1);
  if (p2 == std::string::npos) return false;
  size_t p3 = stored.find('$', p2 + 1);
  if (p3 == std::string::npos) return false;
  std::string iter_text = stored.substr(p1, p2 - p1);
  if (iter_text.empty() || iter_text.size() > 7 ||
      iter_text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned iterations = static_cast<unsigned>(std::strtoul(iter_text.c_str(), nullptr, 10));
  if (iterations == 0 || iterations > kMostIterations) return false;
  /* Lengths first: a salt or hash of other than the sizes checked is not
  ** even decoded. */
  const size_t salt_digits = p3 - p2 - 1, hash_digits = stored.size() - p3 - 1;
  if (salt_digits == 0 || salt_digits > 2 * kMostSaltBytes || hash_digits != 2 * kHashBytes)
    return false;
  std::vector<uint8_t> salt, want;
  if (!FromHex(stored.substr(p2 + 1, salt_digits), &salt)) return false;
  if (!FromHex(stored.substr(p3 + 1), &want) || want.size() != kHashBytes) return false;
  uint8_t got[kHashBytes];
  Derive(password, iterations, salt, got);
  unsigned diff = 0;
  for (size_t i = 0; i < kHashBytes; i++) diff |= got[i] ^ want[i];
  return diff == 0;
}

unsigned long zul_PasswordDerivations() { return g_derivations.load(); }
