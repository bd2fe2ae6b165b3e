/*
** zuldbadm - make a SQLite database file for the database client, and add or
** replace its accounts.
**
**   zuldbadm create FILE
**   zuldbadm user FILE NAME [--privileged] [--password-stdin]
**
** create makes FILE (never over an existing file) with the account table and
** the instance state "open". user stores NAME (kept in upper case) with a
** salted PBKDF2 hash of its password; --privileged lets it log on as SYSDBA
** or SYSOPER. The password is asked for on the terminal with echo off (twice),
** or read as the first line of standard input with --password-stdin; it is
** never taken from the command line.
*/
#include "logon_area.h"
#include "zul73.h"
#include "product_version.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

/* The usage on to; 0 for --help on the standard output, else 2. */
int Usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: zuldbadm create FILE\n"
               "       zuldbadm user FILE NAME [--privileged] [--password-stdin]\n");
  return to == stdout ? 0 : 2;
}

/* Reads one line from fd, without its line end; false at end of file before
** any character or on a read failure. */
bool ReadLine(int fd, std::string* out) {
  out->clear();
  char c;
  bool any = false;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') break;
    *out += c;
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

/* Asks on the terminal with echo off; false without a terminal. The buffer
** holds the longest line a terminal takes in canonical mode (4095 bytes). */
bool AskTerminal(const char* prompt, std::string* out) {
  char typed[4097] = {};
  bool ok = zulpromptpassword(prompt, typed, sizeof typed) == 0;
  *out = typed;
  explicit_bzero(typed, sizeof typed);
  return ok;
}

/* Wipes a password's bytes before the string lets them go. */
void Wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); i++) p[i] = 0;
  s->clear();
}

int User(const char* file, const char* name, bool privileged, bool from_stdin) {
  std::string password, again;
  if (from_stdin) {
    if (!ReadLine(0, &password)) {
      std::fprintf(stderr, "zuldbadm: no password on standard input\n");
      return 1;
    }
  } else {
    if (!AskTerminal("Password: ", &password)) {
      std::fprintf(stderr, "zuldbadm: no terminal to ask for the password (use --password-stdin)\n");
      return 1;
    }
    if (!AskTerminal("Password again: ", &again) || again != password) {
      Wipe(&password);
      Wipe(&again);
      std::fprintf(stderr, "zuldbadm: the passwords differ\n");
      return 1;
    }
    Wipe(&again);
  }
  if (password.empty()) {
    std::fprintf(stderr, "zuldbadm: the password is empty\n");
    return 1;
  }
  if (access(file, F_OK) != 0) {
    Wipe(&password);
    std::fprintf(stderr, "zuldbadm: %s: no such database file\n", file);
    return 1;
  }
  char err[512] = "";
  int rc = zuldb_SetUser(file, name, password.c_str(), privileged ? 1 : 0, err, sizeof err);
  Wipe(&password);
  if (rc != 0) {
    std::fprintf(stderr, "zuldbadm: %s\n", err);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
  if (ProductVersionAsked(argc, argv, "zuldbadm")) return 0;
  if (argc == 3 && std::strcmp(argv[1], "create") == 0) {
    char err[512] = "";
    if (zuldb_Create(argv[2], err, sizeof err) != 0) {
      std::fprintf(stderr, "zuldbadm: %s\n", err);
      return 1;
    }
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "user") == 0) {
    bool privileged = false, from_stdin = false;
    for (int i = 4; i < argc; i++) {
      if (std::strcmp(argv[i], "--privileged") == 0)
        privileged = true;
      else if (std::strcmp(argv[i], "--password-stdin") == 0)
        from_stdin = true;
      else
        return Usage();
    }
    return User(argv[2], argv[3], privileged, from_stdin);
  }
  return Usage();
}
