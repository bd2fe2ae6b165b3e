/*
** The BER codec: element encoders over an in-memory tree, decoders over the
** buffered content of one outermost element.
*/
#include "nnber.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nlst.h"
#include "nnctx.h"

struct BerNode {
  int form = 0; /* 2 constructed, 3 primitive */
  BerElement el;
  std::vector<uint8_t> content;
  std::vector<BerNode*> children;
  BerNode* parent = nullptr;
  uint8_t hdr[8] = {};
  size_t hdrn = 0;
};

namespace {

enum : int { FORM_CONS = 2, FORM_PRIM = 3 };
constexpr int kTraceLevel = 9; /* header and tree dumps: above level 8 */

int record(BerContext* bc, int code, std::initializer_list<nlerarg> args = {}) {
  return nnerr(bc->ctx, NLFAC_NPL, code, args);
}

/* A refusal that leaves the context in its error state. */
int refuse(BerContext* bc, int code, std::initializer_list<nlerarg> args = {}) {
  bc->state |= BERS_ERROR;
  return record(bc, code, args);
}

/* Every operation starts here: 101 without a context, 103 in error state. */
int usable(BerContext* bc) {
  if (!bc) return NPL_NOCONTEXT;
  if (bc->state & BERS_ERROR) return record(bc, NPL_ERRSTATE);
  return 0;
}

bool accepted_universal(uint32_t tag) {
  switch (tag) {
    case BER_BOOLEAN:
    case BER_INTEGER:
    case BER_BITSTRING:
    case BER_OCTETSTRING:
    case BER_NULL:
    case BER_OID:
    case BER_SEQUENCE:
    case BER_IA5STRING:
    case BER_GENTIME:
    case BER_GENSTRING:
      return true;
    default:
      return false;
  }
}

const char* universal_label(uint32_t tag) {
  switch (tag) {
    case BER_BOOLEAN: return "bool), ";
    case BER_INTEGER: return "num), ";
    case BER_BITSTRING: return "bitstr), ";
    case BER_OCTETSTRING: return "octetstr), ";
    case BER_NULL: return "null), ";
    case BER_SEQUENCE: return "seq), ";
    case BER_IA5STRING: return "IA5str), ";
    case BER_GENTIME: return "gentime), ";
    case BER_GENSTRING: return "genstr), ";
    default: return nullptr;
  }
}

/*
** The descriptor an operation uses: the caller's class and tag, or the
** universal type own. strict: a universal descriptor must be of type own.
** Returns 0 or 302-305, 312 (recorded).
*/
int check_desc(BerContext* bc, const BerElement* desc, uint32_t own, bool strict, BerElement* use) {
  *use = BerElement{};
  use->mask = BERV_CLASS | BERV_CONS | BERV_TAG;
  if (!desc) {
    use->cls = BER_UNIVERSAL;
    use->tag = own;
    return 0;
  }
  if (!(desc->mask & BERV_CLASS)) return record(bc, NPL_NOCLASS);
  if (!(desc->mask & BERV_TAG)) return record(bc, NPL_NOTAG);
  use->cls = desc->cls & 0xC0;
  use->tag = desc->tag;
  if (use->tag > NPL_MAXTAG) return record(bc, NPL_TAGBIG, {use->tag});
  if (use->cls == BER_UNIVERSAL) {
    if (strict && use->tag != own) return record(bc, NPL_UNIVTYPE, {use->tag});
    if (!accepted_universal(use->tag)) return record(bc, NPL_BADUNIV, {use->tag});
  }
  return 0;
}

/* Copy a header into a caller's descriptor: only the fields it marks valid,
** and none without a descriptor. */
void give(BerElement* to, const BerElement& from) {
  if (!to) return;
  if (to->mask & BERV_CLASS) to->cls = from.cls;
  if (to->mask & BERV_CONS) to->cons = from.cons;
  if (to->mask & BERV_TAG) to->tag = from.tag;
  if (to->mask & BERV_HDRLEN) to->hdrlen = from.hdrlen;
  if (to->mask & BERV_LEN) to->len = from.len;
}

/* "CONS APP(7), enc len 3, encoded header (hex) [ 67 03 ]" */
std::string header_line(const BerElement& el, const uint8_t* hdr, size_t n) {
  std::string s = el.cons ? "CONS " : "PRIM ";
  char tmp[48];
  if (el.cls == BER_UNIVERSAL) {
    const char* label = universal_label(el.tag);
    if (label) {
      s += std::string("UNIV(") + label;
    } else {
      snprintf(tmp, sizeof tmp, "UNIV(%u), ", el.tag);
      s += tmp;
    }
  } else {
    s += el.cls == BER_APPLICATION ? "APP(" : el.cls == BER_CONTEXT ? "CTX(" : "PRV(";
    snprintf(tmp, sizeof tmp, "%u), ", el.tag);
    s += tmp;
  }
  if (el.len) {
    snprintf(tmp, sizeof tmp, "enc len %lu, ", (unsigned long)el.len);
    s += tmp;
  }
  s += "encoded header (hex) [ ";
  for (size_t i = 0; i < n; i++) {
    snprintf(tmp, sizeof tmp, "%02x ", hdr[i]);
    s += tmp;
  }
  return s + "]\n";
}

bool tracing(BerContext* bc) { return nnctx_trace_level(bc->ctx) >= kTraceLevel; }

void raw_trace(BerContext* bc, const std::string& text) {
  if (bc->ctx && bc->ctx->trace) nldsfprintf(bc->ctx->trace, "%s", text.c_str());
}

std::string hex_lines(const std::vector<uint8_t>& bytes, int indent) {
  std::string s;
  char tmp[8];
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i && i % 10 == 0) s += "\n" + std::string(size_t(indent), ' ');
    snprintf(tmp, sizeof tmp, "%02x ", bytes[i]);
    s += tmp;
  }
  return s;
}

