/*
** zul_errors.cpp - texts of the client's return codes.
*/
#include "zul_backend.h"

#include <cstdio>

namespace {

// Turns the client's numeric return codes into message texts, recognises a backend message that
// reports a numeric overflow, and splits a logon string into its parts. The code table is constant
// and is read by zul_ErrorText alone. The functions keep no state between calls and do not call
// one another, so they may be used in any order.
struct CodeText {
  int code;
  const char* text;
};

/* Every code the client returns. Keep in step with the enum in zul73.h. */
const CodeText kCodeTexts[] = {
    {ZUL_OK, "completed without error"},
    {ZUL_ERR_UNIQUE, "a row with the same key is already there"},
    {ZUL_ERR_BUSY, "another session holds a lock on the database; try again"},
    {ZUL_ERR_INTERNAL, "the database failed in a way of its own"},
    {ZUL_ERR_INVALID_SQL, "the statement could not be understood"},
    {ZUL_ERR_INVALID_IDENT, "no column or function of that name"},
    {ZUL_ERR_NO_TABLE, "no table or view of that name"},
    {ZUL_ERR_EXISTS, "an object of that name is there already"},
    {ZUL_ERR_INVALID_CURSOR, "the cursor is not open or holds no statement"},
    {ZUL_ERR_FETCH_SEQUENCE, "nothing to fetch: no query is open, or its rows have ended"},
    {ZUL_ERR_NOT_IN_LIST, "no such select-list item"},
    {ZUL_ERR_NOT_ALL_BOUND, "a placeholder of the statement has no value"},
    {ZUL_ERR_BAD_ARGUMENT, "a call was given an argument it cannot take"},
    {ZUL_ERR_NOT_LOGGED_ON, "the call needs a session that has logged on"},
    {ZUL_ERR_CANCELLED, "the statement was stopped on request"},
    {ZUL_ERR_LOGON_DENIED, "the user name or the password was refused"},
    {ZUL_ERR_PRIVILEGES, "the account may not do that"},
    {ZUL_ERR_STARTING, "the database is starting or stopping and takes no sessions"},
    {ZUL_ERR_NOT_AVAILABLE, "the database cannot be reached"},
    {ZUL_ERR_RESTRICTED, "the database takes privileged accounts only for now"},
    {ZUL_ERR_BIND_NAME, "no placeholder of that name or position"},
    {ZUL_ERR_ALREADY_STARTED, "the database is running already; stop it first"},
    {ZUL_ERR_ALREADY_MOUNTED, "the database is mounted already"},
    {ZUL_ERR_NOT_OPEN, "the database is not open"},
    {ZUL_ERR_CANNOT_CLOSE, "that step of a shutdown cannot come now"},
    {ZUL_ERR_IO, "a database file could not be read or written"},
    {ZUL_ERR_NULL_INSERT, "a column that must have a value was given NULL"},
    {ZUL_ERR_TOO_LARGE, "the value is wider than its column"},
    {ZUL_ERR_NO_DATA, "no row found, or none left"},
    {ZUL_ERR_OVERFLOW, "a computed number is too large for its type"},
    {ZUL_ERR_PRECISION, "the number has more whole digits than its column holds"},
    {ZUL_ERR_DIVIDE_ZERO, "a number was divided by zero"},
    {ZUL_ERR_NULL_FETCHED, "a NULL was fetched into a variable without an indicator"},
    {ZUL_ERR_TRUNCATED, "a fetched value was cut to fit its variable"},
    {ZUL_ERR_HOST_RANGE, "a fetched number does not fit its integer variable"},
    {ZUL_ERR_NOT_MOUNTED, "the database is not mounted"},
    {ZUL_ERR_ALREADY_OPEN, "the database is open already"},
    {ZUL_ERR_CORRUPT, "a database file is damaged"},
    {ZUL_ERR_BAD_NUMBER, "the text is not a number"},
    {ZUL_ERR_BAD_DATE, "the text of a date does not follow its format"},
    {ZUL_ERR_TOO_MANY_ROWS, "a query for one row found more than one"},
    {ZUL_ERR_CHECK, "the row breaks a check rule of its table"},
    {ZUL_ERR_FOREIGN_KEY, "the change breaks a foreign key between two tables"},
    {ZUL_ERR_LOST, "the connection to the database broke during the call"},
    {ZUL_ERR_NOT_CONNECTED, "there is no connection to the database"},
    {ZUL_ERR_BAD_TYPE, "the client does not handle that variable type"},
    {ZUL_ERR_UNSUPPORTED, "this database cannot do that"},
    {ZUL_ERR_NO_MEMORY, "the process ran out of memory"},
    {ZUL_ERR_READ_ONLY, "the database was opened for reading only"},
    {ZUL_ERR_BAD_SERVICE, "no database service of that name is known"},
};

}  // namespace

// Looks for either wording anywhere in the text, so words around it do not matter, but letter case
// does. An empty text gives false.
bool zul_OverflowFailure(const std::string& text) {
  return text.find("integer overflow") != std::string::npos ||
         text.find(kZulOverflowText) != std::string::npos;
}

/* zul_ErrorText: "ZUL-nnnnn: text" for a code, with " (detail)" appended when
** the backend gave a text of its own. An unknown code gets a generic text
** that still names its number. */
std::string zul_ErrorText(int code, const std::string& detail) {
  // Stays null when the table holds no such code, which selects the generic text below.
  const char* text = nullptr;
  // The first entry with the code wins; a second entry for the same code would never be reached.
  for (const CodeText& ct : kCodeTexts) {
    if (ct.code == code) {
      text = ct.text;
      break;
    }
  }
  // Holds the prefix and the table text only. "ZUL-01114: " takes 11 of the 95 usable characters,
  // which leaves 84 for the text; snprintf would cut a longer one.
  char head[96];
  if (text)
    std::snprintf(head, sizeof head, "ZUL-%05d: %s", code, text);
  else
    std::snprintf(head, sizeof head, "ZUL-%05d: message %d not found", code, code);
  // The detail is joined to a string, not written into the fixed buffer, so its length is not
  // limited by head.
  std::string out = head;
  if (!detail.empty()) out += " (" + detail + ")";
  return out;
}

/* zul_SplitLogon: user before the first '/', service after the last '@',
** the password between. Without '/' the whole user part is the user name and
** the password is empty; without '@' the service is empty. */
void zul_SplitLogon(const std::string& conn, ZulLogonParts* parts) {
  // A copy, because the service part is cut off it below.
  std::string head = conn;
  parts->service.clear();
  // Searching from the end lets a password hold '@': "u/p@q@svc" gives user "u", password "p@q"
  // and service "svc". Without the last part, "u/p@q" gives password "p" and service "q".
  size_t at = head.rfind('@');
  if (at != std::string::npos) {
    parts->service = head.substr(at + 1);
    // Cutting the service off before the search for '/' keeps a path there from being split:
    // "u@/data/x" gives user "u", an empty password and service "/data/x".
    head.resize(at);
  }
  // The first '/' ends the user name, so later ones belong to the password: "u/a/b" gives password
  // "a/b".
  size_t slash = head.find('/');
  if (slash == std::string::npos) {
    parts->user = head;
    // The caller's structure may still hold a password from an earlier call.
    parts->password.clear();
  } else {
    parts->user = head.substr(0, slash);
    parts->password = head.substr(slash + 1);
  }
}
