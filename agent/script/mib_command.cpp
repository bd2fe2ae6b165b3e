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
#include "mib_tables.h"

namespace {

// Bytes in each value or index text buffer. The same figure is handed to the handlers as a
// buffer's capacity and is the longest index text build_index accepts.
constexpr size_t kTextCapacity = 256;
constexpr size_t kMaxComponents = 128;

/* Dotted numbers: starts and ends with a digit, no two dots in a row. */
bool numeric_form(const std::string &s) {
  // The casts keep bytes above 127 from reaching isdigit as negative values, which is undefined.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front())) ||
      !std::isdigit(static_cast<unsigned char>(s.back())))
    return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '.') {
      // Reading s[i + 1] stays in range because the last character is already known to be a digit.
      if (s[i + 1] == '.') return false;
    } else if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

/* The OID text of a name, by bisection of the sorted table; NULL when absent. */
const std::string *lookup_name(const MibNameTable *t, const std::string &name) {
  // The entries must be in strcmp order, so the search is case-sensitive and an unsorted table
  // would miss names.
  if (!t || t->entries.empty()) return nullptr;
  size_t low = 0, high = t->entries.size() - 1;
  // Stops once low and high are equal or adjacent, so neither end may have been compared yet; the
  // two tests after the loop cover them. With 5 entries and a name in the last one, low goes 0, 2,
  // 3 while high stays 4, and the final test finds it.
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
    // strtoull reports overflow only through errno and never clears it, so a stale value would
    // reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(part.c_str(), nullptr, 10);
    // 4294967296 parses without an error but fails the 32-bit test; a 129th component is refused
    // too.
    if (errno || v > 0xFFFFFFFFull || out->size() >= kMaxComponents) return false;
    out->push_back(static_cast<uint32_t>(v));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return true;
}

/* Index of the first subtree whose OID is not less than oid over the common
** length, or -1. */
int find_subtree(const std::vector<uint32_t> &oid) {
  // Taking the first match relies on the null-terminated table being in ascending OID order. For
  // 1.3.7, a subtree 1.3.6 compares lower and is passed over; for the shorter 1.3, the same
  // subtree compares equal and is chosen.
  for (int i = 0; qtamib_Subtrees[i]; i++) {
    const MibSubtree *t = qtamib_Subtrees[i];
    size_t n = std::min<size_t>(oid.size(), t->oid_length);
    int cmp = 0;
    for (size_t k = 0; k < n && cmp == 0; k++)
      cmp = t->oid[k] < oid[k] ? -1 : t->oid[k] > oid[k] ? 1 : 0;
    if (cmp >= 0) return i;
  }
  return -1;
}

/* True when the subtree's OID is a prefix of oid (or oid a prefix of it). */
bool within(const MibSubtree *t, const std::vector<uint32_t> &oid) {
  size_t n = std::min<size_t>(oid.size(), t->oid_length);
  for (size_t k = 0; k < n; k++)
    if (t->oid[k] != oid[k]) return false;
  return true;
}

/* An index list or varbind list with owned buffers. */
struct Nodes {
  // The next pointers made by link() point into this vector, so it must not grow or be copied once
  // linked.
  std::vector<MibVarbind> nodes;
  std::vector<std::vector<unsigned char>> buffers;
  MibVarbind *head() { return nodes.empty() ? nullptr : &nodes[0]; }
  void link() {
    for (size_t i = 0; i + 1 < nodes.size(); i++) nodes[i].next = &nodes[i + 1];
  }
};

bool is_integer_class(int32_t cls) { return cls == MIB_CLASS_INTEGER || cls == MIB_CLASS_UNSIGNED; }