/* The encoder's tree, 4 spaces a level. */
void dump_tree(const BerNode* n, int indent, std::string* out) {
  std::string pad(size_t(indent), ' ');
  *out += pad + header_line(n->el, n->hdr, n->hdrn);
  char tmp[96];
  if (n->form == FORM_CONS) {
    snprintf(tmp, sizeof tmp, "Elist, #elts %d/%d, %lu octets\n", int(n->children.size()),
             int(n->children.capacity()), (unsigned long)n->el.len);
    *out += pad + tmp;
    for (const BerNode* c : n->children) dump_tree(c, indent + 4, out);
    *out += pad + "CONSTRUCTED ELT ENDS\n";
  } else if (n->content.size() > 4) {
    snprintf(tmp, sizeof tmp, "VarOctet, %lu octets (hex):\n", (unsigned long)n->content.size());
    *out += pad + tmp + pad + hex_lines(n->content, indent) + "\n\n";
  } else {
    snprintf(tmp, sizeof tmp, "FixedOctet, %d octets (hex): ", int(n->content.size()));
    *out += pad + tmp + hex_lines(n->content, indent) + "\n\n";
  }
}

void serialise(const BerNode* n, std::vector<uint8_t>* out) {
  out->insert(out->end(), n->hdr, n->hdr + n->hdrn);
  if (n->form == FORM_CONS) {
    for (const BerNode* c : n->children) serialise(c, out);
  } else {
    out->insert(out->end(), n->content.begin(), n->content.end());
  }
}

/* A node of the tree, reused from earlier elements when there is one. */
BerNode* take_node(BerContext* bc) {
  if (bc->nused == bc->nodes.size()) bc->nodes.push_back(new BerNode);
  BerNode* n = bc->nodes[bc->nused++];
  n->form = 0;
  n->el = BerElement{};
  n->content.clear();
  n->children.clear();
  n->parent = nullptr;
  n->hdrn = 0;
  return n;
}

/* Begin an element of the given form; see the encoding rules. */
int begin_node(BerContext* bc, const BerElement& use, bool constructed, BerNode** out) {
  if (constructed && bc->depth + 1 > NPL_MAXDEPTH) return record(bc, NPL_DEPTH, {bc->depth + 1});
  if (bc->depth == 0) bc->nused = 0;
  BerNode* n = take_node(bc);
  if (bc->depth > 0) {
    n->parent = bc->head;
    bc->head->children.push_back(n);
  }
  n->form = constructed ? FORM_CONS : FORM_PRIM;
  n->el = use;
  n->el.mask = BERV_CLASS | BERV_CONS | BERV_TAG | BERV_HDRLEN | BERV_LEN;
  n->el.cons = constructed ? uint32_t(BER_CONSTRUCTED) : 0u;
  bc->current = n;
  if (constructed) {
    bc->depth++;
    bc->head = n;
  }
  *out = n;
  return 0;
}

