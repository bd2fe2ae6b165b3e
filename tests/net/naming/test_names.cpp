// Names to connect addresses through the real nnfan2a: names files in a
// temporary home, default-domain qualification, the read path, the reload
// rules on the network clock, and the codes of malformed input.
#include <gtest/gtest.h>

#include "naming_fixture.h"
#include "nncp.h"
#include "nnctx.h"

namespace {

// Move a file's change time forward, so a rewrite within one clock tick of
// the file system still counts as a change.
void touch_later(const std::string& path, int seconds) {
  // The step is added to the time the file system just stamped on the file, not to the fake clock.
  // After a rewrite the result therefore lies past the stamp of an earlier load, as long as the
  // step exceeds any shift that earlier stamp was given.
  auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(seconds));
}

// The entries are chosen by form: a name in mixed case, an address list, a value that is no
// parenthesised address, V1CONNECT texts in double and in single quotes, a strandv1 address
// without V1CONNECT, a value with one closing parenthesis too many (four opened, five closed), and
// a name without a domain.
const char* kNames =
    "# names of the test network\n"
    "agent1.house = (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))\n"
    "Mixed.House = (ADDRESS=(PROTOCOL=ipc)(KEY=mixed))\n"
    "list.house = "
    "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=a))(ADDRESS=(PROTOCOL=ipc)(KEY=b))))\n"
    "plain.other = plain-text-address\n"
    "v1.house = (ADDRESS=(PROTOCOL=STRANDV1)(V1CONNECT=\"T:host:db\"))\n"
    "v1single.house = (ADDRESS=(PROTOCOL=strandv1)(V1CONNECT='T:other'))\n"
    "v1bad.house = (ADDRESS=(PROTOCOL=STRANDV1)(HOST=x))\n"
    "broken.house = (ADDRESS=(PROTOCOL=tcp)(HOST=x)(PORT=1)))\n"
    "dotless = (ADDRESS=(PROTOCOL=ipc)(KEY=dotless))\n";

TEST(Names, ResolveThroughTheNamesFilesWithTheDefaultDomain) {
  // Only the names files: a name they lack is not asked of a name server.
  nt::Net net({"names.default_domain=house", "names.directory_path=(XKPNAMES)"});
  net.local_names(kNames);
  // The second file repeats agent1.house with another address. The cases expect the tcp address
  // for it, so the local file wins, while sysonly.house shows that the second file is still
  // searched for names the first one lacks.
  net.admin("xkpnames.zul",
            "sysonly.house = (ADDRESS=(PROTOCOL=ipc)(KEY=sys))\n"
            "agent1.house = (ADDRESS=(PROTOCOL=ipc)(KEY=shadowed))\n");
  // Rows with rc 0 give the address and the qualified name. Failing rows hold null there, which is
  // never read. Lookup ignores case but the qualified name keeps the caller's spelling: AGENT1
  // finds agent1.house and comes back as AGENT1.house. The bare dotless becomes dotless.house and
  // is not found, while the trailing dot in "dotless." stops the default domain from being added
  // and is itself removed.
  struct Case {
    const char* name;
    int rc;
    const char* addr;
    const char* qualified;
  } cases[] = {
      {"agent1", 0, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))", "agent1.house"},
      {"agent1.house", 0, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))", "agent1.house"},
      {"AGENT1", 0, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))", "AGENT1.house"},
      {"mixed", 0, "(ADDRESS=(PROTOCOL=ipc)(KEY=mixed))", "mixed.house"},
      {"list", 0,
       "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=a))(ADDRESS=(PROTOCOL=ipc)(KEY=b)))"
       ")",
       "list.house"},
      {"plain.other", 0, "plain-text-address", "plain.other"},
      {"sysonly", 0, "(ADDRESS=(PROTOCOL=ipc)(KEY=sys))", "sysonly.house"},
      {"v1", 0, "T:host:db", "v1.house"},
      {"v1single", 0, "T:other", "v1single.house"},
      {"dotless.", 0, "(ADDRESS=(PROTOCOL=ipc)(KEY=dotless))", "dotless"},
      {"v1bad", NNC_NOSUCHNAME, nullptr, nullptr},
      {"broken", NNC_NOSUCHNAME, nullptr, nullptr},
      {"dotless", NNC_NOSUCHNAME, nullptr, nullptr},
      {"nobody", NNC_NOSUCHNAME, nullptr, nullptr},
      {"(ADDRESS=(PROTOCOL=ipc)(KEY=direct))", 0, "(ADDRESS=(PROTOCOL=ipc)(KEY=direct))",
       "(ADDRESS=(PROTOCOL=ipc)(KEY=direct))"},
  };
  for (const auto& c : cases) {
    std::string addr, q;
    EXPECT_EQ(net.resolve(c.name, &addr, &q), c.rc) << c.name << "\n" << nlerstext(&net.ctx->errstk);
    if (c.rc == 0) {
      EXPECT_EQ(addr, c.addr) << c.name;
      EXPECT_EQ(q, c.qualified) << c.name;
    } else {
      // The returned code must also stand on the error stack, because callers read the reason for
      // a failure from there.
      EXPECT_EQ(nlergmco(&net.ctx->errstk, 1), c.rc) << c.name;
    }
  }
}

