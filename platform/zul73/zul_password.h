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
** form that does not parse, or names more than 100,000 rounds, never
** matches. The comparison takes the same time whichever byte differs. */
bool zul_CheckPassword(const std::string& password, const std::string& stored);

#endif
