// The FIPS flagger on its own: which checks it knows, which lines it keeps
// at each level, the report's sections, continuation lines, totals and
// level ranges with the real KCF catalogue, and the report's internal
// errors ending the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "kz_fips.h"
#include "kz_test_support.h"

namespace {

/* A flagger over a tree heap of its own, printing into kzt::printed(). */
struct Flagger {
  // Declared before the heap and the flagger, so it is destroyed after them: the flagger is set up
  // with a pointer to its env.
  kzt::Messages m;
  TreeHeap heap{};
  FipsFlagger f{};

  // Each change is a level and the source line it starts at, applied in list order. An empty list
  // makes no fips_set_level call, which leaves the flagger without a level.
  explicit Flagger(std::vector<std::pair<int, uint32_t>> changes) {
    // The buffer is shared by all flaggers of the process, so text of an earlier test has to go
    // first.
    kzt::printed().clear();
    tree_heap_init(&heap, &kz_default_memory);
    fips_flagger_init(&heap, nullptr, &f, kzt::collect, lxenvcs(&m.env), &m.env);
    for (auto [level, line] : changes) {
      // The cast keeps eight bits, so a test level has to lie in 0 to 255; 256 would arrive as 0.
      FipsLevelChange c{static_cast<uint8_t>(level), line};
      fips_set_level(&f, &c);
    }
  }
  explicit Flagger(int level) : Flagger(level ? std::vector<std::pair<int, uint32_t>>{{level, 1}}
                                              : std::vector<std::pair<int, uint32_t>>{}) {}
  // Reverse order of the constructor: the flagger was initialised on the heap, so it goes before
  // the heap does.
  ~Flagger() {
    fips_flagger_release(&f);
    tree_heap_release(&heap);
  }

  /* Lines kept for check. */
  std::vector<uint32_t> kept(int32_t check) {
    std::vector<uint32_t> lines;
    for (int i = 0; i < fips_check_count; i++) {
      // f.lines runs parallel to fips_check_table, and a null entry means that no line was kept
      // for that check.
      if (fips_check_table[i].check != check || !f.lines[i]) continue;
      // Both bounds are inclusive, and the elements are read as uint32_t, in the order they are
      // stored.
      for (int32_t j = f.lines[i]->first; j <= f.lines[i]->last; j++)
        lines.push_back(*static_cast<uint32_t *>(array_at(f.lines[i], j)));
    }
    return lines;
  }

