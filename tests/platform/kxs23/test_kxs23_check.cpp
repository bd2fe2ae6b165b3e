// The checking layer over a checking session on a SQLite database of a test
// home: what each text comes back as and which message the database's
// report becomes, through the host's callback vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxs23.h"
#include "logon_area.h"
#include "zul_test_home.h"

namespace {

struct Report {
  int number, severity;
  std::string text;
};

/* The host side: its logon data area and what was reported to it. */
struct Host {
  alignas(16) unsigned char block[ZUL_LOGON_BLOCK] = {};
  ZulHda *area = zullogonarea(block, sizeof block);
  std::vector<Report> reports;
};

void record(KxsContext *, void *host, int number, int severity, int, int, const char *text) {
  static_cast<Host *>(host)->reports.push_back({number, severity, text});
}
ZulHda *area_of(KxsContext *, void *host) { return static_cast<Host *>(host)->area; }

/* The least a host hands over: the layer works on the area itself. */
const KxsqlCallbackVector kVector = [] {
  KxsqlCallbackVector v{};
  v.report_compiler_error = record;
  v.host_logon_area = area_of;
  return v;
}();

struct CheckCase {
  const char *text;
  KxsResult first;    /* result of the first phase */
  KxsResult second;   /* of the second, when the first passed */
  int message;        /* the one message reported, 0 for none */
};

TEST(Kxs23Check, TextsAgainstADatabase) {
  ZulTestHome home;
  home.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
  Host host;
  KxsContext *kc = kxs23_Open(&kVector, nullptr, &host);
  ASSERT_NE(kc, nullptr);
  ASSERT_EQ(kxs23_Compile(kc, "SELECT 1 FROM dual", 18), KxsResult::NoSession);
  ASSERT_EQ(zullogoncheck(host.area, "clerk", "quill-pw", "sales"), 0);

  const CheckCase cases[] = {
      {"SELECT name, salary INTO :b0, :b1 FROM staff WHERE id = :b2;", KxsResult::Ok, KxsResult::Ok,
       0},
      {"SELECT name, salary INTO :b0 FROM staff", KxsResult::Ok, KxsResult::Ok, KXS_MSG_INTO_COUNT},
      {"SELECT name INTO :b0, :b1 FROM staff", KxsResult::Ok, KxsResult::Refused,
       KXS_MSG_INTO_COUNT},
      {"SELECT name FROM staff", KxsResult::Ok, KxsResult::Ok, 0},
      {"SELECT nme FROM staff", KxsResult::Refused, KxsResult::Ok, KXS_MSG_BAD_NAME},
      {"SELECT name FROM nowhere", KxsResult::Refused, KxsResult::Ok, KXS_MSG_NO_TABLE},
      {"SELECT name FROM staff CONNECT BY PRIOR id = id", KxsResult::Refused, KxsResult::Ok,
       KXS_MSG_SYNTAX},
      {"DELETE FROM staff", KxsResult::Ok, KxsResult::Ok, 0},
      {"UPDATE staff SET salary = 0", KxsResult::Ok, KxsResult::Ok, 0},
      {"SELECT amount FROM parts", KxsResult::Refused, KxsResult::Ok, KXS_MSG_NO_TABLE},
      {"DECLARE parts TABLE (id INTEGER NOT NULL, amount DECIMAL(7,2));", KxsResult::Ok,
       KxsResult::Ok, 0},
      {"SELECT amount INTO :b0 FROM parts", KxsResult::Ok, KxsResult::Ok, 0},
      {"DECLARE CURSOR c IS SELECT nosuch FROM parts; BEGIN NULL; END;;", KxsResult::Refused,
       KxsResult::Ok, KXS_MSG_BAD_NAME},
      {"BEGIN DELETE FROM staff; END;", KxsResult::Ok, KxsResult::Ok, 0},
      {"BEGIN DELETE FROM staf; END;", KxsResult::Refused, KxsResult::Ok, KXS_MSG_NO_TABLE},
      {"CREATE PROCEDURE wipe AS BEGIN DELETE FROM staff; END;", KxsResult::Unchecked,
       KxsResult::Ok, 0},
  };
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.text);
    host.reports.clear();
    KxsResult first = kxs23_Compile(kc, c.text, std::strlen(c.text));
    EXPECT_EQ(first, c.first);
    if (first == KxsResult::Ok) {
      EXPECT_EQ(kxs23_CheckBinding(kc), c.second);
    }
    ASSERT_EQ(host.reports.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(host.reports[0].number, c.message);
      /* a report on a text that passes both phases is a note */
      bool passed = c.first == KxsResult::Ok && c.second == KxsResult::Ok;
      EXPECT_EQ(host.reports[0].severity, passed ? KXS_NOTE : KXS_ERROR);
      EXPECT_FALSE(host.reports[0].text.empty()) << "the database's text";
    }
  }
  char user[64];
  EXPECT_EQ(kxs23_CurrentUser(host.area, user, sizeof user), 5);
  EXPECT_STREQ(user, "CLERK");
  kxs23_Close(kc);
  zulendwork(host.area);
  zullogoffarea(host.area);

  /* nothing of it stayed: the rows are all there */
  EXPECT_EQ(ZulTestHome::Value("clerk/quill-pw@sales",
                               "select count(*) || '/' || count(salary) from staff where salary <> 0"),
            "19/19");
}

