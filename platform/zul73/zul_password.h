/*
** zul_password.h - salted password hashes of the database user table.
**
** Stored form: "pbkdf2-sha256$<iterations>$<salt, 32 hex>$<hash, 64 hex>".
*/
#ifndef ZUL_PASSWORD_H
#define ZUL_PASSWORD_H

#include <string>

/* zul_HashPassword: a new stored form for password with a fresh random salt.
** Returns an empty string when no random bytes could be had. */
std::string zul_HashPassword(const std::string& password);

/* zul_CheckPassword: true when password matches the stored form. A stored
** form that does not parse, names more than 100,000 rounds, gives a salt
** of no byte or of more than 64 bytes, or a hash of other than 32 bytes,
** never matches, and is refused before any hashing. The comparison takes
** the same time whichever byte differs. */
bool zul_CheckPassword(const std::string& password, const std::string& stored);

/* zul_PasswordDerivations: how many key derivations (each the rounds of a
** stored form) this process has made, to show what a check cost. */
unsigned long zul_PasswordDerivations();

#endif