  // Clears the buffer before printing, so the result holds this one report even when called again.
  std::string report() {
    kzt::printed().clear();
    fips_print_report(&f);
    return kzt::printed();
  }
};

TEST(FipsFlagger, KnowsExactlyTheChecksOfItsTable) {
  Flagger fl(2);
  // The known checks are 700 to 728. FIPS_OK says that the number is known, not that the line was
  // kept: 704 passes here although level 2 drops it.
  for (int32_t n = 690; n <= 740; n++)
    EXPECT_EQ(fips_record(&fl.f, n, 1), n >= 700 && n <= 728 ? FIPS_OK : FIPS_UNKNOWN_CHECK) << n;
  // -700 must not be taken for 700, and the extreme values must not upset the comparisons of the
  // search.
  for (int32_t n : {INT32_MIN, -700, 0, INT32_MAX}) EXPECT_EQ(fips_record(&fl.f, n, 1), FIPS_UNKNOWN_CHECK) << n;
  // Strictly ascending, so a duplicate check number fails too.
  for (int i = 1; i < fips_check_count; i++)
    EXPECT_LT(fips_check_table[i - 1].check, fips_check_table[i].check) << "the search needs a sorted table";
}

TEST(FipsFlagger, KeepsLinesByLevelAndGroup) {
  struct Case {
    int level;
    int32_t check;
    bool kept;
  } cases[] = {
      {0, 702, false}, {1, 702, true},  {2, 702, true},   // syntax deviation of level 1
      {1, 705, true},  {2, 705, true},                    // run-time deviation
      {1, 704, true},  {2, 704, false},                   // CONNECT: standard at level 2 only
      {1, 727, true},  {2, 727, false},  {0, 727, false},
      {1, 700, false}, {2, 700, true},                    // obsolete at level 2
  };
  for (const Case &c : cases) {
    Flagger fl(c.level);
    // The result is FIPS_OK for kept and dropped lines alike, so the next step has to look at the
    // stored lines themselves.
    EXPECT_EQ(fips_record(&fl.f, c.check, 17), FIPS_OK);
    EXPECT_EQ(fl.kept(c.check), c.kept ? std::vector<uint32_t>{17} : std::vector<uint32_t>{})
        << "check " << c.check << " at level " << c.level;
  }
}

TEST(FipsFlagger, NothingRecordedOrPrintedWithoutALevel) {
  Flagger fl(0);
  fips_record(&fl.f, 702, 3);
  EXPECT_TRUE(fl.kept(702).empty());
  // Not even the headings are printed; with a level set, a report without findings still prints
  // every section.
  EXPECT_EQ(fl.report(), "");
}

// Checks are recorded out of order on purpose: the report sorts rows by check within each section.
// The total counts kinds, not lines: 702, 706, 724, 705, 704 and 727 make 6, while 700 is dropped
// at this level.
TEST(FipsFlagger, ReportAtLevel1) {
  Flagger fl(1);
  fips_record(&fl.f, 724, 1);
  fips_record(&fl.f, 706, 20);
  fips_record(&fl.f, 706, 20);  // the same line twice prints twice
  for (uint32_t line = 2; line <= 7; line++) fips_record(&fl.f, 724, line);
  fips_record(&fl.f, 702, 12);
  fips_record(&fl.f, 705, 30);
  fips_record(&fl.f, 704, 5);
  // Four lines, one more than a row holds, so 43 moves to a continuation row. It is indented by
  // four tabs here instead of two, because this section has a Level column as well.
  for (uint32_t line = 40; line <= 43; line++) fips_record(&fl.f, 727, line);
  fips_record(&fl.f, 700, 9);  // obsolete only at level 2
  // Cut to 16 bits it would print as 4464. It is also wider than the three places that shorter
  // numbers are padded to.
  fips_record(&fl.f, 724, 70000);  // lines beyond 16 bits keep their number
  EXPECT_EQ(fl.report(),
            "\nFIPS flagger report, version 1.0, Kaz*C/C++\n"
            "Flagging level: SQL89 (FIPS 127-1)\n"
            "\nNon-standard SQL and embedded SQL syntax:\n"
            "Check\t\tLines\t\t\tDescription\n"
            "00702\t\t 12 \t\tAT clause: statement for a named database connection\n"
            "00706\t\t 20  20 \tCOMMIT without WORK\n"
            "00724\t\t  1   2   3 \tHost variable of a type outside the standard\n"
            "\t\t  4   5   6 \n"
            "\t\t  7 70000 \n"
            "\n"
            "\nNon-standard run-time behaviour:\n"
            "Check\t\tLines\t\t\tDescription\n"
            "00705\t\t 30 \t\tNOT FOUND is reported as 1403, not 100\n"
            "\n"
            "\nFeatures above the flagging level (standard at a higher level):\n"
            "Check\t\tLevel\tLines\t\t\tDescription\n"
            "00704\t\tSQL92 (FIPS 127-2 entry level)\t  5 \t\tCONNECT statement\n"
            "00727\t\tSQL92 (FIPS 127-2 entry level)\t 40  41  42 \tALLOCATE of a cursor variable\n"
            "\t\t\t\t 43 \n"
            "\n"
            "\nObsolete features:\n"
            "\tNone found.\n"
            "\n"
            "\n6 kinds of deviation found at level SQL89 (FIPS 127-1).\n"
            "\nFlagging level by source lines:"
            "\nLines\t\tLevel"
            "\n-----\t\t-----"
            "\n1-end\t\tSQL89 (FIPS 127-1)\n"
            "\nAll source lines were flagged.\n");
}

TEST(FipsFlagger, ReportWithNothingFlagged) {
  Flagger fl(2);
  // The line is dropped, so the total is zero and the closing sentence changes to "No deviations
  // found" instead of giving a count.
  fips_record(&fl.f, 704, 3);  // standard at level 2
  EXPECT_EQ(fl.report(),
            "\nFIPS flagger report, version 1.0, Kaz*C/C++\n"
            "Flagging level: SQL92 (FIPS 127-2 entry level)\n"
            "\nNon-standard SQL and embedded SQL syntax:\n\tNone found.\n\n"
            "\nNon-standard run-time behaviour:\n\tNone found.\n\n"
            "\nFeatures above the flagging level (standard at a higher level):\n\tNone found.\n\n"
            "\nObsolete features:\n\tNone found.\n\n"
            "\nNo deviations found at level SQL92 (FIPS 127-2 entry level).\n"
            "\nFlagging level by source lines:\nLines\t\tLevel\n-----\t\t-----"
            "\n1-end\t\tSQL92 (FIPS 127-2 entry level)\n"
            "\nAll source lines were flagged.\n");
}

TEST(FipsFlagger, LevelRangesFollowTheChanges) {
  const std::string l1 = "SQL89 (FIPS 127-1)", l2 = "SQL92 (FIPS 127-2 entry level)";
  const std::string all = "\nAll source lines were flagged.\n", some = "\nSome source lines were not flagged.\n";
  struct Case {
    std::vector<std::pair<int, uint32_t>> changes;
    std::string ranges;
  } cases[] = {
      {{{2, 1}}, "\n1-end\t\t" + l2 + "\n" + all},
      {{{1, 1}, {1, 8}}, "\n1-end\t\t" + l1 + "\n" + all},  // no change of level, no new range
      {{{1, 5}}, "\n1-4\t\tnone\n\n5-end\t\t" + l1 + "\n" + some},
      {{{1, 2}}, "\n1\t\tnone\n\n2-end\t\t" + l1 + "\n" + some},
      {{{1, 1}, {2, 10}, {1, 11}},
       "\n1-9\t\t" + l1 + "\n\n10\t\t" + l2 + "\n\n11-end\t\t" + l1 + "\n" + all},
  };
  for (const Case &c : cases) {
    Flagger fl(c.changes);
    std::string report = fl.report();
    size_t at = report.find("\n-----\t\t-----");
    ASSERT_NE(at, std::string::npos) << report;
    // 13 is the length of the rule searched for above: a newline, five dashes, two tabs and five
    // dashes. What follows is compared to the end of the report, closing sentence included.
    EXPECT_EQ(report.substr(at + 13), c.ranges) << report;
  }
}

/* Runs the report with standard output joined to standard error, where
** the death test reads it. */
void report_to_stderr(FipsFlagger *f) {
  // EXPECT_EXIT runs this in a child process, so the test program's own standard output stays as
  // it was.
  dup2(2, 1);
  fips_print_report(f);
}

TEST(FipsFlaggerDeathTest, UnknownLevelsEndTheProcessWithStatus2) {
  // In this style the child starts the test program anew and runs this test from its beginning, so
  // it builds its own flaggers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    // Setting the unknown level goes through here, outside EXPECT_EXIT; it is the report that ends
    // the process.
    Flagger fl({{3, 1}});
    EXPECT_EXIT(report_to_stderr(&fl.f), testing::ExitedWithCode(2), "FIPS Flagger check 1\n");
  }
  {
    Flagger fl({{1, 1}, {5, 4}});
    EXPECT_EXIT(report_to_stderr(&fl.f), testing::ExitedWithCode(2), "FIPS Flagger check 3\n");
  }
}

}  // namespace