// The address buffer must hold the text and its terminator: the 10-byte name fails with a size of
// 10 and fits with 11. A name in parentheses is already an address, so it comes back unchanged as
// both the address and the qualified name.
TEST(Names, BuffersAndOverlongNamesGiveTooSmall) {
  nt::Net net;
  std::string name = "(ADDRESS=)";  // 10 bytes, passed through as it stands
  char nbuf[64], abuf[11], cbuf[64];
  snprintf(nbuf, sizeof nbuf, "%s", name.c_str());
  // nlen goes in as the length of the name without its terminator. The other two are results and
  // start at 0.
  size_t nlen = 10, alen = 0, clen = 0;
  EXPECT_EQ(nnfan2a(net.ctx, nbuf, sizeof nbuf, &nlen, abuf, 10, &alen, cbuf, sizeof cbuf, &clen), NNC_TOOSMALL);
  EXPECT_EQ(nnfan2a(net.ctx, nbuf, sizeof nbuf, &nlen, abuf, 11, &alen, cbuf, sizeof cbuf, &clen), 0);
  EXPECT_STREQ(abuf, "(ADDRESS=)");
  EXPECT_STREQ(cbuf, "(ADDRESS=)");
  std::string addr;
  // An overlong name gives the same code as a short address buffer, so a caller cannot tell the
  // two apart by the code alone.
  EXPECT_EQ(net.resolve(std::string(255, 'n'), &addr), NNC_TOOSMALL);
}

// A name counts as qualified once it has an unescaped dot past its first character. A backslash
// hides the dot after it, so "host\.sales" still gets the domain, and a leading dot does not count
// either. The 250-byte name fails because ".acme" brings it to 255 bytes and the terminator would
// need a 256th.
TEST(Names, QualificationRules) {
  nt::Net net({"names.default_domain=acme"});
  struct Case {
    std::string in, out;
    int rc;
  } cases[] = {
      {"host", "host.acme", 0},
      {"host.", "host", 0},
      {".", "", 0},
      {"host.sales", "host.sales", 0},
      {"host\\.sales", "host\\.sales.acme", 0},
      {".host", ".host.acme", 0},
      {"a\\.", "a\\..acme", 0},
      {std::string(250, 'x'), "", NNC_TOOSMALL},
  };
  for (const auto& c : cases) {
    char buf[255];
    snprintf(buf, sizeof buf, "%s", c.in.c_str());
    // The length is passed both ways: the bytes of the name going in, the bytes of the qualified
    // name coming out.
    size_t len = c.in.size();
    EXPECT_EQ(nncpqnm_qualify_name(net.ctx, buf, sizeof buf, &len), c.rc) << c.in;
    if (c.rc == 0) {
      // The string is built from the returned length, so a wrong length fails here even when the
      // text in the buffer is right.
      EXPECT_EQ(std::string(buf, len), c.out) << c.in;
    }
  }
  // A default domain that is no domain name fails the client's start-up.
  nt::Net bad({"names.default_domain=a..b"});
  std::string addr;
  // The empty label between the two dots is what makes the domain invalid. The constructor does
  // not report it; the first resolve does.
  EXPECT_EQ(bad.resolve("x", &addr), NNC_INITFAIL);
}

