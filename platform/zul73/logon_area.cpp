/*
** Logon-area services over the handle family.
*/
#include "logon_area.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "zul_core.h"


ZulHda *zullogonarea(void *block, size_t size) {
  // The second size test keeps the cast within the block should ZulHda ever outgrow
  // ZUL_LOGON_BLOCK.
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

int zullogoncheck(ZulHda *area, const char *user, const char *password, const char *connect) {
  if (!area) return ZUL_ERR_BAD_ARGUMENT;
  // This also wipes the session pointer, so a session still open on the area must be logged off
  // first.
  zhinit(area);
  ZulLogonParts parts;
  parts.user = user ? user : "";
  parts.password = password ? password : "";
  parts.service = connect ? connect : "";
  ZulError err;
  ZulSession *s = nullptr;
  int rc = zulc_LogonParts(std::move(parts), ZUL_MODE_CHECK, &s, &err);
  if (rc != 0) {
    // A failed logon leaves no session on the area, so the full error is kept apart and the area
    // holds just the code.
    zulc_LogonError() = err;
    area->status.rc = static_cast<uint16_t>(rc);
    return rc;
  }
  area->magic = s->id;
  area->session = s;
  return 0;
}

/* Restores the terminal's settings when the prompt ends, however it ends. */
struct EchoOff {
  int fd;
  termios saved{};
  bool changed = false;
  explicit EchoOff(int f) : fd(f) {
    // changed stays false here, so the destructor leaves the terminal alone.
    if (tcgetattr(fd, &saved) != 0) return;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the line end, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    changed = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (changed) tcsetattr(fd, TCSAFLUSH, &saved);
  }
};

int zulpromptpassword(const char *prompt, char *buf, size_t size) {
  if (!buf || size == 0) return 1;
  buf[0] = '\0';
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 1;
  FILE *tty = fdopen(fd, "r+");
  // Until fdopen succeeds the descriptor must be closed by hand; afterwards fclose does it.
  if (!tty) {
    close(fd);
    return 1;
  }
  /* room for size - 1 characters, the line end and the terminator */
  std::vector<char> line(size + 1);
  bool got;
  {
    /* echo goes off before the prompt shows, so nothing typed after it is echoed */
    EchoOff quiet(fd);
    std::fputs(prompt ? prompt : "", tty);
    std::fflush(tty);
    got = std::fgets(line.data(), static_cast<int>(line.size()), tty) != nullptr;
  }
  // This closes fd too, so EchoOff must already have restored the terminal through it.
  std::fclose(tty);
  if (got) {
    line[std::strcspn(line.data(), "\r\n")] = '\0';
    size_t len = std::strlen(line.data());
    // With size 9, fgets can deliver nine characters; the ninth is dropped to leave room for the
    // terminator.
    if (len > size - 1) len = size - 1;
    std::memcpy(buf, line.data(), len);
    buf[len] = '\0';
  }
  // Wipes the password copy before the vector frees it, with a call the compiler may not drop as a
  // dead store.
  explicit_bzero(line.data(), line.size());
  return got ? 0 : 1;
}

int zulendwork(ZulHda *area) {
  return area && area->session ? zhrollback(area) : 0;
}

int zullogoffarea(ZulHda *area) {
  return area && area->session ? zhlogoff(area) : 0;
}

int zulreleasearea(ZulHda *area) {
  // Only clears memory: call it after zullogoffarea, or the pointer to a live session is lost.
  if (area) std::memset(static_cast<void *>(area), 0, sizeof *area);
  return 0;
}
