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

const KxsqlCallbackVector kVector = {
    .compiler_flag_text = nullptr,
    .report_compiler_error = record,
    .error_text = nullptr,
    .host_logon_area = area_of,
    .open_cursor = nullptr,
    .close_cursor = nullptr,
    .describe_bind = nullptr,
    .set_bind_mode = nullptr,
};

struct CheckCase {
  const char *text;
  KxsResult first;    /* result of the first phase */
  KxsResult second;   /* of the second, when the first passed */
  int message;        /* the one message reported, 0 for none */
};

TEST(Kxs23Check, TextsAgainstADatabase) {
  ZulTestHome home;
  home.AddDatabase("orcl", {"catalogue.sql", "staff.sql"});
  Host host;
  KxsContext *kc = kxs23_Open(&kVector, &host);
  ASSERT_NE(kc, nullptr);
  ASSERT_EQ(kxs23_Compile(kc, "SELECT 1 FROM dual", 18), KxsResult::NoSession);
  ASSERT_EQ(zullogoncheck(host.area, "scott", "tiger-pw", "orcl"), 0);

  const CheckCase cases[] = {
      {"SELECT name, salary INTO :b0, :b1 FROM staff WHERE id = :b2;", KxsResult::Ok, KxsResult::Ok, 0},
      {"SELECT name, salary INTO :b0 FROM staff", KxsResult::Ok, KxsResult::Refused, KXS_MSG_INTO_COUNT},
      {"SELECT name INTO :b0, :b1 FROM staff", KxsResult::Ok, KxsResult::Refused, KXS_MSG_INTO_COUNT},
      {"SELECT name FROM staff", KxsResult::Ok, KxsResult::Ok, 0},
      {"SELECT nme FROM staff", KxsResult::Refused, KxsResult::Ok, KXS_MSG_BAD_NAME},
      {"SELECT name FROM nowhere", KxsResult::Refused, KxsResult::Ok, KXS_MSG_NO_TABLE},
      {"SELECT name FROM staff CONNECT BY PRIOR id = id", KxsResult::Refused, KxsResult::Ok, KXS_MSG_SYNTAX},
      {"DELETE FROM staff", KxsResult::Ok, KxsResult::Ok, 0},
      {"UPDATE staff SET salary = 0", KxsResult::Ok, KxsResult::Ok, 0},
      {"SELECT amount FROM bonus", KxsResult::Refused, KxsResult::Ok, KXS_MSG_NO_TABLE},
      {"DECLARE bonus TABLE (id INTEGER NOT NULL, amount DECIMAL(7,2));", KxsResult::Ok, KxsResult::Ok, 0},
      {"SELECT amount INTO :b0 FROM bonus", KxsResult::Ok, KxsResult::Ok, 0},
      {"DECLARE CURSOR c IS SELECT nosuch FROM bonus; BEGIN NULL; END;;", KxsResult::Refused, KxsResult::Ok,
       KXS_MSG_BAD_NAME},
      {"BEGIN DELETE FROM staff; END;", KxsResult::Unchecked, KxsResult::Ok, 0},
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
      EXPECT_EQ(host.reports[0].severity, KXS_ERROR);
      EXPECT_FALSE(host.reports[0].text.empty()) << "the database's text";
    }
  }
  char user[64];
  EXPECT_EQ(kxs23_CurrentUser(host.area, user, sizeof user), 5);
  EXPECT_STREQ(user, "SCOTT");
  kxs23_Close(kc);
  zulendwork(host.area);
  zullogoffarea(host.area);

  /* nothing of it stayed: the rows are all there */
  EXPECT_EQ(ZulTestHome::Value("scott/tiger-pw@orcl",
                               "select count(*) || '/' || count(salary) from staff where salary <> 0"),
            "19/19");
}

TEST(Kxs23Check, OpenNeedsTheReportAndTheLogonArea) {
  Host host;
  KxsqlCallbackVector partial = kVector;
  partial.report_compiler_error = nullptr;
  EXPECT_EQ(kxs23_Open(&partial, &host), nullptr);
  partial = kVector;
  partial.host_logon_area = nullptr;
  EXPECT_EQ(kxs23_Open(&partial, &host), nullptr);
  EXPECT_EQ(kxs23_Open(nullptr, &host), nullptr);
}

}  // namespace
