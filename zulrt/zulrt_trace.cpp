/*
** The call trace: one line per library call into the file named by
** ZULRT_TRACE.
*/
#include "zulrt_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_trace_lock;

const char* TracePath() {
  static const char* path = [] {
    const char* p = std::getenv("ZULRT_TRACE");
    return (p && *p) ? p : static_cast<const char*>(nullptr);
  }();
  return path;
}

}  // namespace

bool zulrt_TraceOn() { return TracePath() != nullptr; }

void zulrt_TraceLine(const std::string& line) {
  const char* path = TracePath();
  if (!path) return;
  std::lock_guard<std::mutex> hold(g_trace_lock);
  /* opened per line: the file stays whole when the program forks or ends
  ** without running its exit handlers */
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

std::string zulrt_TraceQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}
