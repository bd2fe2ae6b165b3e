// The SMIv2 module of the agent's private MIB (dist/mibs/ZULMAR-AGENT-MIB.txt)
// must describe what the agent serves: every served column of every subtree
// under the enterprise arc has an object of the module at the same OID with a
// matching syntax, and the module names nothing beyond a subtree's highest
// column. Net-SNMP's snmptranslate, when installed, must read the module
// without a complaint and turn names into those OIDs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mib_tables.h"
#include "test_env.h"
#include "test_process.h"
#include "skip_missing.h"

namespace {

struct MibObject {
  std::string name;
  std::string syntax;  // empty for OBJECT IDENTIFIER nodes
};

struct MibModule {
  std::map<std::string, std::string> oid_of;     // name -> dotted OID
  std::map<std::string, MibObject> object_at;    // dotted OID -> object
};

// Reads the module's OBJECT IDENTIFIER, MODULE-IDENTITY, OBJECT-TYPE and
// NOTIFICATION-TYPE assignments and resolves each to a dotted OID.
MibModule read_module(const std::string &text) {
  MibModule m;
  m.oid_of["iso"] = "1";
  std::regex root(R"((\w[\w-]*)\s+MODULE-IDENTITY\s+LAST-UPDATED[\s\S]*?::=\s*\{([^}]*)\})");
  std::smatch rm;
  if (std::regex_search(text, rm, root)) {
    std::string dotted;
    std::regex arc(R"((?:\w[\w-]*\()?(\d+)\)?)");
    std::string arcs = rm[2];
    for (auto it = std::sregex_iterator(arcs.begin(), arcs.end(), arc); it != std::sregex_iterator(); ++it)
      dotted += (dotted.empty() ? "" : ".") + (*it)[1].str();
    m.oid_of[rm[1]] = dotted;
  }
  std::regex assign(
      R"((\w[\w-]*)\s+(OBJECT IDENTIFIER|OBJECT-TYPE|NOTIFICATION-TYPE)([\s\S]*?)::=\s*\{\s*(\w[\w-]*)\s+(\d+)\s*\})");
  std::regex syntax(R"(SYNTAX\s+([^\n]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), assign); it != std::sregex_iterator(); ++it) {
    const std::smatch &a = *it;
    auto parent = m.oid_of.find(a[4]);
    if (parent == m.oid_of.end()) {
      ADD_FAILURE() << a[1] << " hangs under " << a[4] << ", which is not defined before it";
      continue;
    }
    std::string oid = parent->second + "." + a[5].str();
    m.oid_of[a[1]] = oid;
    MibObject o{a[1], ""};
    std::string body = a[3];
    std::smatch sm;
    if (a[2] == "OBJECT-TYPE" && std::regex_search(body, sm, syntax)) {
      o.syntax = sm[1];
      while (!o.syntax.empty() && o.syntax.back() == ' ') o.syntax.pop_back();
    }
    m.object_at[oid] = o;
  }
  return m;
}

std::string dotted(const MibSubtree *s) {
  std::string d;
  for (uint32_t i = 0; i < s->oid_length; i++) d += (i ? "." : "") + std::to_string(s->oid[i]);
  return d;
}

// The module's syntax for a column definition's class and tag.
std::string expected_syntax(const MibColumnDef &c) {
  if (c.cls == MIB_CLASS_TEXT) return "DisplayString";
  if (c.tag == MIB_TAG_COUNTER) return "Counter32";
  if (c.tag == MIB_TAG_GAUGE) return "Gauge32";
  if (c.tag == MIB_TAG_INTEGER) return "Integer32";
  return "?";
}

std::string module_path() { return zt::source_dir() + "/dist/mibs/ZULMAR-AGENT-MIB.txt"; }

TEST(PrivateMibModule, NamesEveryServedColumnAtItsOidWithItsSyntax) {
  std::string text = zt::read_file(module_path());
  ASSERT_FALSE(text.empty()) << module_path();
  MibModule m = read_module(text);
  ASSERT_EQ(QTAMIB_ENTERPRISE_OID, "1.3.6.1.4.1." + std::to_string(QTAMIB_ENTERPRISE));
  ASSERT_EQ(m.oid_of["zulmar"], QTAMIB_ENTERPRISE_OID);

  int private_subtrees = 0;
  for (int i = 0; qtamib_Subtrees[i]; i++) {
    const MibSubtree *s = qtamib_Subtrees[i];
    std::string entry = dotted(s);
    if (entry.rfind(std::string(QTAMIB_ENTERPRISE_OID) + ".", 0) != 0) continue;
    private_subtrees++;
    SCOPED_TRACE("subtree " + entry);
    ASSERT_TRUE(m.object_at.count(entry)) << "no entry object at " << entry;
    EXPECT_EQ(m.object_at[entry].syntax.find("Entry") != std::string::npos, true)
        << m.object_at[entry].name << " at the subtree's OID is not a table entry";
    bool event_table = s->columns[1].number == 1 && entry == std::string(QTAMIB_ENTERPRISE_OID) + ".12.1.1.1";
    for (uint32_t c = 1; c <= s->highest_column; c++) {
      const MibColumnDef &def = s->columns[c];
      std::string oid = entry + "." + std::to_string(c);
      if (def.cls == 0 && !event_table) continue;  // not served
      ASSERT_TRUE(m.object_at.count(oid)) << "column " << c << " has no object";
      std::string got = m.object_at[oid].syntax;
      // Octets that are not text (the event time) are a plain OCTET STRING.
      if (def.cls == MIB_CLASS_TEXT && got == "OCTET STRING") got = "DisplayString";
      if (def.cls != 0) {
        EXPECT_EQ(got, expected_syntax(def)) << m.object_at[oid].name;
      }
    }
    EXPECT_FALSE(m.object_at.count(entry + "." + std::to_string(s->highest_column + 1)))
        << "the module names a column beyond the highest one served";
  }
  EXPECT_EQ(private_subtrees, 13);
  // The event trap: enterprise P.12.2, specific number 2.
  EXPECT_EQ(m.oid_of["zulmarEventTrap"], std::string(QTAMIB_ENTERPRISE_OID) + ".12.2.0.2");
}

TEST(PrivateMibModule, SnmptranslateReadsItCleanlyAndFindsItsNames) {
  const std::string snmptranslate = "/usr/bin/snmptranslate";
  if (access(snmptranslate.c_str(), X_OK) != 0)
    ZT_SKIP_MISSING() << "snmptranslate is not installed";
  MibModule m = read_module(zt::read_file(module_path()));
  // The standard modules it imports are not in Debian's main archive; the
  // fixtures stand in for the few definitions it takes from them.
  std::string search = zt::source_dir() + "/tests/fixtures/mibs:" + zt::source_dir() + "/dist/mibs";
  std::vector<std::string> argv = {snmptranslate, "-M", search, "-m", "ZULMAR-AGENT-MIB", "-On"};
  std::vector<std::string> names = {"zulmarStatUserCommits", "zulmarTsName", "zulmarFileWriteTime",
                                    "zulmarPrmOptimizerMode", "zulmarRepSnapCount", "zulmarDefAdminRequests",
                                    "zulmarEventResults", "zulmarEventTrap"};
  for (const std::string &n : names) argv.push_back("ZULMAR-AGENT-MIB::" + n);
  zt::TempDir out_dir;
  // The tools make their persistent directory and its cert_indexes on first
  // use and say so on the standard error: on a fresh machine the system's
  // /var/lib/snmp would be made by this run. A directory of the test's own,
  // made beforehand, keeps the run silent and the system untouched.
  const std::string persist = out_dir.path() + "/persist";
  ASSERT_EQ(0, mkdir(persist.c_str(), 0700));
  ASSERT_EQ(0, mkdir((persist + "/cert_indexes").c_str(), 0700));
  zt::Child c(argv,
              {{"MIBDIRS", ""},
               {"MIBS", ""},
               {"SNMPCONFPATH", out_dir.path()},
               {"SNMP_PERSISTENT_DIR", persist}},
              out_dir.path());
  ASSERT_EQ(0, zt::run_to_end(c, 30)) << c.err();
  EXPECT_EQ("", c.err());
  std::istringstream out(c.out());
  std::vector<std::string> got;
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) got.push_back(line);
  ASSERT_EQ(got.size(), names.size()) << c.out();
  for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(got[i], "." + m.oid_of[names[i]]) << names[i];
}

}  // namespace
