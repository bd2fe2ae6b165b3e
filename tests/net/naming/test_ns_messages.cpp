// Name-server messages in BER form: known encodings, round trips of every
// message type through the codec, the structure cross-checked with
// openssl asn1parse, the content and version checks of received messages,
// and the pool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ber_memory.h"
#include "naming_fixture.h"
#include "nnber.h"
#include "nngt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A text the domain-name check does not take whole leaves a different length behind. That
// difference is the sign to store the text unchecked.
CountedName cname(const std::string& s) {
  CountedName n;
  nngvsdn_set_domain_name(s.c_str(), s.size(), &n);
  if (n.len != s.size()) {  // not a domain name (a type name such as [any]): store as it stands
    n.text = s;
    n.len = uint32_t(s.size());
  }
  return n;
}

// A type with a code of its own is sent as that number. Only a type without one carries its name,
// so the name is filled in for that case alone.
TypeCode type(const std::string& name) {
  TypeCode t;
  t.code = nngvtc_type_code(name.c_str(), name.size());
  if (t.code == NNGV_TC_NAMED) t.name = cname(name);
  return t;
}

NamingDataValue addr(const std::string& text, uint32_t srtt = 0, uint32_t cost = 0) {
  NamingDataValue v;
  nngvadr_make_address(text.c_str(), text.size(), &v);
  v.srtt = srtt;
  v.cost = cost;
  return v;
}

// Objects are authoritative and live for 3600 seconds unless a test says otherwise.
NamingObject object(const std::string& owner, std::vector<ResourceRecord> recs, uint32_t ttl = 3600) {
  NamingObject o;
  o.owner = cname(owner);
  o.records = std::move(recs);
  o.ttl = ttl;
  o.flags = NNGT_AUTHORITATIVE;
  return o;
}

ResourceRecord record(const std::string& t, NamingDataValue v, uint16_t flags = 0) {
  ResourceRecord r;
  r.type = type(t);
  r.value = std::move(v);
  r.flags = flags;
  return r;
}

// One element of a parse: offset, depth, header length, content length.
struct Elt {
  size_t off;
  int depth;
  unsigned hl, len;
  bool operator==(const Elt&) const = default;
};

// The elements openssl asn1parse finds in the bytes; ok false when it fails.
std::vector<Elt> openssl_elements(const Bytes& bytes, bool* ok, std::vector<unsigned long long>* integers) {
  // The bytes go through a temporary file to the openssl program, and its listing is read back
  // line by line. The integer values are collected as well when the caller passes a vector for
  // them.
  zt::TempDir dir;
  std::string file = dir / "msg.der";
  zt::write_file(file, std::string(bytes.begin(), bytes.end()));
  // Error output is merged into the listing, so that the search for "Error" below sees it.
  std::string cmd = "openssl asn1parse -inform DER -in " + file + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<Elt> out;
  std::string text;
  char line[512];
  while (p && fgets(line, sizeof line, p)) text += line;
  // A pipe that could not be opened counts as a failure too, through the -1.
  int st = p ? pclose(p) : -1;
  *ok = st == 0 && text.find("Error") == std::string::npos;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    Elt e{};
    // The scan writes an unsigned int, while the element's offset is a size_t, so the value passes
    // through a local of the right type.
    unsigned off = 0;
    // Lines without the four numbers, such as messages, are not elements and are skipped.
    if (sscanf(l.c_str(), "%u:d=%d hl=%u l=%u", &off, &e.depth, &e.hl, &e.len) != 4) continue;
    e.off = off;
    out.push_back(e);
    // openssl prints an integer in hexadecimal after a colon, which is why the text behind the
    // colon is read in base 16.
    auto k = l.find("INTEGER");
    if (k != std::string::npos && integers)
      integers->push_back(strtoull(l.substr(l.find(':', k) + 1).c_str(), nullptr, 16));
  }
  return out;
}