/* The index list of a subtree from oid components after the column. */
void build_index(const MibSubtree *t, const std::vector<uint32_t> &oid, Nodes *idx) {
  idx->nodes.assign(t->index_count, MibVarbind{});
  idx->buffers.assign(t->index_count, std::vector<unsigned char>(kTextCapacity));
  // Skips the subtree's OID and the column number; the index components start after them.
  size_t p = t->oid_length + 1;
  for (uint32_t i = 0; i < t->index_count; i++) {
    MibVarbind &n = idx->nodes[i];
    n.def = &t->index_defs[i];
    n.buffer = idx->buffers[i].data();
    if (is_integer_class(n.def->cls)) {
      // A component missing from the request becomes 0, so a bare column OID gives an index of
      // zeros and empty texts, from which get-next starts.
      n.value = p < oid.size() ? oid[p] : 0;
      p++;
    } else {
      n.value = 0;
      if (p < oid.size()) {
        uint64_t len = oid[p];
        if (len <= kTextCapacity && p + 1 + len <= oid.size()) {
          for (uint64_t k = 0; k < len; k++)
            n.buffer[k] = static_cast<unsigned char>(oid[p + 1 + k] & 0xFF);
          n.value = static_cast<int64_t>(len);
          p += 1 + len;
        } else {
          // A length that is too large or runs past the OID leaves this text empty and uses up the
          // rest, so the later index parts become 0 or empty as well.
          p = oid.size();
        }
      }
    }
  }
  idx->link();
}

/* An output index list: one node per component with a full text buffer. */
void build_out(const MibSubtree *t, Nodes *out) {
  out->nodes.assign(t->index_count, MibVarbind{});
  out->buffers.assign(t->index_count, std::vector<unsigned char>(kTextCapacity));
  for (uint32_t i = 0; i < t->index_count; i++) {
    out->nodes[i].def = &t->index_defs[i];
    out->nodes[i].buffer = out->buffers[i].data();
    // For text classes value carries the buffer's capacity into the handler and is read as the
    // length afterwards; integers need no capacity and start at 0.
    out->nodes[i].value = is_integer_class(t->index_defs[i].cls) ? 0 : kTextCapacity;
  }
  out->link();
}

/* A varbind for column col with a fresh buffer. */
void build_varbind(const MibSubtree *t, uint32_t col, Nodes *vb) {
  vb->nodes.assign(1, MibVarbind{});
  vb->buffers.assign(1, std::vector<unsigned char>(kTextCapacity));
  vb->nodes[0].def = &t->columns[col];
  vb->nodes[0].buffer = vb->buffers[0].data();
  vb->nodes[0].value = is_integer_class(t->columns[col].cls) ? 0 : kTextCapacity;
}

/* The value text of an answered varbind by its column's class. */
std::string value_text(const MibColumnDef *def, const MibVarbind &vb) {
  switch (def->cls) {
    case MIB_CLASS_INTEGER:
    case MIB_CLASS_UNSIGNED:
      return std::to_string(vb.value);
    case MIB_CLASS_IPADDRESS: {
      std::string s;
      for (int i = 0; i < 4; i++) s += (i ? "." : "") + std::to_string(vb.buffer[i]);
      return s;
    }
    case MIB_CLASS_OCTETS:
    case MIB_CLASS_TEXT: {
      size_t len = static_cast<size_t>(vb.value);
      // The text ends at its first zero byte, if there is one within the length.
      const unsigned char *nul =
          static_cast<const unsigned char *>(std::memchr(vb.buffer, 0, len));
      if (nul) len = static_cast<size_t>(nul - vb.buffer);
      return "\"" + std::string(reinterpret_cast<const char *>(vb.buffer), len) + "\"";
    }
    case MIB_CLASS_OID: {
      std::string s;
      // The value counts bytes, four for each component in host byte order, so 12 means three
      // components. memcpy avoids an unaligned read from the byte buffer.
      size_t n = static_cast<size_t>(vb.value) / 4;
      for (size_t i = 0; i < n; i++) {
        uint32_t c;
        std::memcpy(&c, vb.buffer + 4 * i, 4);
        s += (i ? "." : "") + std::to_string(c);
      }
      return s;
    }
    default:
      return "";
  }
}

/* The OID of an object: subtree, column, output index. */
std::string object_oid(const MibSubtree *t, uint32_t col, const MibVarbind *out) {
  std::string s;
  for (uint32_t i = 0; i < t->oid_length; i++) s += std::to_string(t->oid[i]) + ".";
  s += std::to_string(col);
  for (const MibVarbind *n = out; n; n = n->next) {
    if (is_integer_class(n->def->cls)) {
      s += "." + std::to_string(n->value);
    } else {
      // Writes a text index in the form build_index reads, length first, so an OID returned by
      // getnext can be passed to the next call.
      s += "." + std::to_string(n->value);
      for (int64_t k = 0; k < n->value; k++) s += "." + std::to_string(n->buffer[k]);
    }
  }
  return s;
}

}  // namespace

