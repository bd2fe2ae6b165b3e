// Name-value bindings: parsing, text form round trips, malformed and hostile
// input, look-ups by path and edits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "wlnt.h"

namespace {

// Parses binding texts, renders them back and edits the resulting trees, with the rendered text
// serving as the measure of equality. Parsed runs the parser in its constructor, keeps the return
// code and error for the test, and frees the tree when it goes out of scope. Look-ups return
// pointers into a tree, so the Parsed object must outlive them. Edits hand child trees over to
// their new parent, and for that reason the tests insert copies and leave the trees owned by
// Parsed alone.
struct Parsed {
  nlnv *nv = nullptr;
  int rc = 0;
  nlerr er;
  Parsed(const std::string &text) { rc = nlnvcrb(text.data(), text.size(), &nv, &er); }
  // This also runs after a failed parse, when nv is null.
  ~Parsed() { nlnvdeb(nv); }
};

TEST(Bindings, ParseAndRenderRoundTrips) {
  struct Case {
    const char *in;
    const char *text;
  } cases[] = {
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748)))",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748)))"},
      {"  ( A = ( B = x  y ) ( C = ) )\n", "(A=(B=x  y)(C=))"},
      {"(DESCRIPTION =\n  (ADDRESS = (PROTOCOL = ipc)(KEY = cm1_NAV))\r\n)",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=ipc)(KEY=cm1_NAV)))"},
      {"(ARGS='auxiliary (x)')", "(ARGS='auxiliary (x)')"},
      {"(V1CONNECT=\"(A=b) c\")", "(V1CONNECT=\"(A=b) c\")"},
      {"(FADRL=(FC=)(FG=))", "(FADRL=(FC=)(FG=))"},
      {"(GWAY=(ERROR_STACK=1,2,3,4)(RED=NONE))", "(GWAY=(ERROR_STACK=1,2,3,4)(RED=NONE))"},
      {"(tcp.house=)", "(tcp.house=)"},
  };
  // Blanks around names, equals signs and parentheses disappear, but those inside a value stay: "(
  // B = x  y )" becomes "(B=x  y)". Quotes stay in the rendered text, since the parentheses they
  // protect would otherwise be read as structure.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    Parsed p(c.in);
    ASSERT_EQ(0, p.rc) << p.er.text;
    std::string text = nlnvtext(p.nv);
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(text.size(), nlnvszs(p.nv));
    // The text form parses back to a binding with the same text.
    Parsed again(text);
    ASSERT_EQ(0, again.rc);
    EXPECT_EQ(text, nlnvtext(again.nv));
    // nlnvcrs needs room for the NUL and leaves a short buffer untouched.
    std::string buf(text.size() + 1, '#');
    size_t len = 0;
    EXPECT_EQ(0, nlnvcrs(p.nv, buf.data(), buf.size(), &len));
    EXPECT_EQ(text.size(), len);
    EXPECT_EQ(text, std::string(buf.c_str()));
    // Exactly the text length leaves no room for the NUL, so this is the largest size that must
    // fail.
    std::string small(text.size(), '#');
    EXPECT_EQ(NLE_TOOSMALL, nlnvcrs(p.nv, small.data(), small.size(), &len));
    EXPECT_EQ(std::string(text.size(), '#'), small);
  }
}

TEST(Bindings, RefusesMalformedTextWithTheOffset) {
  // The entries cover text cut short at each stage, missing names, unclosed quotes, and anything
  // but blanks after the root, including a second root. A comma between two bindings is refused
  // too.
  const char *bad[] = {"",           "   ",          "A=b",          "(",
                       "(A",         "(A=",          "(A=b",         "(=b)",
                       "(A b)",      "(A=b))",       "(A=b) x",      "(A=b)(C=d)",
                       "(A=(B=c)",   "(A=(B=c) x)",  "(A='open)",    "(A=b(c))",
                       "(A=())",     "((A=b))",      "(A=(B=c),(D=e))", "(A=\"x)"};
  for (const char *t : bad) {
    SCOPED_TRACE(t);
    Parsed p(t);
    EXPECT_EQ(NLE_NVSYNTAX, p.rc);
    EXPECT_EQ(nullptr, p.nv);
    EXPECT_NE(std::string::npos, p.er.text.find("offset")) << p.er.text;
  }
  // A NUL inside the given length is refused, not taken as the end.
  std::string withnul("(A=b\0c)", 7);
  // The explicit length 7 keeps the bytes after the NUL in the string, and Parsed passes size(),
  // so the parser gets all of them.
  Parsed p(withnul);
  EXPECT_EQ(NLE_NVSYNTAX, p.rc);
}