// The same walk done with our decoder.
void our_elements(BerContext* bc, int depth, size_t* off, std::vector<Elt>* out, std::vector<unsigned long long>* integers) {
  // Each pass handles one element. At depth 0 the loop ends after the single outer message; deeper
  // down it runs until the enclosing sequence is used up.
  do {
    BerElement h;
    // Peeking leaves the header in the stream, so the get calls below still read the complete
    // element.
    ASSERT_EQ(ber_peek_header(bc, &h), 0);
    out->push_back({*off, depth, h.hdrlen, h.len});
    *off += h.hdrlen;
    // The expected tag is built from the header just seen, so the walk accepts whatever element
    // comes next.
    BerElement d = ber_tag(h.cls, h.tag);
    if (h.cons) {
      ASSERT_EQ(ber_get_sequence_begin(bc, &d), 0);
      // An empty sequence must not be entered, because the loop reads an element before it tests
      // for the end.
      if (h.len) our_elements(bc, depth + 1, off, out, integers);
      ASSERT_EQ(ber_get_sequence_end(bc), 0);
    } else {
      std::string content;
      ASSERT_EQ(ber_get_octets(bc, &d, &content), 0);
      // Only elements with the universal INTEGER tag are collected, since those are the ones
      // openssl labels so. The header's numbers carry context tags and appear in neither list.
      if (h.cls == BER_UNIVERSAL && h.tag == BER_INTEGER) {
        char b[16];
        std::string hex;
        // The content octets are turned into hexadecimal text to match openssl's form: 00 96
        // becomes "0096", which reads as 150.
        for (unsigned char c : content) {
          snprintf(b, sizeof b, "%02X", c);
          hex += b;
        }
        integers->push_back(strtoull(hex.c_str(), nullptr, 16));
      }
      *off += h.len;
    }
  } while (depth > 0 && !ber_at_sequence_end(bc));
}

struct MessageTest : ::testing::Test {
  nt::Net net;
  // The start size of two matters to the pool test, which counts how the total grows from there.
  MessagePool* pool = nngtini_init_msg(2);
  ~MessageTest() override { nngtdei_deinit_msg(pool); }

  Bytes encode(NameServerMessage* m, uint8_t version = 5) {
    // Each call has a memory stream of its own, so the returned bytes hold this message alone.
    nt::BerMemory mem(net.ctx);
    EXPECT_EQ(nngtemb_encode_msg(net.ctx, mem.bc, m, version), 0);
    return mem.written;
  }
  // The returned message belongs to the pool and the caller must release it. Null means that the
  // message was refused and err has the code.
  NameServerMessage* decode(const Bytes& b, int* err, bool* keep = nullptr) {
    nt::BerMemory mem(net.ctx);
    mem.feed(b);
    bool k = false;
    uint8_t ver = 0;
    return nngtdmb_decode_msg(net.ctx, mem.bc, pool, err, keep ? keep : &k, &ver);
  }
};

// The Query request of one desired type, byte for byte.
TEST_F(MessageTest, QueryRequestEncoding) {
  // An ID of 65535 takes three content octets, because BER integers are signed and FF FF alone
  // would mean -1.
  NameServerMessage* m = nngtnms_new_msg(pool, 65535, NNGT_QUERY, 0, NNGTF_REQUEST | NNGTF_TRACE);
  m->name = cname("sales.acme");
  m->desired.push_back(type("A.SMD"));
  Bytes want = {0x7F, 0x64, 0x00,                          // [APPLICATION 100], length patched below
                0x80, 0x01, 0x05, 0x81, 0x01, 0x04,        // versions 5 and 4
                0x82, 0x03, 0x00, 0xFF, 0xFF,              // request ID 65535
                0x83, 0x01, 0x00, 0x84, 0x01, 0x21,        // return code, flags 0x21
                0x47, 0x0A, 's', 'a', 'l', 'e', 's', '.', 'a', 'c', 'm', 'e',
                0xA5, 0x03, 0x02, 0x01, 0x01,              // desired types: INTEGER 1
                0xA6, 0x00,                                // empty answer section
                0xA6, 0x00, 0xA6, 0x00, 0xA6, 0x00, 0xA6, 0x00};
  // The two identifier octets and the length octet do not count themselves: 47 bytes in all give a
  // length of 44, which still fits the one-octet form.
  want[2] = uint8_t(want.size() - 3);
  EXPECT_EQ(encode(m), want);
  nngtrms_release_msg(pool, m);
}

