// A database reader's standard error reaches the trace of the process that
// started it ("the reader of PATH (process N) wrote: TEXT"): a sanitizer's
// report there is a fault of the reader, which the tests that start readers
// fail on.
#ifndef ZT_READER_REPORTS_H
#define ZT_READER_REPORTS_H

#include <sstream>
#include <string>

namespace zt {

// The lines of text (a trace, or the lines readers wrote) in which a reader
// passed on a sanitizer's report; "" when there is none.
inline std::string reader_reports(const std::string &text) {
  static const char *const kReports[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                         "WARNING: ThreadSanitizer", "runtime error:"};
  std::istringstream in(text);
  std::string found;
  for (std::string line; std::getline(in, line);) {
    if (line.find("the reader of ") == std::string::npos ||
        line.find(") wrote: ") == std::string::npos)
      continue;
    for (const char *report : kReports) {
      if (line.find(report) != std::string::npos) {
        found += line + "\n";
        break;
      }
    }
  }
  return found;
}

}  // namespace zt

#endif
