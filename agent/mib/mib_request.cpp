/*
** mib_request.cpp - get and get-next on the agent's MIB by numeric object
** identifier: index lists built from the identifier, the subtree's handler
** called, the answer copied out of the handler's buffers.
*/
#include "mib_request.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kTextCapacity = 256;

/* An index list or varbind list with owned buffers. */
struct Nodes {
  std::vector<MibVarbind> nodes;
  std::vector<std::vector<unsigned char>> buffers;
  MibVarbind *head() { return nodes.empty() ? nullptr : &nodes[0]; }
  void link() {
    for (size_t i = 0; i + 1 < nodes.size(); i++) nodes[i].next = &nodes[i + 1];
  }
};

bool is_integer_class(int32_t cls) { return cls == MIB_CLASS_INTEGER || cls == MIB_CLASS_UNSIGNED; }

/* True when the subtree's OID is a prefix of oid (or oid a prefix of it). */
bool within(const MibSubtree *t, const std::vector<uint32_t> &oid) {
  size_t n = std::min<size_t>(oid.size(), t->oid_length);
  for (size_t k = 0; k < n; k++)
    if (t->oid[k] != oid[k]) return false;
  return true;
}

/* The index list of a subtree from oid components after the column; a text
** component whose length runs past the identifier or the buffer ends the
** list's reading (the rest stays empty). */
void build_index(const MibSubtree *t, const std::vector<uint32_t> &oid, Nodes *idx) {
  idx->nodes.assign(t->index_count, MibVarbind{});
  idx->buffers.assign(t->index_count, std::vector<unsigned char>(kTextCapacity));
  size_t p = t->oid_length + 1;
  for (uint32_t i = 0; i < t->index_count; i++) {
    MibVarbind &n = idx->nodes[i];
    n.def = &t->index_defs[i];
    n.buffer = idx->buffers[i].data();
    if (is_integer_class(n.def->cls)) {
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

/* The OID of an object: subtree, column, index list. */
std::vector<uint32_t> object_oid(const MibSubtree *t, uint32_t col, const MibVarbind *index) {
  std::vector<uint32_t> oid(t->oid, t->oid + t->oid_length);
  oid.push_back(col);
  for (const MibVarbind *n = index; n; n = n->next) {
    oid.push_back(static_cast<uint32_t>(n->value));
    if (!is_integer_class(n->def->cls)) {
      int64_t len = std::clamp<int64_t>(n->value, 0, kTextCapacity);
      for (int64_t k = 0; k < len; k++) oid.push_back(n->buffer[k]);
    }
  }
  return oid;
}

/* Copies an answered varbind of column col into *answer. */
void take_answer(const MibSubtree *t, uint32_t col, const MibVarbind &vb, MibAnswer *answer) {
  answer->def = &t->columns[col];
  answer->value = vb.value;
  answer->bytes.clear();
  if (!is_integer_class(answer->def->cls)) {
    size_t len = static_cast<size_t>(std::clamp<int64_t>(vb.value, 0, kTextCapacity));
    if (answer->def->cls == MIB_CLASS_IPADDRESS) len = 4;
    answer->bytes.assign(vb.buffer, vb.buffer + len);
  }
}

/* A handler's result as a request result. */
int request_result(int rc) {
  return rc == MIB_OK ? MIBREQ_OK : rc == MIB_NOSUCH ? MIBREQ_NOSUCH : MIBREQ_FAILED;
}

}  // namespace

int qtamrfnd_FindSubtree(const std::vector<uint32_t> &oid) {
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

int qtamrget_Get(SubagentService *svc, const std::vector<uint32_t> &oid, MibAnswer *answer) {
  int ti = qtamrfnd_FindSubtree(oid);
  if (ti < 0) return MIBREQ_NOSUCH;
  const MibSubtree *t = qtamib_Subtrees[ti];
  if (!within(t, oid) || oid.size() <= t->oid_length) return MIBREQ_NOSUCH;
  uint32_t col = oid[t->oid_length];
  if (col > t->highest_column) return MIBREQ_NOSUCH;
  Nodes idx, vb;
  build_index(t, oid, &idx);
  build_varbind(t, col, &vb);
  int rc = request_result(t->ops->get(svc, t->ops, idx.head(), vb.head()));
  if (rc != MIBREQ_OK) return rc;
  answer->oid = object_oid(t, col, idx.head());
  take_answer(t, col, vb.nodes[0], answer);
  return MIBREQ_OK;
}

int qtamrnxt_GetNext(SubagentService *svc, int from, const std::vector<uint32_t> &oid,
                     bool one_subtree, MibAnswer *answer) {
  if (from < 0 || from >= MIB_SUBTREES) return MIBREQ_NOSUCH;
  int ti = from;
  std::vector<uint32_t> comps = oid;
  const MibSubtree *t = qtamib_Subtrees[ti];
  bool inside = within(t, comps);
  uint32_t col = inside && comps.size() > t->oid_length ? comps[t->oid_length] : 0;
  /* A request between two subtrees, or past a subtree's last column, starts
  ** the next subtree at its first row. */
  if (!inside || col > t->highest_column) {
    if (inside) {
      if (one_subtree) return MIBREQ_NOSUCH;
      ti++;
    }
    col = 0;
    comps.clear();
  }
  Nodes idx, out, vb;
  for (; qtamib_Subtrees[ti]; ti++, col = 0, comps.clear()) {
    if (one_subtree && ti != from) break;
    t = qtamib_Subtrees[ti];
    if (comps.empty()) comps.assign(t->oid, t->oid + t->oid_length);
    build_index(t, comps, &idx);
    build_out(t, &out);
    for (uint32_t j = col; j <= t->highest_column; j++) {
      build_varbind(t, j, &vb);
      int rc = t->ops->getnext(svc, t->ops, idx.head(), out.head(), vb.head());
      if (rc == MIB_OK) {
        answer->oid = object_oid(t, j, out.head());
        take_answer(t, j, vb.nodes[0], answer);
        return MIBREQ_OK;
      }
      if (rc != MIB_NOSUCH) return MIBREQ_FAILED;
      std::vector<uint32_t> base(t->oid, t->oid + t->oid_length);
      build_index(t, base, &idx);
      build_out(t, &out);
    }
  }
  return MIBREQ_NOSUCH;
}