/* End a node: its header; into its parent, or written out when it is the
** outermost element. */
int end_node(BerContext* bc, BerNode* n, BerElement* desc) {
  n->el.len = n->form == FORM_CONS ? n->el.len : uint32_t(n->content.size());
  n->hdrn = ber_encode_header(n->el.cls, n->el.cons, n->el.tag, n->el.len, n->hdr);
  n->el.hdrlen = uint32_t(n->hdrn);
  give(desc, n->el);
  if (n->parent) {
    n->parent->el.len += uint32_t(n->hdrn) + n->el.len;
    return 0;
  }
  if (tracing(bc)) {
    std::string t;
    dump_tree(n, 0, &t);
    raw_trace(bc, t);
  }
  std::vector<uint8_t> bytes;
  serialise(n, &bytes);
  int rc = bc->write(bc->user, bytes.data(), bytes.size());
  if (rc) bc->state |= BERS_ERROR;
  return rc;
}

/* A primitive element with the given content. */
int put_primitive(BerContext* bc, BerElement* desc, uint32_t own, bool strict, const void* bytes, size_t count) {
  int rc = usable(bc);
  if (rc) return rc;
  BerElement use;
  if ((rc = check_desc(bc, desc, own, strict, &use))) return rc;
  BerNode* n = nullptr;
  if ((rc = begin_node(bc, use, false, &n))) return rc;
  if (count) n->content.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  return end_node(bc, n, desc);
}

/* One octet of a header: from the buffer, or from the stream for an
** outermost element. */
int header_octet(BerContext* bc, bool outer, uint8_t* o) {
  if (outer) {
    int rc = bc->read(bc->user, o, 1);
    if (rc) bc->state |= BERS_ERROR;
    return rc;
  }
  if (bc->rd >= bc->buf.size()) return refuse(bc, NPL_OVERRUN, {0});
  *o = bc->buf[bc->rd++];
  return 0;
}

/*
** Read the next header into the stack entry at the decode position. An
** outermost element's content is read whole into the buffer (at most
** NPL_MAXCONTENT bytes); an inner element must fit in what remains of the
** element around it.
*/
int read_header(BerContext* bc) {
  bool outer = bc->pos == 0 && bc->rd >= bc->buf.size();
  uint8_t o = 0;
  uint32_t hdrlen = 1;
  int rc = header_octet(bc, outer, &o);
  if (rc) return rc;
  BerElement el;
  el.mask = BERV_CLASS | BERV_CONS | BERV_TAG | BERV_HDRLEN | BERV_LEN;
  el.cls = o & 0xC0u;
  el.cons = o & 0x20u;
  el.tag = o & 0x1Fu;
  if (el.tag == 0x1F) {
    uint8_t a = 0, b = 0;
    if ((rc = header_octet(bc, outer, &a))) return rc;
    hdrlen++;
    if (!(a & 0x80)) {
      el.tag = a;
    } else {
      if ((rc = header_octet(bc, outer, &b))) return rc;
      hdrlen++;
      if (b & 0x80) return record(bc, NPL_TAGLONG);
      el.tag = uint32_t(a & 0x7F) * 128 + b;
    }
  }
  uint8_t l = 0;
  if ((rc = header_octet(bc, outer, &l))) return rc;
  hdrlen++;
  if (l == 0x80) return refuse(bc, NPL_INDEFINITE);
  if (l == 0xFF) return refuse(bc, NPL_LENFF);
  uint32_t len = l;
  if (l & 0x80) {
    uint32_t n = l & 0x7Fu;
    if (n > 4) return refuse(bc, NPL_LENLONG, {n});
    len = 0;
    for (uint32_t i = 0; i < n; i++) {
      if ((rc = header_octet(bc, outer, &o))) return rc;
      len = (len << 8) | o;
    }
    hdrlen += n;
  }
  el.hdrlen = hdrlen;
  el.len = len;
  if (bc->pos > 0) {
    BerElement& enclosing = bc->stack[bc->pos - 1];
    uint64_t need = uint64_t(hdrlen) + len;
    if (need > enclosing.len) return refuse(bc, NPL_OVERRUN, {(unsigned long)need, enclosing.len});
    enclosing.len -= uint32_t(need);
  }
  if (outer) {
    if (len > NPL_MAXCONTENT) return refuse(bc, NPL_TOOBIG, {len, NPL_MAXCONTENT});
    bc->buf.resize(len);
    bc->rd = 0;
    if (len && (rc = bc->read(bc->user, bc->buf.data(), len))) {
      bc->buf.clear();
      bc->state |= BERS_ERROR;
      return rc;
    }
  } else if (!el.cons && len > bc->buf.size() - bc->rd) {
    return refuse(bc, NPL_OVERRUN, {len, (unsigned long)(bc->buf.size() - bc->rd)});
  }
  bc->stack[bc->pos] = el;
  bc->state |= BERS_AHEAD;
  if (tracing(bc)) {
    uint8_t hdr[8];
    size_t n = ber_encode_header(el.cls, el.cons, el.tag, el.len, hdr);
    raw_trace(bc, header_line(el, hdr, n));
  }
  return 0;
}

