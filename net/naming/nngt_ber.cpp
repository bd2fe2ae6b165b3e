/*
** The BER form of name-server messages: one [APPLICATION type] constructed
** element holding the header integers, the object name, the body and the
** four sections.
*/
#include <limits>
#include <type_traits>
#include <string>

#include "nlst.h"
#include "nnber.h"
#include "nnctx.h"
#include "nngt.h"

namespace {

// These application tags sit beside the message types, which are application tags too:
// nngtemb_encode_msg opens the whole message with its type as the tag, so a new constant here must
// not collide with the range NNGT_QUERY to NNGT_SCAN.
constexpr uint32_t kTTL = 121;   /* [APPLICATION 121]: a time-to-live */
constexpr uint32_t kRR = 120;    /* [APPLICATION 120]: a resource record */
constexpr uint32_t kName = 7;    /* [APPLICATION 7]: a name */

// A fresh element is built for each use because the codec takes it by pointer; both directions
// must name the same class and tag or the reader will not match the writer.
BerElement app(uint32_t tag) { return ber_tag(BER_APPLICATION, tag); }
BerElement ctx_tag(uint32_t tag) { return ber_tag(BER_CONTEXT, tag); }

/* --- Encoding: each returns 0 or the codec's code. --- */

int put_name(BerContext* bc, const CountedName& n) {
  // The length sent is n.len, not text.size(), so the two must agree before a name is encoded;
  // get_name sets both from the octets it reads.
  BerElement d = app(kName);
  return ber_put_octets(bc, &d, n.text.data(), n.len);
}

int put_type(BerContext* bc, const TypeCode& t) {
  int rc = ber_put_unsigned(bc, nullptr, t.code);
  // A name follows the code just for NNGV_TC_NAMED. get_type decides from the code alone whether
  // to read one, so sending a name after another code would shift all that comes behind it.
  if (rc == 0 && t.code == NNGV_TC_NAMED) rc = put_name(bc, t.name);
  return rc;
}

/* A value: APPLICATION class, tag = syntax. *internal set for syntaxes
** that have no wire form. */
int put_value(BerContext* bc, const NamingDataValue& v, uint8_t myver, bool* internal) {
  // The syntax itself becomes the tag, so no separate syntax field is sent and get_value recovers
  // it from the header.
  BerElement d = app(v.syntax);
  int rc = 0;
  switch (v.syntax) {
    case NNGV_NULL:
      return ber_put_octets(bc, &d, nullptr, 0);
    case NNGV_TEXT:
    case NNGV_OCTET:
    case NNGV_NVSTR:
    case NNGV_DOMAIN:
    case NNGV_CTEXT:
      return ber_put_octets(bc, &d, v.text.data(), v.text.size());
    case NNGV_ADDR:
      // Version 4 sends the address as a bare octet string and drops cost and srtt; version 5
      // wraps all three in a constructed element. The reader tells the forms apart by the
      // constructed bit, not by the version.
      if (myver <= 4) return ber_put_octets(bc, &d, v.text.data(), v.text.size());
      if ((rc = ber_put_sequence_begin(bc, &d)) || (rc = ber_put_octets(bc, nullptr, v.text.data(), v.text.size())) ||
          (rc = ber_put_unsigned(bc, nullptr, v.cost)) || (rc = ber_put_unsigned(bc, nullptr, v.srtt)))
        return rc;
      return ber_put_sequence_end(bc, nullptr);
    case NNGV_META:
      if ((rc = ber_put_sequence_begin(bc, &d)) || (rc = ber_put_unsigned(bc, nullptr, v.metasyntax)) ||
          (rc = ber_put_unsigned(bc, nullptr, v.metaflags)))
        return rc;
      return ber_put_sequence_end(bc, nullptr);
    default:
      *internal = true;
      // The codec has its own return codes, so the caller looks at *internal, not at this number,
      // to tell an unsendable syntax from a codec failure.
      return NNC_VALSYNTAX;
  }
}

// Writes type, flags under context tag 0, then the value, in the order get_record reads them. An
// error returns with the element still open; nngtemb_encode_msg then abandons the whole encoding.
int put_record(BerContext* bc, const ResourceRecord& r, uint8_t myver, bool* internal) {
  BerElement d = app(kRR), f = ctx_tag(0);
  int rc;
  if ((rc = ber_put_sequence_begin(bc, &d)) || (rc = put_type(bc, r.type)) ||
      (rc = ber_put_unsigned(bc, &f, r.flags)) || (rc = put_value(bc, r.value, myver, internal)))
    return rc;
  return ber_put_sequence_end(bc, nullptr);
}

int put_section(BerContext* bc, const MessageSection& s, uint8_t myver, bool* internal) {
  BerElement d = ctx_tag(6);
  int rc = ber_put_sequence_begin(bc, &d);
  // The rc test in the loop condition stops at the first failing object. An empty section still
  // goes out as an element with nothing in it, which get_section expects to find.
  for (size_t i = 0; rc == 0 && i < s.objects.size(); i++) {
    const NamingObject& o = s.objects[i];
    BerElement obj = ctx_tag(7), ttl = app(kTTL), fl = ctx_tag(0), recs = ctx_tag(1);
    // Each object is owner, time-to-live, flags, then an inner element holding its records.
    // Context tags 0 and 1 are reused inside the object without clashing with the header's, since
    // they are nested deeper.
    if ((rc = ber_put_sequence_begin(bc, &obj)) || (rc = put_name(bc, o.owner)) ||
        (rc = ber_put_unsigned(bc, &ttl, o.ttl)) || (rc = ber_put_signed(bc, &fl, o.flags)) ||
        (rc = ber_put_sequence_begin(bc, &recs)))
      break;
    for (size_t k = 0; rc == 0 && k < o.records.size(); k++) rc = put_record(bc, o.records[k], myver, internal);
    // The first end closes the record list, the second the object; the section itself is closed
    // after the loop.
    if (rc == 0) rc = ber_put_sequence_end(bc, nullptr);
    if (rc == 0) rc = ber_put_sequence_end(bc, nullptr);
  }
  if (rc == 0) rc = ber_put_sequence_end(bc, nullptr);
  return rc;
}

int put_body(BerContext* bc, const NameServerMessage& m, bool* internal) {
  int rc = 0;
  switch (m.type) {
    case NNGT_QUERY:
    case NNGT_SCAN: {
      // Tag 5 carries on from the header integers, which use context tags 0 to 4, and sections use
      // 6.
      BerElement d = ctx_tag(5);
      if ((rc = ber_put_sequence_begin(bc, &d))) return rc;
      for (const TypeCode& t : m.desired)
        if ((rc = put_type(bc, t))) return rc;
      if ((rc = ber_put_sequence_end(bc, nullptr))) return rc;
      // The answers go out as part of the body, ahead of the sections common to the other types,
      // and even when there are none.
      return put_section(bc, m.answers, m.myver, internal);
    }
    case NNGT_RENAME: {
      BerElement ttl = app(kTTL);
      if ((rc = put_name(bc, m.newname))) return rc;
      return ber_put_unsigned(bc, &ttl, m.newttl);
    }
    case NNGT_UPDATE: {
      BerElement ttl = app(kTTL), mt = ctx_tag(0);
      // The update fields come in a fixed order: flags, time-to-live, modification type, the data
      // record, then the replacement value. get_body reads the same order, so a change here needs
      // one there.
      if ((rc = ber_put_signed(bc, nullptr, m.updflags)) || (rc = ber_put_unsigned(bc, &ttl, m.updttl)) ||
          (rc = ber_put_signed(bc, &mt, m.modtype)) || (rc = put_record(bc, m.data, m.myver, internal)))
        return rc;
      return put_value(bc, m.repl, m.myver, internal);
    }
    // The remaining types have no body of their own; nothing is written and get_body reads nothing
    // for them.
    default:
      return 0;
  }
}

/* --- Decoding: each returns 0 or an NNC code. --- */

/* A codec failure inside an element: NNC 53. */
int rd(int rc) { return rc ? NNC_BADREAD : 0; }

/* Stores v into *out when the narrower field can hold it: 0, or 1 (nothing
** stored). Every decoded number goes through here before it is narrowed. */
template <typename T>
int narrow(uint32_t v, T* out) {
  // For a 32-bit T the range test could not fail, and a signed T would mix signedness in the
  // comparison, so both are refused at compile time.
  static_assert(std::is_unsigned_v<T> && sizeof(T) < sizeof(uint32_t));
  // For a uint8_t target 255 is stored, while 256 returns 1 and leaves *out as it was.
  if (v > std::numeric_limits<T>::max()) return 1;
  *out = T(v);
  return 0;
}

int get_name(BerContext* bc, CountedName* n) {
  BerElement h;
  // Looking at the header first separates a well-formed but unexpected element (NNC_BADELEMENT)
  // from a codec failure (NNC_BADREAD). A name in constructed form counts as unexpected.
  if (ber_peek_header(bc, &h)) return NNC_BADREAD;
  if (h.cls != BER_APPLICATION || h.tag != kName || h.cons) return NNC_BADELEMENT;
  BerElement d = app(kName);
  std::string text;
  // The octets land in a local string, so a failed read leaves *n unchanged.
  if (ber_get_octets(bc, &d, &text)) return NNC_BADREAD;
  // The length must be taken before the move, which leaves text with unspecified contents.
  n->len = uint32_t(text.size());
  n->text = std::move(text);
  return 0;
}

int get_type(BerContext* bc, TypeCode* t) {
  uint32_t code = 0;
  if (ber_get_unsigned(bc, nullptr, &code) || narrow(code, &t->code)) return NNC_BADREAD;
  // Cleared first so that a code without a name does not keep one from earlier use of the same
  // object.
  t->name = CountedName{};
  return t->code == NNGV_TC_NAMED ? get_name(bc, &t->name) : 0;
}

// Sizes are computed from the decoded contents and never read from the wire; each syntax adds its
// own fixed part to the payload.
uint32_t value_size(size_t payload) { return uint32_t(NNGV_HDRSIZE + payload); }

/* A value, by the tag of its APPLICATION element. */
int get_value(BerContext* bc, NamingDataValue* v) {
  BerElement h;
  if (ber_peek_header(bc, &h)) return NNC_BADREAD;
  if (h.cls != BER_APPLICATION) return NNC_BADELEMENT;
  // Rejecting tags above NNGV_CTEXT here also makes the narrowing to a byte below lossless, and
  // leaves the default case with just the text syntaxes.
  if (h.tag == NNGV_UNUSED1 || h.tag > NNGV_CTEXT) return NNC_READSYNTAX;
  *v = NamingDataValue{};
  v->syntax = uint8_t(h.tag);
  BerElement d = app(h.tag);
  switch (h.tag) {
    case NNGV_NULL:
      // A null value must be empty; one that carries octets is refused.
      if (ber_get_octets(bc, &d, &v->text) || !v->text.empty()) return NNC_BADREAD;
      v->size = value_size(0);
      return 0;
    case NNGV_OCTET:
      if (ber_get_octets(bc, &d, &v->text)) return NNC_BADREAD;
      v->size = value_size(4 + v->text.size());
      return 0;
    case NNGV_ADDR:
      // The primitive form is what version 4 sends. Cost and srtt then keep the values the reset
      // above gave them.
      if (!h.cons) {
        if (ber_get_octets(bc, &d, &v->text)) return NNC_BADREAD;
      } else if (ber_get_sequence_begin(bc, &d) || ber_get_octets(bc, nullptr, &v->text) ||
                 ber_get_unsigned(bc, nullptr, &v->cost) || ber_get_unsigned(bc, nullptr, &v->srtt) ||
                 ber_get_sequence_end(bc)) {
        return NNC_BADREAD;
      }
      // Counts a fixed 12 plus the text and one more: a text of 9 octets gives value_size(22).
      v->size = value_size(12 + v->text.size() + 1);
      return 0;
    case NNGV_META: {
      uint32_t syn = 0, fl = 0;
      if (ber_get_sequence_begin(bc, &d) || ber_get_unsigned(bc, nullptr, &syn) || ber_get_unsigned(bc, nullptr, &fl) ||
          ber_get_sequence_end(bc))
        return NNC_BADREAD;
      // Checked on the full 32-bit number before narrowing: 1 and 8 pass, 0 and 9 are refused as a
      // bad element rather than a bad read.
      if (syn < 1 || syn > 8) return NNC_BADELEMENT;
      if (narrow(syn, &v->metasyntax) || narrow(fl, &v->metaflags)) return NNC_BADREAD;
      v->size = value_size(3);
      return 0;
    }
    default: /* TEXT, NVSTR, DOMAIN, CTEXT */
      if (ber_get_octets(bc, &d, &v->text)) return NNC_BADREAD;
      // One more than the octet case: a text of 3 octets gives value_size(8), where NNGV_OCTET
      // gives value_size(7).
      v->size = value_size(4 + v->text.size() + 1);
      return 0;
  }
}

// Each step runs only while rc is 0, so the first failure is the code returned. The codes of
// get_type and get_value pass through unchanged, while codec codes are turned into NNC_BADREAD by
// rd.
int get_record(BerContext* bc, ResourceRecord* r) {
  BerElement d = app(kRR), f = ctx_tag(0);
  uint32_t flags = 0;
  if (ber_get_sequence_begin(bc, &d)) return NNC_BADREAD;
  int rc = get_type(bc, &r->type);
  if (rc == 0) rc = rd(ber_get_unsigned(bc, &f, &flags));
  if (rc == 0 && narrow(flags, &r->flags)) rc = NNC_BADREAD;
  if (rc == 0) rc = get_value(bc, &r->value);
  if (rc == 0) rc = rd(ber_get_sequence_end(bc));
  return rc;
}

// Appends to *s and does not clear it, so the section must be empty on entry; nngtnms_new_msg sees
// to that for a message from the pool.
int get_section(BerContext* bc, MessageSection* s) {
  BerElement d = ctx_tag(6);
  if (ber_get_sequence_begin(bc, &d)) return NNC_BADREAD;
  int rc = 0;
  while (rc == 0 && !ber_at_sequence_end(bc)) {
    // The object is added before it is read and filled in place. On failure a partly filled object
    // remains, which is harmless because the caller releases the message.
    s->objects.emplace_back();
    NamingObject& o = s->objects.back();
    BerElement obj = ctx_tag(7), ttl = app(kTTL), fl = ctx_tag(0), recs = ctx_tag(1);
    if (ber_get_sequence_begin(bc, &obj)) return NNC_BADREAD;
    if ((rc = get_name(bc, &o.owner))) return rc;
    if (ber_get_unsigned(bc, &ttl, &o.ttl) || ber_get_signed(bc, &fl, &o.flags) || ber_get_sequence_begin(bc, &recs))
      return NNC_BADREAD;
    // The record count is not sent; the end of the enclosing element ends the list.
    while (rc == 0 && !ber_at_sequence_end(bc)) {
      o.records.emplace_back();
      rc = get_record(bc, &o.records.back());
    }
    if (rc == 0) rc = rd(ber_get_sequence_end(bc));
    if (rc == 0) rc = rd(ber_get_sequence_end(bc));
  }
  if (rc == 0) rc = rd(ber_get_sequence_end(bc));
  return rc;
}

int get_body(BerContext* bc, NameServerMessage* m) {
  int rc = 0;
  switch (m->type) {
    case NNGT_QUERY:
    case NNGT_SCAN: {
      BerElement d = ctx_tag(5);
      if (ber_get_sequence_begin(bc, &d)) return NNC_BADREAD;
      // Appends as well, relying on prepare to have emptied the list for Query and Scan messages.
      while (rc == 0 && !ber_at_sequence_end(bc)) {
        m->desired.emplace_back();
        rc = get_type(bc, &m->desired.back());
      }
      if (rc == 0) rc = rd(ber_get_sequence_end(bc));
      if (rc == 0) rc = get_section(bc, &m->answers);
      return rc;
    }
    case NNGT_RENAME: {
      BerElement ttl = app(kTTL);
      if ((rc = get_name(bc, &m->newname))) return rc;
      return rd(ber_get_unsigned(bc, &ttl, &m->newttl));
    }
    case NNGT_UPDATE: {
      BerElement ttl = app(kTTL), mt = ctx_tag(0);
      if (ber_get_signed(bc, nullptr, &m->updflags) || ber_get_unsigned(bc, &ttl, &m->updttl) ||
          ber_get_signed(bc, &mt, &m->modtype))
        return NNC_BADREAD;
      if ((rc = get_record(bc, &m->data))) return rc;
      return get_value(bc, &m->repl);
    }
    default:
      return 0;
  }
}

/* Take the error stack back to n records. */
void trim_errors(NetworkGlobalContext* ctx, size_t n) {
  nlerstk* stk = nnctx_errors(ctx);
  while (stk && nlercnt(stk) > n) nlerpop(stk);
}

}  // namespace

