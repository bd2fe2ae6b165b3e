/*
** Logon-area services of the database client library for programs that hold
** one database session in a caller-owned block (the precompiler's semantic
** checking): making the logon data area, the session test, the error text,
** the password prompt and the three calls that end a session.
*/
#ifndef ZUL73_LOGON_AREA_H
#define ZUL73_LOGON_AREA_H

#include <cstddef>

#include "zul73.h"

/* Bytes of the block a logon data area is made in. */
#define ZUL_LOGON_BLOCK 256

/*
** Makes the logon data area in block, a zero-filled block of size bytes
** (at least ZUL_LOGON_BLOCK). Returns the area every later call takes, or
** NULL when block is NULL or too small.
*/
ZulHda *zullogonarea(void *block, size_t size);

/* Non-zero while a database session is open on the area. */
int zulsessionopen(ZulHda *area);

/* The text of the area's last error into buf (NUL-terminated, cut to size).
** Returns its length. */
int zulerrortext(ZulHda *area, char *buf, size_t size);

/*
** Logs on for checking (ZUL_MODE_CHECK): the user, the password and the
** connect text (a service of the services map or a database file; empty for
** ZULMAR_SID) are taken as they stand, each a value of its own, so no part
** can be read as another part or as a connection keyword. Returns 0, or the
** client's error code (its text from zulerrortext).
*/
int zullogoncheck(ZulHda *area, const char *user, const char *password, const char *connect);

/*
** Prints prompt on the terminal and reads a password into buf (size bytes:
** at most size - 1 characters are kept) from it with echo off; the line end
** is dropped. The
** password is never echoed. Without a terminal nothing is read (standard
** input may be the program's data) and 1 is returned; 1 also when nothing
** could be read. Returns 0 on success.
*/
int zulpromptpassword(const char *prompt, char *buf, size_t size);

/*
** End of a session, called in this order: zulendwork rolls back what the
** session left open (checking never changes the database), zullogoffarea
** logs off, zulreleasearea clears the area for reuse. Each returns 0, or the
** client's error code; on an area without a session each does nothing and
** returns 0.
*/
int zulendwork(ZulHda *area);
int zullogoffarea(ZulHda *area);
int zulreleasearea(ZulHda *area);

#endif /* ZUL73_LOGON_AREA_H */
