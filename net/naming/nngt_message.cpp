/*
** Name-server messages: the pool, the content checks and the trace dump.
*/
#include <cstdio>
#include <string>

#include "nngt.h"

namespace {

// Upper bound for the first node only; later nodes have the fixed size below.
constexpr uint32_t kMaxStart = 256;
constexpr uint32_t kLaterNode = 10;

/* Empty a section, keeping its arrays for reuse. */
void empty_section(MessageSection* s) {
  for (NamingObject& o : s->objects) o.records.clear();
  s->objects.clear();
}

// Resets the fields of all body kinds, not just those of the old type, so a record changing type
// starts with nothing left over.
void free_body(NameServerMessage* m) {
  m->desired.clear();
  empty_section(&m->answers);
  m->newname = CountedName{};
  m->newttl = 0;
  m->updflags = 0;
  m->modtype = 0;
  m->updttl = 0;
  m->data = ResourceRecord{};
  m->repl = NamingDataValue{};
}

/* Make a record ready for a new message; see nngtnms_new_msg. */
void prepare(NameServerMessage* m, MessagePoolNode* node, uint16_t reqid, uint8_t type, uint8_t rc, uint16_t flags) {
  // A record reused for the same type skips the full reset. Query and Scan lists are still emptied
  // because decoders append to them, but Rename and Update fields keep their old values until the
  // new owner overwrites them.
  if (m->type != type) {
    free_body(m);
  } else if (type == NNGT_QUERY || type == NNGT_SCAN) {
    m->desired.clear();
    empty_section(&m->answers);
  }
  for (MessageSection& s : m->sections) empty_section(&s);
  m->name = CountedName{};
  m->myver = 0;
  m->lowver = 0;
  m->reqid = reqid;
  m->type = type;
  m->flags = flags;
  m->rc = rc;
  // Assigns rather than adds, so any earlier internal flags are dropped.
  m->iflags = NNGTI_INUSE | NNGTI_INIT;
  // The back pointer lets a release adjust its node's count without searching the pool.
  m->node = node;
}

std::string counted(const CountedName& n) { return nngvcnt_counted_text(&n); }

// The format must take exactly one unsigned argument; output longer than 63 characters is cut off.
std::string fmt(const char* f, unsigned a) {
  char b[64];
  snprintf(b, sizeof b, f, a);
  return b;
}

std::string record_text(const ResourceRecord& r) {
  std::string s = "\tData type " + nngvtn_type_name(r.type.code, r.type.name.text.c_str()) + ", flags < ";
  if (r.flags & NNGT_NACK) s += "NACK ";
  s += ">\n";
  nngvdmp_dump(r.value, &s);
  return s + "\n";
}

std::string section_text(const MessageSection& sec) {
  char b[128];
  // Capacity is shown as the maximum, so it reflects earlier use of a recycled array and not a
  // limit. The casts match the %d conversions.
  snprintf(b, sizeof b, "object array of %d objects max, %d used\n", int(sec.objects.capacity()),
           int(sec.objects.size()));
  std::string s = b;
  for (const NamingObject& o : sec.objects) {
    s += "    " + counted(o.owner) + "\n    TTL: " + nngt_time_text(o.ttl) + "\n\tFlags: < ";
    if (o.flags & NNGT_NACK) s += "NACK ";
    // The prefix is glued on, giving "Authoritative" or "NonAuthoritative".
    s += std::string((o.flags & NNGT_AUTHORITATIVE) ? "" : "Non") + "Authoritative >\n";
    snprintf(b, sizeof b, "    Array of %d RRs max, %d used\n", int(o.records.capacity()), int(o.records.size()));
    s += b;
    for (const ResourceRecord& r : o.records) s += record_text(r);
  }
  return s + "\n";
}

}  // namespace

/* Create a pool whose first node holds start messages (capped at 256). */
MessagePool* nngtini_init_msg(uint32_t start) {
  auto* p = new MessagePool;
  // A start of 300 becomes 256, and 0 becomes 1, because the first node must hold the record that
  // nngtnms_new_msg takes from it. No node is allocated yet.
  p->start = start > kMaxStart ? kMaxStart : (start ? start : 1);
  return p;
}

/* Free the pool with every message, in use or not. */
void nngtdei_deinit_msg(MessagePool* pool) { delete pool; }

