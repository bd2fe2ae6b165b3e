// Typed naming values, domain names and type codes.
#include <gtest/gtest.h>

#include "nngv.h"

namespace {

// The C++ literals double each backslash. "acme\\." is an escaped dot inside a label and valid,
// while "a\\\\." is an escaped backslash followed by a real dot, which leaves an empty last label.
// A star must be the whole first label.
TEST(NamingValues, DomainNameRules) {
  struct Case {
    const char* name;
    int valid;
  } cases[] = {
      {"", 1},          {"sales.acme", 1}, {"*.acme", 1},  {"acme\\.", 1}, {"a$b-c_d.e9", 1}, {"a\\\\.b", 1},
      {".acme", 0},     {"acme.", 0},      {"a..b", 0},    {"*x.acme", 0}, {"a.*.b", 0},      {"a b.c", 0},
      {"a(b).c", 0},    {"a\\\\.", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(nngvcdn_check_domain_name(c.name, strlen(c.name)), c.valid) << c.name;
}

TEST(NamingValues, ConstructorsCheckTheirInput) {
  NamingDataValue v;
  // A length of 0 has the text measured. Text without a leading parenthesis is accepted as it
  // stands; once one is opened, the parentheses must balance.
  EXPECT_EQ(nngvadr_make_address("host:1521", 0, &v), 1);
  EXPECT_EQ(v.syntax, NNGV_ADDR);
  // A short text still takes the minimum payload, so size does not fall below this sum.
  EXPECT_EQ(v.size, NNGV_HDRSIZE + NNGV_MINPAYLOAD);
  EXPECT_EQ(nngvadr_make_address("(ADDRESS=(HOST=h)", 0, &v), 0);
  // 15 + 580 + 2 = 597 characters, enough to push the size past the minimum.
  std::string big = "(ADDRESS=(HOST=" + std::string(580, 'h') + "))";
  ASSERT_EQ(nngvadr_make_address(big.c_str(), 0, &v), 1);
  EXPECT_GT(v.size, 532u);
  EXPECT_EQ(v.text, big);
  // Meta type codes run from 1 to 8; both neighbours of the range are refused.
  EXPECT_EQ(nngvmet_make_meta(0, 0, &v), 0);
  EXPECT_EQ(nngvmet_make_meta(9, 0, &v), 0);
  EXPECT_EQ(nngvmet_make_meta(8, 3, &v), 1);
  EXPECT_EQ(nngvtxt_make_text(NNGV_NVSTR, "(A=1)", 0, &v), 1);
  EXPECT_EQ(nngvtxt_make_text(NNGV_NVSTR, "A=1", 0, &v), 0);
  // A domain is refused by the general text constructor and has its own, which applies the name
  // rules.
  EXPECT_EQ(nngvtxt_make_text(NNGV_DOMAIN, "acme", 0, &v), 0);
  EXPECT_EQ(nngvdom_make_domain("a..b", 0, &v), 0);
  CountedName n;
  ASSERT_EQ(nngvsdn_set_domain_name("abc", 0, &n), 1);
  EXPECT_EQ(n.cap, 260u);
  std::string longname(300, 'd');
  // The same n is used again, so its capacity has to grow from 260 to hold 300 characters.
  ASSERT_EQ(nngvsdn_set_domain_name(longname.c_str(), 0, &n), 1);
  EXPECT_EQ(n.cap, 305u);
  EXPECT_EQ(nngvsdn_set_domain_name("bad..name", 0, &n), 0);
  // A refused name leaves the earlier contents in place.
  EXPECT_EQ(n.text, longname);
  EXPECT_EQ(nngvcnt_counted_text(nullptr), "[root]");
}

TEST(NamingValues, DumpTexts) {
  NamingDataValue v;
  std::string out;
  nngvadr_make_address("(ADDRESS=x)", 0, &v);
  // The time is held in hundredths of a second: 1234 prints as 12.34.
  v.srtt = 1234;
  v.cost = 7;
  ASSERT_EQ(nngvdmp_dump(v, &out), 0);
  EXPECT_EQ(out, "\tSyntax is ADDR: \n\t...SRTT is 12.34 seconds\n\t...cost metric is 7\n\t...(ADDRESS=x)\n");
  out.clear();
  nngvmet_make_meta(3, 1, &v);
  nngvdmp_dump(v, &out);
  EXPECT_EQ(out, "\tSyntax is META: type code is UNUSED1 (3), flags are 0x01\n");
  out.clear();
  // The length is given because these are raw bytes, printed as two hex digits each.
  nngvoct_make_octet("\x01\xff", 2, &v);
  nngvdmp_dump(v, &out);
  EXPECT_EQ(out, "\tSyntax is OCTET: 0x01ff\n");
  // Set by hand to a syntax the dump does not print; it answers with an error code instead.
  v.syntax = NNGV_UNUSED1;
  EXPECT_EQ(nngvdmp_dump(v, &out), 1134);
}

TEST(NamingValues, TypeCodes) {
  EXPECT_EQ(nngvtc_type_code("A.SMD", 0), NNGV_TC_A);
  EXPECT_EQ(nngvtc_type_code("V1ADDR.NPD.ZMD", 0), NNGV_TC_NAMED);
  EXPECT_EQ(nngvtc_type_code("whatever.x", 0), NNGV_TC_NAMED);
  EXPECT_EQ(nngvtc_type_code("", 0), NNGV_TC_ANY);
  // Only the empty text means any type; the bracketed word is taken as an ordinary name.
  EXPECT_EQ(nngvtc_type_code("[any]", 0), NNGV_TC_NAMED);
  EXPECT_EQ(nngvtn_type_name(2, nullptr), "cname.smd");
  // For code 7 the name comes from the second argument, and an empty one is the root; code 2 needs
  // no text.
  EXPECT_EQ(nngvtn_type_name(7, "id.smd"), "id.smd");
  EXPECT_EQ(nngvtn_type_name(7, ""), "[root]");
  EXPECT_EQ(nngvtn_type_name(9, nullptr), "[unknown]");
  // Both start at 0, so the values expected below must come from the call.
  uint8_t syn = 0;
  uint16_t flags = 0;
  ASSERT_EQ(nngvtm_type_meta(7, "ID.SMD", &syn, &flags), 1);
  EXPECT_EQ(syn, NNGV_CTEXT);
  EXPECT_EQ(flags, 1);
}

}  // namespace