/*
** Take the next element, which must match use and the form cons. A
** constructed element is opened; a primitive one's content is handed out
** in *content and *len.
*/
int get_element(BerContext* bc, const BerElement& use, uint32_t cons, BerElement* desc, const uint8_t** content,
                uint32_t* len) {
  int rc = 0;
  if (!(bc->state & BERS_AHEAD) && (rc = read_header(bc))) return rc;
  BerElement el = bc->stack[bc->pos];
  if (el.cons) {
    if (bc->pos + 1 > NPL_MAXDEPTH) return refuse(bc, NPL_DEPTH, {bc->pos + 1});
    bc->pos++;
  } else {
    if (content) *content = bc->buf.data() + bc->rd;
    if (len) *len = el.len;
    bc->rd += el.len;
  }
  bc->state &= ~uint32_t(BERS_AHEAD);
  if (el.cls != use.cls) return record(bc, NPL_CLASS, {use.cls, el.cls});
  if (el.tag != use.tag) return record(bc, NPL_TAG, {use.tag, el.tag});
  if (el.cons != cons) return record(bc, NPL_FORM, {cons, el.cons});
  give(desc, el);
  return 0;
}

/* A primitive element's content. */
int get_primitive(BerContext* bc, BerElement* desc, uint32_t own, bool strict, const uint8_t** content,
                  uint32_t* len) {
  int rc = usable(bc);
  if (rc) return rc;
  BerElement use;
  if ((rc = check_desc(bc, desc, own, strict, &use))) return rc;
  return get_element(bc, use, 0, desc, content, len);
}

}  // namespace

/* Identifier and length octets (at most 8) of an element into out; returns their count. */
size_t ber_encode_header(uint32_t cls, uint32_t cons, uint32_t tag, uint32_t len, uint8_t* out) {
  size_t n = 0;
  uint8_t id = uint8_t((cls & 0xC0) | (cons ? 0x20 : 0));
  if (tag <= 30) {
    out[n++] = uint8_t(id | tag);
  } else {
    out[n++] = uint8_t(id | 0x1F);
    if (tag <= 127) {
      out[n++] = uint8_t(tag);
    } else {
      out[n++] = uint8_t((tag >> 7) | 0x80);
      out[n++] = uint8_t(tag & 0x7F);
    }
  }
  if (len <= 127) {
    out[n++] = uint8_t(len);
    return n;
  }
  int bytes = len > 0xFFFFFF ? 4 : len > 0xFFFF ? 3 : len > 0xFF ? 2 : 1;
  out[n++] = uint8_t(0x80 | bytes);
  for (int i = bytes - 1; i >= 0; i--) out[n++] = uint8_t(len >> (8 * i));
  return n;
}