/* Encode and flush one message in BER form; see the header. */
int nngtemb_encode_msg(NetworkGlobalContext* ctx, BerContext* bc, NameServerMessage* m, uint8_t myver) {
  const char* fn = "nngtpma_put_msg_asn";
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "entry\n");
  if (!m || !(m->iflags & NNGTI_INUSE)) return nnerr(ctx, NLFAC_NNC, NNC_MSGNOTINUSE);
  if (!bc) return nnerr(ctx, NLFAC_NNC, NNC_NOTREADY);
  // Stored in the message because put_body and put_section take the version from there; it decides
  // the form of address values.
  m->myver = myver;
  m->lowver = 4;
  if (m->type < NNGT_QUERY || m->type > NNGT_SCAN) return nnerr(ctx, NLFAC_NNC, NNC_MSGTYPE, {m->type});
  // The message type is not a field of its own but the tag of the outermost element, which is why
  // it is range-checked before anything is written.
  BerElement top = app(m->type), c0 = ctx_tag(0), c1 = ctx_tag(1), c2 = ctx_tag(2), c3 = ctx_tag(3), c4 = ctx_tag(4);
  if (ber_put_sequence_begin(bc, &top) || ber_put_unsigned(bc, &c0, m->myver) ||
      ber_put_unsigned(bc, &c1, m->lowver) || ber_put_unsigned(bc, &c2, m->reqid) ||
      ber_put_unsigned(bc, &c3, m->rc) || ber_put_unsigned(bc, &c4, m->flags)) {
    ber_abandon(bc);
    return nnerr(ctx, NLFAC_NNC, NNC_SENDFAIL);
  }
  bool internal = false;
  int rc = put_name(bc, m->name);
  if (rc == 0) rc = put_body(bc, *m, &internal);
  // An Empty message ends after its name; the decoder skips the sections under the same condition.
  for (int i = 0; rc == 0 && m->type != NNGT_EMPTY && i < NNGT_NSECTIONS; i++)
    rc = put_section(bc, m->sections[i], m->myver, &internal);
  if (rc) {
    ber_abandon(bc);
    // The internal flag picks the code: a value syntax with no wire form is the caller's data at
    // fault, any other failure is reported as NNC_BADREAD.
    return nnerr(ctx, NLFAC_NNC, internal ? NNC_VALSYNTAX : NNC_BADREAD);
  }
  if (ber_put_sequence_end(bc, nullptr) || ber_flush(bc)) return nnerr(ctx, NLFAC_NNC, NNC_NOTREADY);
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "exit\n");
  return 0;
}

