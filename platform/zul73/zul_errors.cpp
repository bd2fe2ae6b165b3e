/*
** zul_errors.cpp - texts of the client's return codes.
*/
#include "zul_backend.h"

#include <cstdio>

namespace {

struct CodeText {
  int code;
  const char* text;
};

/* Every code the client returns. Keep in step with the enum in zul73.h. */
const CodeText kCodeTexts[] = {
    {ZUL_OK, "normal, successful completion"},
    {ZUL_ERR_UNIQUE, "unique constraint violated"},
    {ZUL_ERR_BUSY, "resource busy, database locked by another session"},
    {ZUL_ERR_INTERNAL, "internal error in the database backend"},
    {ZUL_ERR_INVALID_SQL, "invalid SQL statement"},
    {ZUL_ERR_INVALID_IDENT, "invalid identifier"},
    {ZUL_ERR_NO_TABLE, "table or view does not exist"},
    {ZUL_ERR_EXISTS, "name is already used by an existing object"},
    {ZUL_ERR_INVALID_CURSOR, "invalid cursor"},
    {ZUL_ERR_FETCH_SEQUENCE, "fetch out of sequence"},
    {ZUL_ERR_NOT_IN_LIST, "variable not in select list"},
    {ZUL_ERR_NOT_ALL_BOUND, "not all variables bound"},
    {ZUL_ERR_BAD_ARGUMENT, "invalid argument to a client call"},
    {ZUL_ERR_NOT_LOGGED_ON, "not logged on"},
    {ZUL_ERR_CANCELLED, "user requested cancel of current operation"},
    {ZUL_ERR_LOGON_DENIED, "invalid username/password; logon denied"},
    {ZUL_ERR_PRIVILEGES, "insufficient privileges"},
    {ZUL_ERR_STARTING, "ZULMAR initialization or shutdown in progress"},
    {ZUL_ERR_NOT_AVAILABLE, "ZULMAR not available"},
    {ZUL_ERR_RESTRICTED, "ZULMAR only available to users with RESTRICTED SESSION privilege"},
    {ZUL_ERR_BIND_NAME, "illegal variable name/number"},
    {ZUL_ERR_ALREADY_STARTED, "cannot start already-running ZULMAR - shut it down first"},
    {ZUL_ERR_ALREADY_MOUNTED, "database already mounted"},
    {ZUL_ERR_NOT_OPEN, "database not open"},
    {ZUL_ERR_CANNOT_CLOSE, "shutdown step out of order"},
    {ZUL_ERR_IO, "error reading or writing a database file"},
    {ZUL_ERR_NULL_INSERT, "cannot insert NULL"},
    {ZUL_ERR_TOO_LARGE, "inserted value too large for column"},
    {ZUL_ERR_NO_DATA, "no data found"},
    {ZUL_ERR_PRECISION, "value larger than specified precision allowed for this column"},
    {ZUL_ERR_DIVIDE_ZERO, "divisor is equal to zero"},
    {ZUL_ERR_NULL_FETCHED, "fetched column value is NULL"},
    {ZUL_ERR_TRUNCATED, "fetched column value was truncated"},
    {ZUL_ERR_HOST_RANGE, "fetched number does not fit its integer variable"},
    {ZUL_ERR_NOT_MOUNTED, "database not mounted"},
    {ZUL_ERR_ALREADY_OPEN, "a database already open by the instance"},
    {ZUL_ERR_CORRUPT, "database file corrupted"},
    {ZUL_ERR_BAD_NUMBER, "invalid number"},
    {ZUL_ERR_BAD_DATE, "date does not match its format"},
    {ZUL_ERR_TOO_MANY_ROWS, "SELECT INTO returned more than one row"},
    {ZUL_ERR_CHECK, "check constraint violated"},
    {ZUL_ERR_FOREIGN_KEY, "integrity constraint violated"},
    {ZUL_ERR_LOST, "end-of-file on communication channel"},
    {ZUL_ERR_NOT_CONNECTED, "not connected to ZULMAR"},
    {ZUL_ERR_BAD_TYPE, "unsupported external data type"},
    {ZUL_ERR_UNSUPPORTED, "feature not supported by the database backend"},
    {ZUL_ERR_NO_MEMORY, "out of process memory"},
    {ZUL_ERR_READ_ONLY, "database open for read-only access"},
    {ZUL_ERR_BAD_SERVICE, "listener could not resolve the service name"},
};

}  // namespace

/* zul_ErrorText: "ZUL-nnnnn: text" for a code, with " (detail)" appended when
** the backend gave a text of its own. An unknown code gets a generic text
** that still names its number. */
std::string zul_ErrorText(int code, const std::string& detail) {
  const char* text = nullptr;
  for (const CodeText& ct : kCodeTexts) {
    if (ct.code == code) {
      text = ct.text;
      break;
    }
  }
  char head[96];
  if (text)
    std::snprintf(head, sizeof head, "ZUL-%05d: %s", code, text);
  else
    std::snprintf(head, sizeof head, "ZUL-%05d: message %d not found", code, code);
  std::string out = head;
  if (!detail.empty()) out += " (" + detail + ")";
  return out;
}

/* zul_SplitLogon: user before the first '/', service after the last '@',
** the password between. Without '/' the whole user part is the user name and
** the password is empty; without '@' the service is empty. */
void zul_SplitLogon(const std::string& conn, ZulLogonParts* parts) {
  std::string head = conn;
  parts->service.clear();
  size_t at = head.rfind('@');
  if (at != std::string::npos) {
    parts->service = head.substr(at + 1);
    head.resize(at);
  }
  size_t slash = head.find('/');
  if (slash == std::string::npos) {
    parts->user = head;
    parts->password.clear();
  } else {
    parts->user = head.substr(0, slash);
    parts->password = head.substr(slash + 1);
  }
}