TEST(Names, ReadPathFromParameters) {
  const char* names = "x = (ADDRESS=(PROTOCOL=ipc)(KEY=x))\n";
  {
    // The name server is asked first and cannot help, so the search moves on to the names file.
    // Afterwards current points at the second path entry, the adapter that gave the answer.
    nt::Net net({"names.directory_path=(ZNAMES, XKPNAMES)"});
    net.local_names(names);
    std::string addr;
    ASSERT_EQ(net.resolve("x", &addr), 0);
    NamingGlobal* g = nullptr;
    ASSERT_EQ(nnfgget(net.ctx, &g), 0);
    // The size is asserted before the entries are indexed, so a wrong path ends the test instead
    // of reading past the vector.
    ASSERT_EQ(g->path.size(), 2u);
    EXPECT_STREQ(g->path[0]->row->name, "ZNAMES");
    EXPECT_EQ(g->current, g->path[1]);
  }
  {
    // Only the name server: no name server answers at the well-known
    // addresses, so the request fails as a server failure.
    nt::Net net({"names.directory_path=znames", "native_names.directory_path=XKPNAMES"});
    // The file does define x, so the failure shows that it was not consulted: names.directory_path
    // takes precedence over native_names.directory_path.
    net.local_names(names);
    std::string addr;
    EXPECT_EQ(net.resolve("x", &addr), NNC_SERVERFAIL);
  }
  {
    // Adapter names that are not known are dropped. When none is left, the path is empty and that
    // has a code of its own.
    nt::Net net({"names.directory_path=(NOPE, ALSO_NOPE)"});
    std::string addr;
    EXPECT_EQ(net.resolve("x", &addr), NNF_NOPATH);
  }
  {
    // With names.directory_path unset, the native_names parameter supplies the path. The unknown
    // entry is skipped and the adapter name matches in lower case.
    nt::Net net({"native_names.directory_path=(NOPE, xkpnames)"});
    net.local_names(names);
    std::string addr;
    EXPECT_EQ(net.resolve("x", &addr), 0);
  }
}

TEST(Names, NamesFilesReloadOnTheNetworkClock) {
  // Declared before net, the clock is in place when the network context is built and is still
  // there when the context is torn down.
  nt::FakeClock clock;
  nt::Net net;
  net.local_names("x = (ADDRESS=(PROTOCOL=ipc)(KEY=one))\n");
  std::string addr;
  ASSERT_EQ(net.resolve("x", &addr), 0);
  EXPECT_EQ(addr, "(ADDRESS=(PROTOCOL=ipc)(KEY=one))");
  // Changed within two seconds of the load: kept until more than two seconds passed.
  net.local_names("x = (ADDRESS=(PROTOCOL=ipc)(KEY=two))\n");
  touch_later(net.home / "xkpnames.zul", 1);
  // The clock counts hundredths of a second, so 200 is exactly two seconds and the old table must
  // still answer. The single tick added below passes the limit and brings the reload.
  clock.advance(200);
  ASSERT_EQ(net.resolve("x", &addr), 0);
  EXPECT_EQ(addr, "(ADDRESS=(PROTOCOL=ipc)(KEY=one))");
  clock.advance(1);
  ASSERT_EQ(net.resolve("x", &addr), 0);
  EXPECT_EQ(addr, "(ADDRESS=(PROTOCOL=ipc)(KEY=two))");
  // A file with errors leaves the old table in force.
  net.local_names("x = (ADDRESS=(PROTOCOL=ipc)(KEY=three)\nbroken line without equals\n");
  // The loaded stamp was itself moved forward by one second, so this rewrite needs a larger step
  // to be sure of counting as newer.
  touch_later(net.home / "xkpnames.zul", 2);
  // Five seconds is well past the two-second limit, so the old answer is due to the errors in the
  // file and not to the wait.
  clock.advance(500);
  ASSERT_EQ(net.resolve("x", &addr), 0);
  EXPECT_EQ(addr, "(ADDRESS=(PROTOCOL=ipc)(KEY=two))");
  // Removing the file keeps the table too: its change time cannot be read.
  std::filesystem::remove(net.home / "xkpnames.zul");
  clock.advance(500);
  EXPECT_EQ(net.resolve("x", &addr), 0);
}