// Every message type round-trips through the codec, and openssl sees the
// same elements, lengths and unsigned integers as our decoder.
TEST_F(MessageTest, RoundTripsAndOpensslAgrees) {
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t flags;
    uint8_t rc;
    // The lambdas in the table capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*fill)(NameServerMessage*);
  };
  const Case cases[] = {
      {"query response with answers", NNGT_QUERY, NNGTF_AUTHANSWER, 0,
       [](NameServerMessage* m) {
         m->name = cname("agent.house");
         m->desired = {type("A.SMD"), type("V1ADDR.NPD.ZMD")};
         m->answers.objects.push_back(object(
             "agent.house",
             {record("a.smd", addr("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1575))", 150, 3)),
              record("v1addr.npd.zmd", addr("(ADDRESS=(PROTOCOL=ipc)(KEY=a))"), NNGT_NACK)}));
         // Together these values cover META, text, octets, domain, C text and null in one section,
         // beside the addresses in the answers.
         NamingDataValue meta, text, oct, dom, ctext, null;
         nngvmet_make_meta(8, 1, &meta);
         nngvtxt_make_text(NNGV_TEXT, "plain text", 0, &text);
         // The length must be given, since the first octet is zero and would end a C string at
         // once.
         nngvoct_make_octet("\x00\x01\xff", 3, &oct);
         nngvdom_make_domain("acme.com", 0, &dom);
         nngvtxt_make_text(NNGV_CTEXT, "c text", 0, &ctext);
         nngvnul_make_null(&null);
         m->sections[NNGT_SEC_ADDL].objects.push_back(
             object("extra.house",
                    {record("meta.smd", meta), record("host.nm.zmd", text), record("oct.smd", oct),
                     record("cname.smd", dom), record("id.smd", ctext), record("[any]", null)},
                    86400 * 2 + 5));
       }},
      {"rename", NNGT_RENAME, NNGTF_REQUEST | NNGTF_FWDDESIRED, 0,
       [](NameServerMessage* m) {
         m->name = cname("old.house");
         m->newname = cname("new.house");
         // With the top bit set, the number needs a leading zero octet on the wire and must come
         // back unsigned, not negative.
         m->newttl = 0x80000000u;
       }},
      {"delete", NNGT_DELETE, NNGTF_REQUEST | 0x40, 0,
       [](NameServerMessage* m) { m->name = cname("gone.house"); }},
      {"update replace", NNGT_UPDATE, NNGTF_REQUEST, 0,
       [](NameServerMessage* m) {
         m->name = cname("agent.house");
         m->updflags = NNGTU_CREATENOTFOUND;
         m->modtype = NNGTM_REPLACE;
         m->updttl = 60;
         m->data = record("a.smd", addr("(ADDRESS=(PROTOCOL=ipc)(KEY=old))"));
         m->repl = addr("(ADDRESS=(PROTOCOL=ipc)(KEY=new))");
       }},
      {"empty", NNGT_EMPTY, 0, 0, [](NameServerMessage* m) { m->name = cname(""); }},
      {"scan response not found", NNGT_SCAN, 0, 1,
       [](NameServerMessage* m) { m->name = cname("x.y"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NameServerMessage* m = nngtnms_new_msg(pool, 4711, c.type, c.rc, c.flags);
    c.fill(m);
    Bytes wire = encode(m);
    ASSERT_FALSE(wire.empty());
    int err = -1;
    NameServerMessage* back = decode(wire, &err);
    ASSERT_NE(back, nullptr) << err;
    // Encoding what was decoded gives the same bytes.
    EXPECT_EQ(encode(back), wire);
    EXPECT_EQ(back->type, c.type);
    EXPECT_EQ(back->reqid, 4711);
    EXPECT_EQ(back->flags, c.flags);
    EXPECT_EQ(back->rc, c.rc);
    EXPECT_EQ(back->name.text, m->name.text);
    EXPECT_EQ(back->newname.text, m->newname.text);
    EXPECT_EQ(back->newttl, m->newttl);
    EXPECT_EQ(back->modtype, m->modtype);
    EXPECT_EQ(back->repl.text, m->repl.text);
    ASSERT_EQ(back->answers.objects.size(), m->answers.objects.size());
    // Only the first row fills the answer section, so the fixed values checked here are the ones
    // that row put in.
    if (!m->answers.objects.empty()) {
      const ResourceRecord& r = back->answers.objects[0].records[0];
      EXPECT_EQ(r.value.syntax, NNGV_ADDR);
      EXPECT_EQ(r.value.srtt, 150u);
      EXPECT_EQ(r.value.cost, 3u);
      EXPECT_EQ(back->answers.objects[0].records[1].flags, NNGT_NACK);
      EXPECT_EQ(back->answers.objects[0].records[1].type.name.text, "v1addr.npd.zmd");
      const auto& extra = back->sections[NNGT_SEC_ADDL].objects.at(0).records;
      ASSERT_EQ(extra.size(), 6u);
      EXPECT_EQ(extra[0].value.metasyntax, 8);
      // The explicit length keeps the comparison from stopping at the leading zero octet.
      EXPECT_EQ(extra[2].value.text, std::string("\x00\x01\xff", 3));
      EXPECT_EQ(extra[5].value.syntax, NNGV_NULL);
    }

    bool ok = false;
    std::vector<unsigned long long> theirs_int, ours_int;
    std::vector<Elt> theirs = openssl_elements(wire, &ok, &theirs_int);
    EXPECT_TRUE(ok);
    // The outer element, the five header numbers and the name make seven, the least a message has.
    EXPECT_GE(theirs.size(), 7u);
    // The bytes are fed again into a fresh stream, because the walk consumes what it reads.
    nt::BerMemory mem(net.ctx);
    mem.feed(wire);
    std::vector<Elt> ours;
    size_t off = 0;
    our_elements(mem.bc, 0, &off, &ours, &ours_int);
    // The offset is the sum of the headers and contents passed, so equality means that the walk
    // covered the whole message.
    EXPECT_EQ(off, wire.size());
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours_int, theirs_int);
    nngtrms_release_msg(pool, m);
    nngtrms_release_msg(pool, back);
  }
}

// The ADDR value in the version-5 form (text, cost, SRTT) and the bare
// version-4 form, which reads back with SRTT and cost 0.
TEST_F(MessageTest, AddressFormsByVersion) {
  NameServerMessage* m = nngtnms_new_msg(pool, 1, NNGT_QUERY, 0, 0);
  m->answers.objects.push_back(object("a", {record("a.smd", addr("(A=1)", 150, 3))}));
  Bytes v5 = encode(m, 5), v4 = encode(m, 4);
  // The constructed form holds 14 octets: 7 for the text, 3 for the cost and 4 for the SRTT. The
  // cost comes first, and 150 needs a leading zero octet because 0x96 alone would be negative.
  Bytes addr5 = {0x64, 0x0E, 0x04, 0x05, '(', 'A', '=', '1', ')', 0x02, 0x01, 0x03, 0x02, 0x02, 0x00, 0x96};
  // The tag number is the same, but without the constructed bit 0x20 the text itself is the
  // content.
  Bytes addr4 = {0x44, 0x05, '(', 'A', '=', '1', ')'};
  EXPECT_NE(std::search(v5.begin(), v5.end(), addr5.begin(), addr5.end()), v5.end());
  EXPECT_NE(std::search(v4.begin(), v4.end(), addr4.begin(), addr4.end()), v4.end());
  int err = 0;
  NameServerMessage* back = decode(v4, &err);
  ASSERT_NE(back, nullptr);
  // The message remembers the version it was sent in, here 4, although the encoder's default is 5.
  EXPECT_EQ(back->myver, 4);
  EXPECT_EQ(back->answers.objects[0].records[0].value.srtt, 0u);
  EXPECT_EQ(back->answers.objects[0].records[0].value.cost, 0u);
  nngtrms_release_msg(pool, back);
  // A value of syntax 3 has no wire form.
  m->answers.objects[0].records[0].value.syntax = NNGV_UNUSED1;
  nt::BerMemory mem(net.ctx);
  EXPECT_EQ(nngtemb_encode_msg(net.ctx, mem.bc, m, 5), NNC_VALSYNTAX);
  // A failed encoding must leave nothing on the stream, or the peer would receive the start of a
  // message that never ends.
  EXPECT_TRUE(mem.written.empty());
  nngtrms_release_msg(pool, m);
}

// Received messages that fail the checks, and whether their stream may stay.
TEST_F(MessageTest, ReceiveChecks) {
  // In these rows the stream is kept after a bad request and given up after a bad response.
  struct Case {
    const char* what;
    void (*change)(NameServerMessage*);
    uint8_t version;
    int err;
    bool keep;
  };
  const Case cases[] = {
      {"response with return code 12", [](NameServerMessage* m) { m->flags = 0; m->rc = 12; }, 5, NNC_BADCONTENT, false},
      {"request with return code 1", [](NameServerMessage* m) { m->rc = 1; }, 5, NNC_BADCONTENT, true},
      {"request with a name server section",
       [](NameServerMessage* m) { m->sections[NNGT_SEC_NS].objects.push_back(object("ns", {})); }, 5, NNC_BADCONTENT,
       true},
      {"query request with answers", [](NameServerMessage* m) { m->answers.objects.push_back(object("x", {})); }, 5,
       NNC_BADCONTENT, true},
      {"two desired types with any",
       [](NameServerMessage* m) { m->desired = {type("a.smd"), type("")}; }, 5, NNC_BADCONTENT, true},
      {"version 3 request", [](NameServerMessage*) {}, 3, NNC_BADVERSION, true},
      {"version 6 response", [](NameServerMessage* m) { m->flags = 0; }, 6, NNC_BADVERSION, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NameServerMessage* m = nngtnms_new_msg(pool, 9, NNGT_QUERY, 0, NNGTF_REQUEST);
    m->name = cname("q.house");
    m->desired.push_back(type("a.smd"));
    // The row's change is applied to a valid query request, so that one deviation is what causes
    // the refusal.
    c.change(m);
    Bytes wire = encode(m, c.version);
    // Released before decoding, so the zero in-use count at the end shows that the decoder gave
    // back its own record.
    nngtrms_release_msg(pool, m);
    // Two copies back to back: a kept stream reads the second one.
    Bytes twice = wire;
    twice.insert(twice.end(), wire.begin(), wire.end());
    nt::BerMemory mem(net.ctx);
    mem.feed(twice);
    int err = 0;
    bool keep = false;
    uint8_t ver = 0;
    // The decoder reports through err only; the count taken here proves that it pushes nothing on
    // the error stack.
    size_t errors = nlercnt(&net.ctx->errstk);
    EXPECT_EQ(nngtdmb_decode_msg(net.ctx, mem.bc, pool, &err, &keep, &ver), nullptr);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(keep, c.keep);
    // The peer's version is handed back although the message was refused.
    EXPECT_EQ(ver, c.version);
    EXPECT_EQ(nlercnt(&net.ctx->errstk), errors);
    if (keep) {
      // The second copy gives the same error only if the first was consumed to its last byte. A
      // reader left in the middle would fail in some other way.
      EXPECT_EQ(nngtdmb_decode_msg(net.ctx, mem.bc, pool, &err, &keep, &ver), nullptr);
      EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(pool->inuse, 0u);
  }
}

// Elements that are not what a message holds.
TEST_F(MessageTest, MalformedElements) {
  NameServerMessage* m = nngtnms_new_msg(pool, 9, NNGT_DELETE, 0, NNGTF_REQUEST);
  m->name = cname("d.house");
  Bytes good = encode(m);
  nngtrms_release_msg(pool, m);
  struct Case {
    const char* what;
    Bytes wire;
    int err;
  };
  Bytes wrong_type = good;
  // The second identifier octet holds the tag number of the outer element, and with it the message
  // type.
  wrong_type[1] = 106;
  Bytes ctx_class = good;
  // 0xBF differs from 0x7F in the class bits only, so the tag number and the constructed bit stay
  // the same.
  ctx_class[0] = 0xBF;
  Bytes bad_name = good;
  auto name_at = std::find(bad_name.begin(), bad_name.end(), uint8_t(0x47));
  *name_at = 0x48;  // [APPLICATION 8] where the name belongs
  Bytes leftover = good;
  // The outer length grows with the two octets appended below, a NULL element. The encoding itself
  // stays well formed and only its content is too much.
  leftover[2] += 2;
  leftover.push_back(0x05);
  leftover.push_back(0x00);
  Bytes cut = good;
  // The length still promises the octet removed here, so the reader runs out of data before the
  // message ends.
  cut.pop_back();
  const Case cases[] = {
      {"message type 106", wrong_type, NNC_BADELEMENT},
      {"context class", ctx_class, NNC_BADREAD},
      {"name of another tag", bad_name, NNC_BADELEMENT},
      {"content left over", leftover, NNC_BADREAD},
      {"stream ends inside", cut, NNC_BADREAD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int err = 0;
    // Starts as true, so the check below proves that the decoder cleared it.
    bool keep = true;
    EXPECT_EQ(decode(c.wire, &err, &keep), nullptr);
    EXPECT_EQ(err, c.err);
    EXPECT_FALSE(keep);
  }
  EXPECT_EQ(pool->inuse, 0u);
}

// A message's BER elements as a tree, to put values into it that no encoder
// of ours writes, with every enclosing length made right again.
struct Tlv {
  // A primitive element uses content and a constructed one uses kids; the other member stays
  // empty. The length is not stored, because bytes() works it out anew.
  Bytes id;
  bool cons = false;
  Bytes content;
  std::vector<Tlv> kids;

  static Tlv parse(const Bytes& b, size_t* pos) {
    Tlv t;
    // Bit 0x20 of the first identifier octet marks a constructed element. Low bits of 0x1F mean
    // that the tag number follows in further octets, the last of which has its top bit clear: 7F
    // 64 is constructed with tag 100.
    t.cons = b.at(*pos) & 0x20;
    bool more = (b.at(*pos) & 0x1F) == 0x1F;
    t.id.push_back(b.at((*pos)++));
    while (more) {
      more = b.at(*pos) & 0x80;
      t.id.push_back(b.at((*pos)++));
    }
    size_t len = b.at((*pos)++);
    // With the top bit set, the octet tells how many length octets follow, highest first: 82 01 2C
    // means two octets and a length of 300.
    if (len & 0x80) {
      size_t n = len & 0x7F;
      len = 0;
      while (n--) len = len << 8 | b.at((*pos)++);
    }
    // The end is fixed before the children are read, since they move pos themselves.
    size_t end = *pos + len;
    if (t.cons) {
      while (*pos < end) t.kids.push_back(parse(b, pos));
    } else {
      t.content.assign(b.begin() + long(*pos), b.begin() + long(end));
      *pos = end;
    }
    return t;
  }
  Bytes bytes() const {
    Bytes body = content;
    // The children are written first, because the length in front of them depends on their size
    // after any change.
    for (const Tlv& k : kids) {
      Bytes kb = k.bytes();
      body.insert(body.end(), kb.begin(), kb.end());
    }
    Bytes out = id;
    // Lengths below 128 take the single-octet form. Others get a count octet and then the length:
    // 300 puts 2C in the list, then 01 in front of it, and gives 82 01 2C.
    if (body.size() < 128) {
      out.push_back(uint8_t(body.size()));
    } else {
      Bytes len;
      for (size_t n = body.size(); n; n >>= 8) len.insert(len.begin(), uint8_t(n));
      out.push_back(uint8_t(0x80 | len.size()));
      out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  // The first element (depth first) whose identifier octets are these.
  Tlv* find(const Bytes& want) {
    if (id == want) return this;
    for (Tlv& k : kids)
      if (Tlv* f = k.find(want)) return f;
    return nullptr;
  }
};

// Numbers wider than the fields that hold them are refused, never cut: the
// header's version, low version, request id, return code and flags, a
// record's flags and type code, and a META value's syntax and flags. The
// largest value each field holds still decodes. A peer version out of range
// is not kept as the peer's version.
TEST_F(MessageTest, NumbersWiderThanTheirFieldsAreRefused) {
  NameServerMessage* m = nngtnms_new_msg(pool, 9, NNGT_QUERY, 0, NNGTF_AUTHANSWER);
  m->name = cname("agent.house");
  m->desired = {type("A.SMD")};
  NamingDataValue meta;
  nngvmet_make_meta(8, 1, &meta);
  m->answers.objects.push_back(object("extra.house", {record("meta.smd", meta)}));
  Bytes good = encode(m);
  nngtrms_release_msg(pool, m);
  size_t at = 0;
  // Parsed once and kept const; each case changes a copy, so no change carries over into the next.
  const Tlv tree = Tlv::parse(good, &at);
  // Stopping exactly at the end shows that the outer element is the whole message.
  ASSERT_EQ(at, good.size());

  const uint8_t kMetaId = 0x60 | NNGV_META;          // [APPLICATION 5], constructed
  const Bytes kRecordId = {0x7F, 120};               // [APPLICATION 120], constructed
  // Where a number sits: the header's context element, or a child of a record
  // or of the META value.
  enum Where { HEADER, RECORD, META };
  // The refused numbers are ones that could pass if cut to their field: version 260 would become 4
  // and META syntax 264 would become 8, the value already in the message. A leading 00 keeps a
  // number positive, so 00 FF FF is 65535.
  struct Case {
    const char* what;
    Where where;
    size_t index;  // HEADER: the context tag; RECORD, META: the child
    Bytes value;   // INTEGER content octets
    int err;       // 0: decodes
  } cases[] = {
      {"version 260", HEADER, 0, {0x01, 0x04}, NNC_BADREAD},
      {"low version 256", HEADER, 1, {0x01, 0x00}, NNC_BADREAD},
      {"request id 65536", HEADER, 2, {0x01, 0x00, 0x00}, NNC_BADREAD},
      {"return code 256", HEADER, 3, {0x01, 0x00}, NNC_BADREAD},
      {"message flags 65536", HEADER, 4, {0x01, 0x00, 0x00}, NNC_BADREAD},
      {"record type code 256", RECORD, 0, {0x01, 0x00}, NNC_BADREAD},
      {"record flags 65536", RECORD, 1, {0x01, 0x00, 0x00}, NNC_BADREAD},
      {"record flags 65535", RECORD, 1, {0x00, 0xFF, 0xFF}, 0},
      {"META flags 65536", META, 1, {0x01, 0x00, 0x00}, NNC_BADREAD},
      {"META flags 4294967295", META, 1, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, NNC_BADREAD},
      {"META flags 65535", META, 1, {0x00, 0xFF, 0xFF}, 0},
      {"META syntax 264", META, 0, {0x01, 0x08}, NNC_BADELEMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tlv t = tree;
    Tlv* target = nullptr;
    if (c.where == HEADER) {
      ASSERT_GT(t.kids.size(), c.index);
      target = &t.kids[c.index];
      // Confirms that the child really is the header element meant: index 2, the request ID, must
      // have the identifier 0x82.
      ASSERT_EQ(target->id, Bytes{uint8_t(0x80 | c.index)});
    } else {
      // The search returns the first match, which is enough because the message has one record and
      // one META value.
      Tlv* parent = c.where == META ? t.find({kMetaId}) : t.find(kRecordId);
      ASSERT_NE(parent, nullptr);
      ASSERT_GT(parent->kids.size(), c.index);
      target = &parent->kids[c.index];
    }
    target->content = c.value;
    nt::BerMemory mem(net.ctx);
    mem.feed(t.bytes());
    int err = -1;
    bool keep = false;
    // 77 is a marker that no row sends. It must survive when the version itself is out of range,
    // and give way to 5 when the fault lies elsewhere.
    uint8_t ver = 77;
    NameServerMessage* got = nngtdmb_decode_msg(net.ctx, mem.bc, pool, &err, &keep, &ver);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(got != nullptr, c.err == 0);
    EXPECT_EQ(ver, c.where == HEADER && c.index == 0 ? 77 : 5) << "the peer version kept";
    if (got && c.where == META) {
      // The accepted META row is the one with the field's largest value, so all 16 bits must
      // arrive.
      EXPECT_EQ(got->answers.objects.at(0).records.at(0).value.metaflags, 0xFFFF);
    }
    if (got && c.where == RECORD) {
      EXPECT_EQ(got->answers.objects.at(0).records.at(0).flags, 0xFFFF);
    }
    if (got) nngtrms_release_msg(pool, got);
  }
  EXPECT_EQ(pool->inuse, 0u);
}

// The pool: start size first, then nodes of ten; released records are reused.
TEST_F(MessageTest, PoolGrowsAndReuses) {
  NameServerMessage* a = nngtnms_new_msg(pool, 1, NNGT_QUERY, 0, 0);
  NameServerMessage* b = nngtnms_new_msg(pool, 2, NNGT_QUERY, 0, 0);
  EXPECT_EQ(pool->total, 2u);
  NameServerMessage* c = nngtnms_new_msg(pool, 3, NNGT_RENAME, 0, 0);
  // The third message finds both first records taken, so a node of ten is added: 2 + 10 = 12.
  EXPECT_EQ(pool->total, 12u);
  EXPECT_EQ(pool->inuse, 3u);
  // Gives the record some content, so that its reuse below shows whether old data is cleared.
  a->desired.push_back(type("a.smd"));
  nngtrms_release_msg(pool, a);
  nngtrms_release_msg(pool, a);  // a second release changes nothing
  EXPECT_EQ(pool->inuse, 2u);
  NameServerMessage* d = nngtnms_new_msg(pool, 4, NNGT_QUERY, 0, 0);
  // Nine records were still unused, yet the one just released is handed out first.
  EXPECT_EQ(d, a);
  EXPECT_TRUE(d->desired.empty());
  EXPECT_EQ(d->reqid, 4);
  for (auto* m : {b, c, d}) nngtrms_release_msg(pool, m);
  EXPECT_EQ(pool->inuse, 0u);
}

// The trace dump names the type, the flags and, at level 6, the body.
TEST_F(MessageTest, TraceDump) {
  NameServerMessage* m = nngtnms_new_msg(pool, 7, NNGT_RENAME, 0, NNGTF_REQUEST | NNGTF_FWDDESIRED);
  m->name = cname("old.house");
  m->newname = cname("new.house");
  // One day of 86400 seconds plus 3661, which is one hour, one minute and one second.
  m->newttl = 86400 + 3661;
  // The second argument gives the direction, 1 for sent and 0 for received, and the last one is
  // the trace level.
  std::string brief = nngtoms_format_msg(*m, 1, "(ADDRESS=x)", 4);
  EXPECT_NE(brief.find("SENT to:\t(ADDRESS=x)\n"), std::string::npos);
  EXPECT_NE(brief.find("Message type:\tRename (101)\n"), std::string::npos);
  EXPECT_NE(brief.find("Flags:\t\t< Request ForwardingDesired >\n"), std::string::npos);
  // Level 4 stops after the header, so the new name must not appear.
  EXPECT_EQ(brief.find("New name"), std::string::npos);
  std::string full = nngtoms_format_msg(*m, 0, "", 6);
  // An empty peer address is shown as [unknown].
  EXPECT_NE(full.find("RECEIVED from:\t[unknown]\n"), std::string::npos);
  EXPECT_NE(full.find("    New TTL is 1 day, 01:01:01\n    New name is new.house\n"),
            std::string::npos);
  // Zero gives an empty text, and a whole number of days leaves out the clock part.
  EXPECT_EQ(nngt_time_text(0), "");
  EXPECT_EQ(nngt_time_text(2 * 86400), "2 days");
  nngtrms_release_msg(pool, m);
}

}  // namespace