/*
** Create a context over the callbacks: registers facility NPL. Returns 0
** with *out, 102 when a callback is missing, 100 when the facility cannot
** be registered (a missing catalogue is no failure).
*/
int ber_context_create(NetworkGlobalContext* ctx, BerReadFn read, BerWriteFn write, BerFlushFn flush, void* user,
                       BerContext** out) {
  if (out) *out = nullptr;
  if (!read || !write || !flush || !out) return nnerr(ctx, NLFAC_NPL, NPL_NOCALLBACK);
  nlerr er;
  /* Without its catalogue the facility is registered all the same and
  ** renders fallback texts; the codec works on. */
  int reg = nlemfireg(&er, NLFAC_NPL, "network", "NPL");
  if (reg != 0 && reg != NLE_NOMSGFILE) {
    nlerlpe(nnctx_errors(ctx), &er);
    return nnerr(ctx, NLFAC_NPL, NPL_NOFACILITY);
  }
  auto* bc = new BerContext;
  bc->read = read;
  bc->write = write;
  bc->flush = flush;
  bc->user = user;
  bc->ctx = ctx;
  *out = bc;
  return 0;
}

/* Free a context with its encoder tree and decode buffer. */
void ber_context_free(BerContext* bc) {
  if (!bc) return;
  for (BerNode* n : bc->nodes) delete n;
  delete bc;
}

/* Call the flush callback; returns its result. */
int ber_flush(BerContext* bc) {
  int rc = usable(bc);
  if (rc) return rc;
  rc = bc->flush(bc->user);
  if (rc) bc->state |= BERS_ERROR;
  return rc;
}

/* Open a constructed element (default universal SEQUENCE); 301 beyond ten levels. */
int ber_put_sequence_begin(BerContext* bc, BerElement* desc) {
  int rc = usable(bc);
  if (rc) return rc;
  BerElement use;
  if ((rc = check_desc(bc, desc, BER_SEQUENCE, false, &use))) return rc;
  BerNode* n = nullptr;
  return begin_node(bc, use, true, &n);
}

/* Close the innermost open constructed element (307 when none); the
** outermost one is written out. desc receives its header. */
int ber_put_sequence_end(BerContext* bc, BerElement* desc) {
  int rc = usable(bc);
  if (rc) return rc;
  if (bc->depth == 0 || !bc->head) return record(bc, NPL_ENCNOSEQ);
  BerNode* n = bc->head;
  bc->depth--;
  bc->head = n->parent;
  bc->current = n->parent ? n->parent : n;
  return end_node(bc, n, desc);
}

/* INTEGER in the fewest octets of a non-negative two's complement value (1 to 5). */
int ber_put_unsigned(BerContext* bc, BerElement* desc, uint32_t value) {
  uint8_t b[5];
  size_t n = value < 0x80u ? 1 : value < 0x8000u ? 2 : value < 0x800000u ? 3 : value < 0x80000000u ? 4 : 5;
  for (size_t i = 0; i < n; i++) b[n - 1 - i] = uint8_t(i < 4 ? value >> (8 * i) : 0);
  return put_primitive(bc, desc, BER_INTEGER, true, b, n);
}

/* INTEGER in sign and magnitude: the magnitude in the fewest octets (1 to 4)
** whose first has bit 7 clear, that bit set for a negative value. The
** magnitude 2^31 does not fit: 410. */
int ber_put_signed(BerContext* bc, BerElement* desc, int32_t value) {
  uint32_t mag = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
  if (mag >= 0x80000000u) {
    int rc = usable(bc);
    return rc ? rc : record(bc, NPL_INTLONG, {value});
  }
  uint8_t b[4];
  size_t n = mag < 0x80u ? 1 : mag < 0x8000u ? 2 : mag < 0x800000u ? 3 : 4;
  for (size_t i = 0; i < n; i++) b[n - 1 - i] = uint8_t(mag >> (8 * i));
  if (value < 0) b[0] |= 0x80;
  return put_primitive(bc, desc, BER_INTEGER, true, b, n);
}

/* OCTET STRING (default) with the bytes as content. */
int ber_put_octets(BerContext* bc, BerElement* desc, const void* bytes, size_t count) {
  return put_primitive(bc, desc, BER_OCTETSTRING, false, bytes, count);
}

/* IA5String (default) with the bytes as content. */
int ber_put_text(BerContext* bc, BerElement* desc, const void* bytes, size_t count) {
  return put_primitive(bc, desc, BER_IA5STRING, false, bytes, count);
}

/* NULL: empty content. */
int ber_put_null(BerContext* bc, BerElement* desc) { return put_primitive(bc, desc, BER_NULL, true, nullptr, 0); }