// Text starting with a digit must be entirely numeric. Otherwise the part before the first dot is
// looked up as a name and the numeric rest is appended, so name.2.1 becomes the name's OID
// followed by .2.1.
bool qtamibo_ConvertOid(AgentContext *ctx, const char *oid, std::string *numeric) {
  std::string s = oid ? oid : "";
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) {
    if (!numeric_form(s)) return false;
    *numeric = s;
    return true;
  }
  size_t dot = s.find('.');
  const std::string *base = lookup_name(ctx->mib_names, s.substr(0, dot));
  if (!base) return false;
  *numeric = *base;
  if (dot != std::string::npos) {
    std::string rest = s.substr(dot + 1);
    if (!numeric_form(rest)) return false;
    *numeric += "." + rest;
  }
  return true;
}

int qtamibq_Query(AgentContext *ctx, bool next, const char *oid, std::string *result) {
  std::string numeric;
  std::vector<uint32_t> comps;
  if (!qtamibo_ConvertOid(ctx, oid, &numeric) || !parse(numeric, &comps)) return MIBCMD_BADOID;
  int ti = find_subtree(comps);
  if (ti < 0) return MIBCMD_FAILED;
  const MibSubtree *t = qtamib_Subtrees[ti];
  bool inside = within(t, comps);
  // An OID that ends at or before the subtree's own gives column 0, where get-next begins.
  uint32_t col = inside && comps.size() > t->oid_length ? comps[t->oid_length] : 0;
  bool col_valid = inside && col <= t->highest_column;
  SubagentService *svc = ctx->subagent;
  Nodes idx, vb;
  if (!next) {
    // Get needs an explicit column, whereas get-next can start from the subtree alone.
    if (comps.size() <= t->oid_length || !col_valid) return MIBCMD_FAILED;
    build_index(t, comps, &idx);
    build_varbind(t, col, &vb);
    if (t->ops->get(svc, t->ops, idx.head(), vb.head()) != 0) return MIBCMD_FAILED;
    *result += numeric + " " + value_text(&t->columns[col], vb.nodes[0]) + " ";
    return MIBCMD_OK;
  }
  /* A request between two subtrees, or past a subtree's last column, starts
  ** the next subtree at its first row. */
  if (!col_valid) {
    // Only a request inside the subtree but past its last column moves on. When the request lies
    // between subtrees, find_subtree has already picked the following one.
    if (inside) ti++;
    col = 0;
    // Emptied so that the loop below puts the subtree's own OID in its place, which gives a zero
    // index.
    comps.clear();
  }
  // Only the first pass uses the requested column and index; later subtrees start at column 0 with
  // a zero index.
  for (; qtamib_Subtrees[ti]; ti++, col = 0, comps.clear()) {
    t = qtamib_Subtrees[ti];
    if (comps.empty()) comps.assign(t->oid, t->oid + t->oid_length);
    build_index(t, comps, &idx);
    Nodes out;
    build_out(t, &out);
    for (uint32_t j = col; j <= t->highest_column; j++) {
      build_varbind(t, j, &vb);
      int rc = t->ops->getnext(svc, t->ops, idx.head(), out.head(), vb.head());
      if (rc == MIB_OK) {
        *result += object_oid(t, j, out.head()) + " " + value_text(&t->columns[j], vb.nodes[0]);
        return MIBCMD_OK;
      }
      // MIB_NOSUCH means this column has no further row, so the search goes on; another error ends
      // it at once.
      if (rc != MIB_NOSUCH) return MIBCMD_FAILED;
      std::vector<uint32_t> base(t->oid, t->oid + t->oid_length);
      // The next column starts from its first row, not from the requested index. The output list
      // is rebuilt to restore the capacities the handler may have overwritten.
      build_index(t, base, &idx);
      build_out(t, &out);
    }
  }
  return MIBCMD_FAILED;
}

int qtamibc_ZultolvexCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv) {
  auto *ctx = static_cast<AgentContext *>(cd);
  if (argc != 3) {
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
  // Only a malformed or unknown OID gets its own message; other failures share the general one
  // below.
  int rc = qtamibq_Query(ctx, next, argv[2], &result);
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