/*
** Take a message from the pool: the first free record of the first node with
** room, else a new node (start messages first, then 10 a node). The record
** gets the header given and empty sections; its body is emptied when it
** last held another type.
*/
NameServerMessage* nngtnms_new_msg(MessagePool* pool, uint16_t reqid, uint8_t type, uint8_t rc, uint16_t flags) {
  MessagePoolNode* node = nullptr;
  NameServerMessage* m = nullptr;
  // With all records in use the scan is skipped and a node is added straight away.
  if (pool->inuse < pool->total) {
    for (MessagePoolNode& n : pool->nodes) {
      // The per-node count spares looking through full nodes.
      if (n.used >= n.msgs.size()) continue;
      for (NameServerMessage& r : n.msgs)
        if (!(r.iflags & NNGTI_INUSE)) {
          node = &n;
          m = &r;
          break;
        }
      if (m) break;
    }
  }
  if (!m) {
    uint32_t n = pool->nodes.empty() ? pool->start : kLaterNode;
    pool->nodes.emplace_back();
    node = &pool->nodes.back();
    // Sized once and not resized afterwards: callers hold pointers to these records, and growing
    // the array would move them.
    node->msgs.resize(n);
    // With a start of 4 the total goes 4, 14, 24 as nodes are added.
    pool->total += n;
    m = &node->msgs[0];
  }
  prepare(m, node, reqid, type, rc, flags);
  // Both counts must move together with the in-use flag that prepare has just set; the search
  // above and the release below depend on all three agreeing.
  node->used++;
  pool->inuse++;
  return m;
}

/* Give a message in use back to the pool; its contents stay for reuse. */
void nngtrms_release_msg(MessagePool* pool, NameServerMessage* msg) {
  // The flag test makes a second release of the same message do nothing, so the counts are not
  // lowered twice.
  if (!pool || !msg || !(msg->iflags & NNGTI_INUSE)) return;
  msg->iflags &= uint16_t(~NNGTI_INUSE);
  // The counts are tested before being lowered so that they stop at zero instead of wrapping.
  if (msg->node && msg->node->used) msg->node->used--;
  if (pool->inuse) pool->inuse--;
}

const char* nngt_type_text(unsigned type) {
  static const char* const t[] = {"Query", "Rename", "Delete", "Update", "Empty", "Scan"};
  // The table starts at 100: type 103 gives "Update", and 106 gives "[unknown]".
  return type >= 100 && type <= 105 ? t[type - 100] : "[unknown]";
}

const char* nngt_rc_text(unsigned rc) {
  static const char* const t[] = {"OK",          "No Such Name", "Content Error",     "CNAME Loop",
                                  "Server Failure", "Name Exists", "Not Authority",  "Not A Leaf",
                                  "Not Allowed", "Unknown Type", "Metadata Violation", "Version Skew"};
  // The limit of 12 is the table's length and the same bound nngtchk_check_msg puts on a
  // response's code, so extend them together.
  return rc < 12 ? t[rc] : "[unknown]";
}

const char* nngt_modtype_text(int type) {
  static const char* const t[] = {"", "Remove", "Add", "Replace", "Insert-replace", "No-op"};
  // Takes a signed type, so negative values need the lower test. Type 0 is valid and gives an
  // empty text.
  return type >= 0 && type <= 5 ? t[type] : "[unknown]";
}

/* "2 days, 01:02:03"; 0 seconds is the empty text. */
std::string nngt_time_text(uint32_t s) {
  std::string out;
  // 93784 seconds splits into 1 day and 7384 left over, giving "1 day, 02:03:04"; 172800 gives
  // just "2 days", as a zero remainder adds no clock part.
  uint32_t days = s / 86400, rest = s % 86400;
  char b[64];
  if (days) {
    snprintf(b, sizeof b, "%u day%s", days, days == 1 ? "" : "s");
    out = b;
  }
  if (rest) {
    snprintf(b, sizeof b, "%s%02u:%02u:%02u", days ? ", " : "", rest / 3600, rest / 60 % 60, rest % 60);
    out += b;
  }
  return out;
}

