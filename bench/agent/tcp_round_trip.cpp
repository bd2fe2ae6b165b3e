// The anchor of a console program's call: a whole process that connects to
// 127.0.0.1:PORT over TCP, sends one byte, reads it back and exits (0 when
// the byte came back). bench_console times it beside zulconsole.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(std::atoi(argv[1])));
  char b = 'x';
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
            write(fd, &b, 1) == 1 && read(fd, &b, 1) == 1;
  close(fd);
  return ok ? 0 : 1;
}