TEST(Bindings, EnforcesDepthNodeAndSizeLimits) {
  // Builds one binding inside another around a single atom: nested(2) gives "(A=(A=x))".
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; i++) s += "(A=";
    s += "x";
    s.append(static_cast<size_t>(depth), ')');
    return s;
  };
  // The limit itself is still accepted; one level more is not.
  EXPECT_EQ(0, Parsed(nested(NLNV_MAXDEPTH)).rc);
  EXPECT_EQ(NLE_NVLIMIT, Parsed(nested(NLNV_MAXDEPTH + 1)).rc);
  EXPECT_EQ(NLE_NVLIMIT, Parsed(nested(100000)).rc);  // no recursion, no crash

  // The children alone number NLNV_MAXNODES, so the root L takes the total one past the limit.
  std::string many = "(L=";
  for (int i = 0; i < NLNV_MAXNODES; i++) many += "(E=1)";
  many += ")";
  EXPECT_EQ(NLE_NVLIMIT, Parsed(many).rc);

  // The value alone is NLNV_MAXTEXT long, and the four characters around it push the text over.
  std::string huge = "(A=" + std::string(NLNV_MAXTEXT, 'x') + ")";
  EXPECT_EQ(NLE_NVLIMIT, Parsed(huge).rc);
}

TEST(Bindings, FindsByPathWithoutRegardToCase) {
  Parsed p("(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=h1)(PORT=1748))"
           "(ADDRESS=(PROTOCOL=ipc)(KEY=k))(CONNECT_DATA=(SID=x)))");
  ASSERT_EQ(0, p.rc);
  const char *v = nullptr;
  size_t vl = 0;
  // A path length of 0 means that the path ends at its NUL. Where names repeat, the first match is
  // taken, here the tcp address.
  ASSERT_EQ(0, nlnvgap(p.nv, "description/Address/HOST", 0, &v, &vl));
  EXPECT_EQ("h1", std::string(v, vl));
  // A length shorter than the text counts.
  ASSERT_EQ(0, nlnvgap(p.nv, "DESCRIPTION/ADDRESS/PORTxxx", 24, &v, &vl));
  // The 24 characters are "DESCRIPTION/ADDRESS/PORT" (11 + 1 + 7 + 1 + 4), so the trailing xxx is
  // not part of the name.
  EXPECT_EQ("1748", std::string(v, vl));

  nlerr er;
  EXPECT_EQ(NLE_NVNOTATOM, nlnvgap(p.nv, "DESCRIPTION/ADDRESS", 0, &v, &vl, &er));
  EXPECT_EQ(NLE_NVNOPATH, nlnvgap(p.nv, "DESCRIPTION/ADDRESS/SERVICE", 0, &v, &vl, &er));
  EXPECT_NE(std::string::npos, er.text.find("DESCRIPTION/ADDRESS/SERVICE"));
  EXPECT_EQ(NLE_NVNOPATH, nlnvgap(p.nv, "ADDRESS/HOST", 0, &v, &vl));  // first name is the root's
  EXPECT_EQ(NLE_NVNOPATH, nlnvgap(p.nv, "DESCRIPTION//HOST", 0, &v, &vl));

  EXPECT_EQ(1, nlnvisa(p.nv));
  EXPECT_EQ(3, nlnvnnv(p.nv));
  const nlnv *second = nullptr;
  // Children are numbered from 1, so with three of them both 0 and 4 are out of range.
  ASSERT_EQ(0, nlnvgin(p.nv, 2, &second));
  const char *name = nullptr;
  nlnvgtn(second, &name, &vl);
  EXPECT_STREQ("ADDRESS", name);
  EXPECT_EQ("(ADDRESS=(PROTOCOL=ipc)(KEY=k))", nlnvtext(second));
  EXPECT_EQ(NLE_NVINDEX, nlnvgin(p.nv, 0, &second));
  EXPECT_EQ(NLE_NVINDEX, nlnvgin(p.nv, 4, &second));
  const nlnv *host = nullptr;
  ASSERT_EQ(0, nlnvfbp(p.nv, "DESCRIPTION/ADDRESS/HOST", 0, &host));
  EXPECT_EQ(0, nlnvisa(host));
  // A non-empty atom counts as one value although it has no child to fetch; the empty
  // NAVIGATOR_LIST in the next test counts as zero.
  EXPECT_EQ(1, nlnvnnv(host));
  EXPECT_EQ(NLE_NVNOTLIST, nlnvgin(host, 1, &second));
}

