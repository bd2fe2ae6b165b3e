/*
** mib_command.cpp - the zultolvex command: object identifiers, names, and
** calls of the subtrees' get and get-next handlers.
*/
#include "mib_command.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_context.h"
#include "interp_mibnames.h"
#include "mib_request.h"
#include "mib_tables.h"

namespace {

constexpr size_t kMaxComponents = 128;

/* Dotted numbers: starts and ends with a digit, no two dots in a row. */
bool numeric_form(const std::string &s) {
  // The casts matter because isdigit is undefined for negative char values, which bytes above 127
  // can be.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front())) ||
      !std::isdigit(static_cast<unsigned char>(s.back())))
    return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '.') {
      // Reading one character ahead stays inside the text, since the check above ensured that the
      // last character is a digit and not a dot.
      if (s[i + 1] == '.') return false;
    } else if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

/* The OID text of a name, by bisection of the sorted table; NULL when absent. */
const std::string *lookup_name(const MibNameTable *t, const std::string &name) {
  // An empty table must leave here, because size() - 1 would wrap round to a huge index.
  if (!t || t->entries.empty()) return nullptr;
  size_t low = 0, high = t->entries.size() - 1;
  // The range shrinks until low and high are neighbours. With 5 entries mid is 2 first, and a
  // greater name moves low to 2 and mid to 3. The first and last entries are never a mid, so both
  // ends are compared after the loop. The table must be sorted in strcmp's byte order.
  while (high - low >= 2) {
    size_t mid = low + (high - low) / 2;
    int c = std::strcmp(name.c_str(), t->entries[mid].name.c_str());
    if (c == 0) return &t->entries[mid].oid;
    if (c < 0) high = mid;
    else low = mid;
  }
  if (t->entries[low].name == name) return &t->entries[low].oid;
  if (t->entries[high].name == name) return &t->entries[high].oid;
  return nullptr;
}

/* Splits dotted numbers into components; false when one does not fit 32 bits. */
bool parse(const std::string &s, std::vector<uint32_t> *out) {
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t dot = s.find('.', pos);
    std::string part = s.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    // strtoull reports a number beyond 64 bits just through errno, which it does not clear on
    // success, so it is zeroed before each part.
    errno = 0;
    unsigned long long v = std::strtoull(part.c_str(), nullptr, 10);
    // 4294967295 is the largest component taken; 4294967296 is refused. The size is tested before
    // the push, so a 129th component fails.
    if (errno || v > 0xFFFFFFFFull || out->size() >= kMaxComponents) return false;
    out->push_back(static_cast<uint32_t>(v));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return true;
}

/* The value text of an answered varbind by its column's class. */
std::string value_text(const MibAnswer &a) {
  const unsigned char *bytes = a.bytes.data();
  switch (a.def->cls) {
    case MIB_CLASS_INTEGER:
    case MIB_CLASS_UNSIGNED:
      return std::to_string(a.value);
    case MIB_CLASS_IPADDRESS: {
      std::string s;
      for (size_t i = 0; i < a.bytes.size(); i++) s += (i ? "." : "") + std::to_string(bytes[i]);
      return s;
    }
    case MIB_CLASS_OCTETS:
    case MIB_CLASS_TEXT: {
      size_t len = a.bytes.size();
      // An empty value has no bytes to search, and its data pointer may be null, so memchr is
      // skipped for it.
      const unsigned char *nul =
          len ? static_cast<const unsigned char *>(std::memchr(bytes, 0, len)) : nullptr;
      // The text ends at the first zero byte: the bytes a, b, 0, c come out as "ab" within the
      // quotes.
      if (nul) len = static_cast<size_t>(nul - bytes);
      return "\"" + std::string(reinterpret_cast<const char *>(bytes), len) + "\"";
    }
    case MIB_CLASS_OID: {
      std::string s;
      // Components are stored as 4 bytes each in the machine's own byte order. Left-over bytes are
      // ignored, so 10 bytes give 2 components. memcpy avoids reading through a pointer that may
      // not be aligned.
      size_t n = a.bytes.size() / 4;
      for (size_t i = 0; i < n; i++) {
        uint32_t c;
        std::memcpy(&c, bytes + 4 * i, 4);
        s += (i ? "." : "") + std::to_string(c);
      }
      return s;
    }
    default:
      return "";
  }
}