/* The content checks of a received message. Returns 0 or NNC 51. */
int nngtchk_check_msg(const NameServerMessage& m) {
  bool query = m.type == NNGT_QUERY || m.type == NNGT_SCAN;
  if (m.flags & NNGTF_REQUEST) {
    // A request must have return code 0 and empty name server, additional and alias sections. The
    // remaining section is not tested.
    if (m.rc != 0 || !m.sections[NNGT_SEC_NS].objects.empty() || !m.sections[NNGT_SEC_ADDL].objects.empty() ||
        !m.sections[NNGT_SEC_ALIAS].objects.empty())
      return NNC_BADCONTENT;
    if (query && !m.answers.objects.empty()) return NNC_BADCONTENT;
  } else if (m.rc >= 12) {
    // A response may use codes 0 to 11.
    return NNC_BADCONTENT;
  }
  // Codes 0 and 2 are accepted when they stand alone or the list is empty, but not in a list of
  // two or more: {0} passes, {0, 5} is refused.
  if (query && m.desired.size() >= 2)
    for (const TypeCode& t : m.desired)
      if (t.code == 0 || t.code == 2) return NNC_BADCONTENT;
  if (m.type == NNGT_UPDATE) {
    if (m.modtype > 5) return NNC_BADCONTENT;
    // For the two replacing modifications, old and new value must share a syntax, unless the old
    // one is null, which goes with any replacement.
    if ((m.modtype == NNGTM_REPLACE || m.modtype == NNGTM_INSREPLACE) && m.data.value.syntax != NNGV_NULL &&
        m.data.value.syntax != m.repl.syntax)
      return NNC_BADCONTENT;
  }
  return 0;
}

/* The trace dump of a message; see the header. */
std::string nngtoms_format_msg(const NameServerMessage& m, int direction, const std::string& peer, int level) {
  std::string s = "----- Name Server Message Begins -----\n";
  s += std::string(direction ? "SENT to:" : "RECEIVED from:") + "\t" + (peer.empty() ? "[unknown]" : peer) + "\n";
  s += std::string("Message type:\t") + nngt_type_text(m.type) + fmt(" (%u)\n", m.type);
  s += "Object name:\t" + counted(m.name) + "\n";
  s += std::string("Return code:\t") + nngt_rc_text(m.rc) + fmt(" (%u)\n", m.rc);
  s += "Flags:\t\t< ";
  s += (m.flags & NNGTF_REQUEST) ? "Request " : "Response ";
  static const char* const names[] = {"ForwardingAvailable ", "ForwardingDesired ", "AuthoritativeAnswer ",
                                      "AuthorityRequired ", "TraceDesired "};
  // The names follow the flag bits upwards: i = 0 tests 2 and i = 4 tests 32, so their order in
  // the table matters.
  for (int i = 0; i < 5; i++)
    if (m.flags & (2u << i)) s += names[i];
  s += ">\n";
  // Below level 6 the dump stops after the flags; ids, body and sections are added from there up.
  if (level >= 6) {
    s += fmt("Request ID:\t%u\n", m.reqid) + fmt("My version:\t%u\n", m.myver) + fmt("Low version:\t%u\n", m.lowver);
    s += "Internal flags:\t< ";
    s += (m.iflags & NNGTI_INUSE) ? "In-use " : "Free ";
    if (m.iflags & NNGTI_INIT) s += "Initialized ";
    s += ">\n";
    // Only the body fields that belong to the type are shown, since the others mean nothing for
    // it.
    if (m.type == NNGT_RENAME) {
      s += "    New TTL is " + nngt_time_text(m.newttl) + "\n    New name is " + counted(m.newname) + "\n\n";
    } else if (m.type == NNGT_UPDATE) {
      s += std::string("    Modification type is ") + nngt_modtype_text(m.modtype) + fmt(" (%u)", unsigned(m.modtype));
      s += ", TTL is " + nngt_time_text(m.updttl) + "\n    Flags: < ";
      if (m.updflags & NNGTU_CREATENOTFOUND) s += "CreateNotFound ";
      if (m.updflags & NNGTU_CNAMEDEREF) s += "CnameDereference ";
      s += ">\n    Data:\n" + record_text(m.data) + "    Replacement data:\n";
      nngvdmp_dump(m.repl, &s);
      s += "\n";
    } else if (m.type == NNGT_QUERY || m.type == NNGT_SCAN) {
      for (size_t i = 0; i < m.desired.size(); i++) {
        char b[32];
        snprintf(b, sizeof b, "Desired type %d:\t", int(i + 1));
        s += b + nngvtn_type_name(m.desired[i].code, m.desired[i].name.text.c_str()) + "\n";
      }
      s += "\nAnswer section: " + section_text(m.answers);
    }
    if (m.type != NNGT_EMPTY) {
      static const char* const secs[] = {"Name Server section: ", "Additional information section: ",
                                         "Alias dereference section: ", "Forwarding trace section: "};
      // Indexes the titles by section number, so the table needs one entry for each of the
      // NNGT_NSECTIONS sections, in the same order.
      for (int i = 0; i < NNGT_NSECTIONS; i++) s += secs[i] + section_text(m.sections[i]);
    }
  }
  return s + "----- Name Server Message Ends -----\n";
}
