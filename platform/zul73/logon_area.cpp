/*
** Logon-area services over the handle family.
*/
#include "logon_area.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

enum { PASSWORD_MAX = 64 };

ZulHda *zullogonarea(void *block, size_t size) {
  if (!block || size < ZUL_LOGON_BLOCK || size < sizeof(ZulHda)) return nullptr;
  auto *area = static_cast<ZulHda *>(block);
  zhinit(area);
  return area;
}

int zulsessionopen(ZulHda *area) {
  return area && area->session && zhcnok(area) ? 1 : 0;
}

int zulerrortext(ZulHda *area, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  return area ? zherror(area, buf, size) : 0;
}

int zulpromptpassword(const char *prompt, char *buf, size_t size) {
  if (!buf || size == 0) return 1;
  buf[0] = '\0';
  FILE *tty = std::fopen("/dev/tty", "r+");
  FILE *in = tty ? tty : stdin;
  FILE *out = tty ? tty : stderr;
  std::fputs(prompt ? prompt : "", out);
  std::fflush(out);
  int fd = fileno(in);
  termios saved{};
  bool quiet = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (quiet) {
    termios noecho = saved;
    noecho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &noecho);
  }
  char line[PASSWORD_MAX + 2];
  bool got = std::fgets(line, sizeof line, in) != nullptr;
  if (quiet) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", out);
  }
  if (tty) std::fclose(tty);
  if (!got) return 1;
  line[std::strcspn(line, "\r\n")] = '\0';
  size_t cap = size < size_t{PASSWORD_MAX} ? size : size_t{PASSWORD_MAX};
  size_t len = std::strlen(line);
  if (len > cap - 1) len = cap - 1;
  std::memcpy(buf, line, len);
  buf[len] = '\0';
  std::memset(line, 0, sizeof line);
  return 0;
}

int zulendwork(ZulHda *area) {
  return area && area->session ? zhrollback(area) : 0;
}

int zullogoffarea(ZulHda *area) {
  return area && area->session ? zhlogoff(area) : 0;
}

int zulreleasearea(ZulHda *area) {
  if (area) std::memset(static_cast<void *>(area), 0, sizeof *area);
  return 0;
}