TEST(Bindings, EditsBuildRoutingLists) {
  // Wrap a single ADDRESS into a list, as the routing set-up does.
  Parsed single("(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))");
  Parsed list("(NAVIGATOR_LIST=)");
  ASSERT_EQ(0, single.rc);
  ASSERT_EQ(0, list.rc);
  EXPECT_EQ(0, nlnvnnv(list.nv));
  nlnv *copy = nullptr;
  ASSERT_EQ(0, nlnvcpb(single.nv, &copy));
  // The list now owns the copy. Handing over single.nv itself would have it freed twice, once by
  // the list and once by its Parsed object.
  ASSERT_EQ(0, nlnvuvb(list.nv, copy));
  Parsed name("(CMANAGER_NAME=cm1)");
  nlnv *c2 = nullptr;
  ASSERT_EQ(0, nlnvcpb(single.nv, &c2));
  nlnv *n2 = nullptr;
  ASSERT_EQ(0, nlnvcpb(name.nv, &n2));
  // The name goes into the second address before that address goes into the list; from then on the
  // list owns both.
  ASSERT_EQ(0, nlnvibb(c2, n2));
  ASSERT_EQ(0, nlnvibb(list.nv, c2));
  EXPECT_EQ("(NAVIGATOR_LIST=(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))"
            "(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1)(CMANAGER_NAME=cm1)))",
            nlnvtext(list.nv));
  // The copy is independent of its source.
  nlnvuva(single.nv, "gone", 0);
  EXPECT_EQ(2, nlnvnnv(list.nv));

  // Delete by path takes the first match; the root itself cannot go.
  EXPECT_EQ(0, nlnvdbp(list.nv, "NAVIGATOR_LIST/ADDRESS", 0));
  EXPECT_EQ("(NAVIGATOR_LIST=(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1)(CMANAGER_NAME=cm1)))",
            nlnvtext(list.nv));
  EXPECT_EQ(0, nlnvdbp(list.nv, "navigator_list/address/cmanager_name", 0));
  // A path with only the root's name has no parent to delete from, so it is answered like a path
  // that matches nothing.
  EXPECT_EQ(NLE_NVNOPATH, nlnvdbp(list.nv, "NAVIGATOR_LIST", 0));
  EXPECT_EQ(NLE_NVNOPATH, nlnvdbp(list.nv, "NAVIGATOR_LIST/COMMUNITY", 0));

  // Inserting into a binding that holds a non-empty atom fails and frees the child.
  Parsed atom("(HOST=h)");
  nlnv *c3 = nullptr;
  ASSERT_EQ(0, nlnvcpb(name.nv, &c3));
  // The child is gone even though the call failed, so c3 must not be used or freed afterwards.
  EXPECT_EQ(NLE_NVNOTLIST, nlnvibb(atom.nv, c3));
  EXPECT_EQ("(HOST=h)", nlnvtext(atom.nv));
}

// Random and mutated texts: the parser never crashes, and whatever it accepts
// renders to a text that parses to the same text.
TEST(Bindings, SurvivesRandomInput) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const std::string alphabet = "()=  ab'\"\n/,x";
  const std::string seed = "(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST='h (1)')(PORT=1748)))";
  int accepted = 0;
  for (int i = 0; i < 20000; i++) {
    std::string s;
    // Odd rounds build short texts from characters the grammar cares about; even rounds damage a
    // valid text in three places, which gets deeper into the parser.
    if (i % 2) {
      size_t n = rng() % 48;
      for (size_t k = 0; k < n; k++) s += alphabet[rng() % alphabet.size()];
    } else {
      s = seed;
      for (int m = 0; m < 3; m++) {
        // The position may equal the length. That is a valid place to insert, but the erase and
        // overwrite cases have to skip it.
        size_t at = rng() % (s.size() + 1);
        switch (rng() % 3) {
          case 0: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
          case 1: if (at < s.size()) s.erase(at, 1); break;
          default: if (at < s.size()) s[at] = static_cast<char>(rng() % 256); break;
        }
      }
    }
    Parsed p(s);
    if (p.rc != 0) {
      ASSERT_TRUE(p.rc == NLE_NVSYNTAX || p.rc == NLE_NVLIMIT) << s;
      ASSERT_EQ(nullptr, p.nv);
      continue;
    }
    accepted++;
    std::string text = nlnvtext(p.nv);
    Parsed again(text);
    ASSERT_EQ(0, again.rc) << s << " -> " << text;
    ASSERT_EQ(text, nlnvtext(again.nv));
  }
  // Without this the test would also pass if the parser refused every text.
  EXPECT_GT(accepted, 0);
}

}  // namespace