/* Decode one message in BER form; see the header. */
NameServerMessage* nngtdmb_decode_msg(NetworkGlobalContext* ctx, BerContext* bc, MessagePool* pool, int* err,
                                      bool* keep, uint8_t* peerver) {
  *err = 0;
  *keep = false;
  // The depth is noted so that a failed decode removes just the error records it added and leaves
  // earlier ones alone.
  size_t errors = nlercnt(nnctx_errors(ctx));
  NameServerMessage* m = nullptr;
  int rc = 0;
  BerElement top;
  uint32_t v[5] = {};
  // The tag has to be peeked, since the type it holds is needed to open the element.
  if (ber_peek_header(bc, &top)) {
    rc = NNC_BADREAD;
  } else if (top.cls != BER_APPLICATION) {
    rc = NNC_BADREAD;
  } else if (top.tag < NNGT_QUERY || top.tag > NNGT_SCAN) {
    rc = NNC_BADELEMENT;
  } else {
    BerElement d = app(top.tag);
    if (ber_get_sequence_begin(bc, &d)) rc = NNC_BADREAD;
  }
  // Reads version, lowest version, request id, return code and flags, in tag order 0 to 4, as full
  // 32-bit numbers that are narrowed together afterwards.
  for (uint32_t i = 0; rc == 0 && i < 5; i++) {
    BerElement c = ctx_tag(i);
    if (ber_get_unsigned(bc, &c, &v[i])) rc = NNC_BADREAD;
    /* The peer's version is kept (for the answer to a refused request) only
    ** when it is one a version field can hold. */
    uint8_t ver = 0;
    // Handed out as soon as the first integer is read, so the caller has it even if a later one
    // fails.
    if (rc == 0 && i == 0 && peerver && narrow(v[0], &ver) == 0) *peerver = ver;
  }
  uint8_t myver = 0, lowver = 0, retcode = 0;
  uint16_t reqid = 0, flags = 0;
  if (rc == 0 && (narrow(v[0], &myver) || narrow(v[1], &lowver) || narrow(v[2], &reqid) ||
                  narrow(v[3], &retcode) || narrow(v[4], &flags)))
    rc = NNC_BADREAD;
  if (rc == 0) {
    // A message is taken from the pool only once the whole header is valid; an earlier failure
    // leaves m null and nothing to release.
    m = nngtnms_new_msg(pool, reqid, uint8_t(top.tag), retcode, flags);
    m->myver = myver;
    m->lowver = lowver;
    // Tested after the message exists so that the failure path can still see its request flag and
    // set *keep.
    if (m->myver != 4 && m->myver != 5) rc = NNC_BADVERSION;
  }
  if (rc == 0) rc = get_name(bc, &m->name);
  if (rc == 0) rc = get_body(bc, m);
  for (int i = 0; rc == 0 && m->type != NNGT_EMPTY && i < NNGT_NSECTIONS; i++)
    rc = get_section(bc, &m->sections[i]);
  if (rc == 0) rc = rd(ber_get_sequence_end(bc));
  // The content checks come last because they compare the body with the sections and header.
  if (rc == 0) rc = nngtchk_check_msg(*m);
  if (rc == 0) return m;
  // The error stack is dumped to the trace before trimming, or its new records would be lost
  // unseen.
  if (nnctx_trace_level(ctx) >= NNTR_PROGRESS) nlerpestk(ctx);
  trim_errors(ctx, errors);
  // A request refused for its content or version was still readable enough to answer, so the
  // caller is told to keep the stream. Responses and read failures leave *keep false.
  if (m && (m->flags & NNGTF_REQUEST) && (rc == NNC_BADCONTENT || rc == NNC_BADVERSION)) {
    *keep = true;
    ber_abandon(bc);
  }
  // Released after the flags are tested, since the message belongs to the pool again from here on.
  if (m) nngtrms_release_msg(pool, m);
  *err = rc;
  return nullptr;
}