/* Read a constructed header (default SEQUENCE) and open it. */
int ber_get_sequence_begin(BerContext* bc, BerElement* desc) {
  int rc = usable(bc);
  if (rc) return rc;
  BerElement use;
  if ((rc = check_desc(bc, desc, BER_SEQUENCE, false, &use))) return rc;
  return get_element(bc, use, BER_CONSTRUCTED, desc, nullptr, nullptr);
}

/* Close the innermost open element: 310 when none is open, 311 (it stays
** open) while it has unread content. */
int ber_get_sequence_end(BerContext* bc) {
  int rc = usable(bc);
  if (rc) return rc;
  if (bc->pos == 0) return record(bc, NPL_DECNOSEQ);
  uint32_t left = bc->stack[bc->pos - 1].len;
  if (bc->state & BERS_AHEAD) left += bc->stack[bc->pos].hdrlen + bc->stack[bc->pos].len;
  if (left) return record(bc, NPL_LEFTOVER, {left});
  bc->pos--;
  return 0;
}

/* 1 when an element is open and all its content was read, else 0. */
int ber_at_sequence_end(BerContext* bc) {
  if (!bc || (bc->state & (BERS_ERROR | BERS_AHEAD)) || bc->pos == 0) return 0;
  return bc->stack[bc->pos - 1].len == 0 ? 1 : 0;
}

/* Read the next header ahead, without consuming it, into desc. */
int ber_peek_header(BerContext* bc, BerElement* desc) {
  int rc = usable(bc);
  if (rc) return rc;
  if (!(bc->state & BERS_AHEAD) && (rc = read_header(bc))) return rc;
  if (desc) *desc = bc->stack[bc->pos];
  return 0;
}

/* INTEGER read big-endian; 410 beyond 4 octets (5 when the first is 0). */
int ber_get_unsigned(BerContext* bc, BerElement* desc, uint32_t* value) {
  *value = 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  int rc = get_primitive(bc, desc, BER_INTEGER, true, &p, &n);
  if (rc) return rc;
  if (n > 5 || (n == 5 && p[0] != 0)) return record(bc, NPL_INTLONG, {n});
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) v = (v << 8) | p[i];
  *value = v;
  return 0;
}

/* INTEGER in sign and magnitude; 410 beyond 4 octets. */
int ber_get_signed(BerContext* bc, BerElement* desc, int32_t* value) {
  *value = 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  int rc = get_primitive(bc, desc, BER_INTEGER, true, &p, &n);
  if (rc) return rc;
  if (n > 4) return record(bc, NPL_INTLONG, {n});
  if (n == 0) return 0;
  uint32_t mag = p[0] & 0x7Fu;
  for (uint32_t i = 1; i < n; i++) mag = (mag << 8) | p[i];
  *value = (p[0] & 0x80) ? -int32_t(mag) : int32_t(mag);
  return 0;
}

/* OCTET STRING (default): its content into *out. */
int ber_get_octets(BerContext* bc, BerElement* desc, std::string* out) {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  int rc = get_primitive(bc, desc, BER_OCTETSTRING, false, &p, &n);
  if (rc) return rc;
  out->assign(reinterpret_cast<const char*>(p), n);
  return 0;
}

/* IA5String (default): its content into *out. */
int ber_get_text(BerContext* bc, BerElement* desc, std::string* out) {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  int rc = get_primitive(bc, desc, BER_IA5STRING, false, &p, &n);
  if (rc) return rc;
  out->assign(reinterpret_cast<const char*>(p), n);
  return 0;
}

/* NULL; 411 (with the length) when it has content. */
int ber_get_null(BerContext* bc, BerElement* desc) {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  int rc = get_primitive(bc, desc, BER_NULL, true, &p, &n);
  if (rc) return rc;
  if (n) return record(bc, NPL_NULLLEN, {n});
  return 0;
}

/* Drop the rest of the element being decoded (its content is buffered
** whole) and the element being encoded. */
void ber_abandon(BerContext* bc) {
  if (!bc) return;
  bc->pos = 0;
  bc->rd = bc->buf.size();
  bc->state &= ~uint32_t(BERS_AHEAD);
  bc->depth = 0;
  bc->head = nullptr;
  bc->current = nullptr;
  bc->nused = 0;
}