// The rule differs from that of a reload: at the first load there is no older table to fall back
// on, so the definitions that could be read are used and the bad line costs only itself.
TEST(Names, FirstLoadOfAFileWithErrorsKeepsItsGoodNames) {
  nt::Net net;
  net.local_names("good = (ADDRESS=(PROTOCOL=ipc)(KEY=good))\nthis is not a definition\n");
  std::string addr;
  EXPECT_EQ(net.resolve("good", &addr), 0);
  EXPECT_EQ(addr, "(ADDRESS=(PROTOCOL=ipc)(KEY=good))");
}

TEST(Names, WithoutMessageCataloguesNamingCannotStart) {
  nt::Net net;
  // The path needs net.home, so the variable is set after net is built. That is early enough,
  // since naming starts at the first resolve.
  zt::ScopedEnv none("ZULMAR_MESSAGES", net.home / "no-messages");
  std::string addr;
  EXPECT_EQ(net.resolve("x", &addr), NNC_INITFAIL);
}

// An adapter that answers with fixed records, standing in for a name server
// that knows a name by several addresses.
struct FakeAnswers {
  // The adapter's slots are plain function pointers that carry no state, so the records sit in a
  // static member that the test fills before each call.
  static inline std::vector<AnswerRecord> recs;
  // Only the number of records is reported here; the records themselves are handed over by
  // answers().
  static int query(NetworkGlobalContext*, NamingAdapter*, const char*, size_t, const char* const*, int, uint16_t,
                   uint16_t* f, uint32_t* count, char*, size_t, size_t*) {
    *f = 0;
    *count = uint32_t(recs.size());
    return 0;
  }
  // Copies at most max records and keeps no position, so a second call would deliver the same
  // records again.
  static int answers(NetworkGlobalContext*, NamingAdapter*, AnswerRecord* out, int max, int* count) {
    int n = 0;
    for (; n < max && n < int(recs.size()); n++) out[n] = recs[size_t(n)];
    *count = n;
    return 0;
  }
};

TEST(Names, SeveralAddressAnswersBecomeADescriptionList) {
  nt::Net net({"names.directory_path=ZNAMES"});
  NamingGlobal* g = nullptr;
  // Naming has to be started before its adapter table can be changed.
  ASSERT_EQ(nnfgget(net.ctx, &g), 0);
  // The operations are copied and only the copy is changed, so the table the adapter came with
  // stays as it was.
  NamingAdapterOps ops = *g->adapters[1].ops;
  ops.query = FakeAnswers::query;
  ops.answers = FakeAnswers::answers;
  g->adapters[1].ops = &ops;
  AnswerRecord a, b, t;
  // A length of 0 makes these functions take the whole text, as the joined result below shows.
  nngvadr_make_address("(ADDRESS=A)", 0, &a.value);
  nngvadr_make_address("(ADDRESS=B)", 0, &b.value);
  nngvtxt_make_text(NNGV_TEXT, "text", 0, &t.value);
  std::string addr;
  FakeAnswers::recs = {a, b};
  ASSERT_EQ(net.resolve("multi", &addr), 0);
  EXPECT_EQ(addr, "(DESCRIPTION_LIST=(ADDRESS=A)(ADDRESS=B))");
  // The count is 18 bytes for "(DESCRIPTION_LIST=", 11 for each of the two addresses and 1 for the
  // closing parenthesis.
  EXPECT_EQ(addr.size(), 41u);
  FakeAnswers::recs = {t};
  // A name that exists but holds only text gives a different code from a name with no answers,
  // which the empty record list checks next.
  EXPECT_EQ(net.resolve("multi", &addr), NNF_NOTADDR);
  FakeAnswers::recs = {};
  EXPECT_EQ(net.resolve("multi", &addr), NNC_NOSUCHNAME);
  // ops was declared after net and is destroyed before it, so the adapter must stop pointing at it
  // here, ahead of net's own teardown.
  g->adapters[1].ops = nullptr;
  nnfoboot(net.ctx, &g->adapters[1]);
}