/* A host that records the positions the layer asks describe_bind about. */
struct BindHost : Host {
  std::vector<int> positions;
};
void describe(KxsContext *, void *host, int position, int *type, int *length, int *array_flag,
              int *array_size, int *precision, int *scale) {
  static_cast<BindHost *>(host)->positions.push_back(position);
  *type = 3;
  *length = 4;
  *array_flag = *precision = *scale = 0;
  *array_size = 1;
}

// Once a text is prepared, each distinct placeholder is matched by its
// position to the host's binding (the INTO list's included, a name used
// twice once); a FETCH's query is compiled with the FETCH's INTO count, its
// placeholders left to the OPEN, and that count meets the select list in
// the second phase.
TEST(Kxs23Check, PlaceholdersMatchedAndFetchIntoCounted) {
  ZulTestHome home;
  home.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
  BindHost host;
  KxsqlCallbackVector vector = kVector;
  vector.describe_bind = describe;
  KxsContext *kc = kxs23_Open(&vector, nullptr, &host);
  ASSERT_NE(kc, nullptr);
  ASSERT_EQ(zullogoncheck(host.area, "clerk", "quill-pw", "sales"), 0);
  const std::string text =
      "SELECT name INTO :b0:i0 FROM staff WHERE id = :b1 OR salary > :b1 OR id = :b2";
  EXPECT_EQ(kxs23_Compile(kc, text.c_str(), text.size()), KxsResult::Ok);
  EXPECT_EQ(host.positions, (std::vector<int>{1, 2, 3}));
  host.positions.clear();
  const std::string query = "SELECT name, salary FROM staff WHERE id = :b0";
  for (int into : {2, 1, 3}) {
    SCOPED_TRACE(into);
    host.reports.clear();
    EXPECT_EQ(kxs23_CompileFetch(kc, query.c_str(), query.size(), into), KxsResult::Ok);
    /* one short is noted, one too many refused */
    EXPECT_EQ(kxs23_CheckBinding(kc), into <= 2 ? KxsResult::Ok : KxsResult::Refused);
    ASSERT_EQ(host.reports.size(), into == 2 ? 0u : 1u);
    if (into != 2) {
      EXPECT_EQ(host.reports[0].number, KXS_MSG_INTO_COUNT);
      EXPECT_EQ(host.reports[0].severity, into < 2 ? KXS_NOTE : KXS_ERROR);
    }
  }
  EXPECT_TRUE(host.positions.empty()) << "a FETCH's query leaves its placeholders to the OPEN";
  kxs23_Close(kc);
  zulendwork(host.area);
  zullogoffarea(host.area);
}

TEST(Kxs23Check, OpenNeedsTheReportAndTheLogonArea) {
  Host host;
  KxsqlCallbackVector partial = kVector;
  partial.report_compiler_error = nullptr;
  EXPECT_EQ(kxs23_Open(&partial, nullptr, &host), nullptr);
  partial = kVector;
  partial.host_logon_area = nullptr;
  EXPECT_EQ(kxs23_Open(&partial, nullptr, &host), nullptr);
  EXPECT_EQ(kxs23_Open(nullptr, nullptr, &host), nullptr);
}

}  // namespace