/* Dotted text of OID components. */
std::string dotted(const std::vector<uint32_t> &oid) {
  std::string s;
  for (size_t i = 0; i < oid.size(); i++) s += (i ? "." : "") + std::to_string(oid[i]);
  return s;
}

}  // namespace

bool sqtatembo_ConvertOid(AgentContext *ctx, const char *oid, std::string *numeric) {
  std::string s = oid ? oid : "";
  // The first character alone decides the form: after a digit the whole text must be dotted
  // numbers, and anything else is looked up as a name. A NULL oid is treated as an empty name.
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) {
    if (!numeric_form(s)) return false;
    *numeric = s;
    return true;
  }
  // If the table gives 1.3.6 for abc, then abc.2 becomes 1.3.6.2. Without a dot, substr takes the
  // whole text as the name.
  size_t dot = s.find('.');
  const std::string *base = lookup_name(ctx->mib_names, s.substr(0, dot));
  if (!base) return false;
  *numeric = *base;
  if (dot != std::string::npos) {
    std::string rest = s.substr(dot + 1);
    // A name with a bare dot after it fails here, because the rest is empty. *numeric already
    // holds the base by then, so callers must not use it after false.
    if (!numeric_form(rest)) return false;
    *numeric += "." + rest;
  }
  return true;
}

int sqtatembq_Query(AgentContext *ctx, bool next, const char *oid, std::string *result) {
  std::string numeric;
  std::vector<uint32_t> comps;
  // A well-formed identifier with too many components, or with one too large for 32 bits, is
  // reported as a bad oid too.
  if (!sqtatembo_ConvertOid(ctx, oid, &numeric) || !parse(numeric, &comps)) return MIBCMD_BADOID;
  MibAnswer answer;
  if (!next) {
    // get answers with the converted identifier the caller asked for, whereas getnext below must
    // print the identifier of the object it found.
    if (qtamrget_Get(ctx->subagent, comps, &answer) != MIBREQ_OK) return MIBCMD_FAILED;
    *result += numeric + " " + value_text(answer) + " ";
    return MIBCMD_OK;
  }
  int ti = qtamrfnd_FindSubtree(comps);
  // The subtree index is tested first, so a negative one never reaches the get-next call.
  if (ti < 0 || qtamrnxt_GetNext(ctx->subagent, ti, comps, false, &answer) != MIBREQ_OK)
    return MIBCMD_FAILED;
  *result += dotted(answer.oid) + " " + value_text(answer);
  return MIBCMD_OK;
}

int sqtatembc_ZultolvexCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv) {
  auto *ctx = static_cast<AgentContext *>(cd);
  if (argc != 3) {
    // The null char pointer ends the variable argument list; without it Tcl would read on past the
    // last string.
    Tcl_AppendResult(interp, "wrong # args: ", argv[0], " [get|getnext] oid",
                     static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  bool next;
  if (strcasecmp(argv[1], "get") == 0) {
    next = false;
  } else if (strcasecmp(argv[1], "getnext") == 0) {
    next = true;
  } else {
    Tcl_AppendResult(interp, "wrong arg type: ", argv[1], " [get|getnext] oid",
                     static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  std::string result;
  // The answer is gathered in a local string, so a failed query leaves nothing of it in the
  // interpreter's result.
  int rc = sqtatembq_Query(ctx, next, argv[2], &result);
  if (rc == MIBCMD_BADOID) {
    Tcl_AppendResult(interp, "wrong oid format: ", argv[2], static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  if (rc != MIBCMD_OK) {
    Tcl_AppendResult(interp, argv[2], " : operation failed ", static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  Tcl_AppendResult(interp, result.c_str(), static_cast<char *>(nullptr));
  return TCL_OK;
}
