// Reads a statement back from a generated C file: its block (found by the
// comment that replaced the statement) and its entry in the cud array,
// decoded field by field as the run-time library decodes it.
#ifndef CUD_READER_H
#define CUD_READER_H

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace cudr {

/* One statement as the generated file gives it; code -1 when not found. */
struct Statement {
  int code = -1; /* the code word, 0x1000 cleared as the cud holds it */
  int number = -1;
  int iters = -1; /* sqlstm.iters when a number, -1 for a host expression */
  std::string iters_text;
  int at_number = -1;
  std::string at_name; /* the AT name's characters */
  std::string binds;   /* "mode/type/length" per bind, blank-separated */
  std::string harc;    /* sqharc of each bind with a dimension, blank-separated */
  std::string call;    /* the run-time call line */
  std::string block;
};

/* The values of the cud array. */
inline std::vector<int> cud_values(const std::string &c) {
  std::vector<int> v;
  size_t at = c.find("sqlcud0[] =\n{");
  if (at == std::string::npos) return v;
  size_t end = c.find("};", at);
  std::string body = c.substr(at + 13, end - at - 13);
  for (char &ch : body)
    if (ch == ',' || ch == '\n') ch = ' ';
  std::istringstream in(body);
  for (int x; in >> x;) v.push_back(x);
  return v;
}

/* The statement whose comment is "EXEC SQL " stmt ";" (the nth such one). */
inline Statement statement_of(const std::string &c, const std::string &stmt, int nth = 0) {
  Statement s;
  size_t at = std::string::npos;
  for (int k = 0; k <= nth; k++) {
    at = c.find("/* EXEC SQL " + stmt + "; */{", at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return s;
  }
  size_t end = c.find("\n}\n", at);
  s.block = c.substr(at, end - at);
  auto after = [&](const std::string &key) -> std::string {
    size_t p = s.block.find(key);
    if (p == std::string::npos) return std::string();
    return s.block.substr(p + key.size(), s.block.find(";\n", p) - p - key.size());
  };
  int offset = std::atoi(after("sqlstm.offset = (unsigned int  )").c_str());
  s.iters_text = after("sqlstm.iters = (unsigned int  )");
  s.iters = !s.iters_text.empty() && std::isdigit(static_cast<unsigned char>(s.iters_text[0]))
                ? std::atoi(s.iters_text.c_str())
                : -1;
  size_t call = s.block.find("sqlcxt(");
  if (call != std::string::npos) s.call = s.block.substr(call, s.block.find('\n', call) - call);
  std::vector<int> v = cud_values(c);
  if (offset < 2 || static_cast<size_t>(offset + 14) > v.size()) return s;
  s.number = v[offset + 3];
  s.code = v[offset + 6];
  s.at_number = v[offset + 12];
  bool at_host = (s.code & 0x400) != 0;
  int hosts = v[offset + 9] + (at_host ? 1 : 0);
  int name_length = at_host ? 0 : v[offset + 13];
  for (int i = 0; i < name_length; i++) s.at_name += static_cast<char>(v[offset + 14 + i]);
  size_t first = static_cast<size_t>(offset + 14 + name_length);
  for (int i = 0; i < hosts; i++) {
    std::string n = std::to_string(i);
    std::string length = after("sqlstm.sqhstl[" + n + "] = (unsigned int  )");
    if (!s.binds.empty()) s.binds += " ";
    s.binds += std::to_string(v[first + 4 * i]) + "/" + std::to_string(v[first + 4 * i + 1]) + "/" +
               (length.empty() ? "0" : length);
    std::string harc = after("sqlstm.sqharc[" + n + "] = (unsigned int   *)");
    if (!harc.empty()) s.harc += (s.harc.empty() ? "" : " ") + harc;
  }
  return s;
}

/* Whether a generated file is what a failed unit leaves: the prologue
** (and any literal host values), with no header, cud array or program text. */
inline bool prologue_only(const std::string &c) {
  return c.rfind("\n/* Result Sets Interface */\n", 0) == 0 &&
         c.find("/* Thread Safety */") != std::string::npos &&
         c.find("sqlcud0") == std::string::npos && c.find("sqlcxt") == std::string::npos &&
         c.find("EXEC SQL") == std::string::npos;
}

}  // namespace cudr

#endif  // CUD_READER_H