TEST(Names, NamesFileAdapterAnswersAndConvertsAttributes) {
  nt::Net net;
  net.local_names("n = (ADDRESS=(PROTOCOL=ipc)(KEY=n))\n");
  NamingGlobal* g = nullptr;
  ASSERT_EQ(nnfgget(net.ctx, &g), 0);
  NamingAdapter* xkp = &g->adapters[0];
  const char* types[2] = {"A.SMD", "V1ADDR.NPD.ZMD"};
  uint16_t f = 1;
  uint32_t count = 0;
  char canon[64];
  size_t clen = 0;
  ASSERT_EQ(xkp->ops->query(net.ctx, xkp, "n", 1, types, 2, 0, &f, &count, canon, sizeof canon, &clen), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(canon, "n");
  AnswerRecord out[64];
  // Starts at a value no successful call leaves, so the check proves that the count was written.
  int got = -1;
  ASSERT_EQ(xkp->ops->answers(net.ctx, xkp, out, 64, &got), 0);
  ASSERT_EQ(got, 1);
  EXPECT_EQ(std::string(out[0].type, out[0].typelen), "A.SMD");
  EXPECT_EQ(out[0].value.syntax, NNGV_ADDR);
  // Records are handed out once: the next call succeeds with a count of zero, which marks the end.
  // Asking with room for no records is an error instead.
  ASSERT_EQ(xkp->ops->answers(net.ctx, xkp, out, 64, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(xkp->ops->answers(net.ctx, xkp, out, 0, &got), NNC_NOSUCHNAME);
  // An unknown desired type is refused; slots the adapter lacks are empty.
  const char* odd[1] = {"odd.type"};
  EXPECT_EQ(xkp->ops->query(net.ctx, xkp, "n", 1, odd, 1, 0, &f, &count, canon, sizeof canon, &clen), NNC_UNKNOWNTYPE);
  // An operation the adapter does not offer is a null pointer, so callers must test the slot
  // before calling through it.
  EXPECT_EQ(xkp->ops->del, nullptr);

  // Attribute texts by syntax.
  AnswerStore st;
  struct Case {
    const char* type;
    const char* text;
    int rc;
  } cases[] = {
      {"meta.smd", "3 1", 0},        {"meta.smd", "3", NNC_BADMETA}, {"meta.smd", "9 0", NNC_BADMETA},
      {"CTXT.SMD", "hello", 0},      {"nv.smd", "(A=1)", 0},          {"nv.smd", "not nv", NNC_BADTEXT},
      {"dn.smd", "sales.acme", 0},   {"dn.smd", "a..b", NNC_BADDOMVAL}, {"a.smd", "(ADDRESS=", NNC_BADADDR},
      {"oct.smd", "\x01\x02", 0},
  };
  for (const auto& c : cases) {
    // The syntax is looked up from the type's name and then decides how nnfcraa reads the text.
    uint8_t syn = 0;
    ASSERT_EQ(nnfcagmd(net.ctx, c.type, 0, &syn), 0) << c.type;
    // A refused text must leave the store as it was, so the size may grow by one only when the
    // conversion succeeds.
    size_t before = st.answers.size();
    EXPECT_EQ(nnfcraa(net.ctx, g->client, &st, c.type, strlen(c.type), syn, c.text, strlen(c.text)), c.rc) << c.type << " " << c.text;
    EXPECT_EQ(st.answers.size(), before + (c.rc == 0 ? 1 : 0)) << c.type;
  }
  // Only successful rows were stored. Entry 0 is "3 1", split into syntax 3 and flags 1, and entry
  // 1 is already "hello", because the two bad META texts between them added nothing.
  EXPECT_EQ(st.answers[0].value.metasyntax, 3);
  EXPECT_EQ(st.answers[0].value.metaflags, 1);
  EXPECT_EQ(st.answers[1].value.syntax, NNGV_CTEXT);
  EXPECT_EQ(nnfcraa(net.ctx, g->client, &st, "x", 1, NNGV_UNUSED1, "t", 1), NNC_BADSYNTAX);
}

}  // namespace
