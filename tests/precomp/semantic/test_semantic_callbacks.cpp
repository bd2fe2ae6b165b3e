// The checking layer's callbacks into the precompiler: where a reported
// diagnostic lands (a KX/SQL block's text pieces map it back to their
// source positions), what describe_bind hands out for the statement's
// bindings and for a position outside them, the modes set_bind_mode sets,
// and the database operations of both vectors on a checking session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxs23_internal.h"
#include "kz_semantic.h"
#include "kz_test_support.h"
#include "logon_area.h"
#include "zul_test_home.h"

namespace {

struct Callbacks : ::testing::Test {
  kzt::Messages m;
  DiagnosticsCollector diag{};
  KzFacility kcs;
  TreeHeap heap{};
  int arena = -1;
  DriverContext ctx;
  int32_t error_number = 0;
  int32_t checking_error = 0;
  NodeDiagTarget target{};
  CheckStatement stmt;

  void SetUp() override {
    diag_init(&diag, "KCC", 1, 0, nullptr, &kz_default_memory, &m.msg);
    kz_facility_open(&kcs, &m.env, "kaz22", "KCS");
    ASSERT_EQ(tree_heap_init(&heap, &kz_default_memory), 0);
    arena = arena_create(&heap, &tree_schema_main);
    ASSERT_GT(arena, 0);
    ctx.diag = &diag;
    target = NodeDiagTarget{&diag, &kcs, &error_number};
    stmt.diag = &target;
    stmt.checking_error = &checking_error;
    ctx.current_statement = &stmt;
  }
  void TearDown() override {
    diag_clear(&diag);
    tree_heap_release(&heap);
  }

  TreeNode *node(NodeKind kind, unsigned line, unsigned column) {
    TreeNode *n = arena_new_node(&heap, kind, arena);
    n->line = line;
    n->column = column;
    n->file = "p.pc";
    return n;
  }

  /* The queued diagnostics as "line:column code" lines, taken off the queue. */
  std::string taken() {
    std::string out;
    while (diag.head) {
      DiagEntry *first = diag.head->next;
      out += std::to_string(first->diag->line) + ":" + std::to_string(first->diag->column) + " " +
             first->diag->code + "\n";
      std::string marker, messages;
      diag_take_line_group(&diag, &marker, &messages);
    }
    return out;
  }
};

TEST_F(Callbacks, ReportsLandOnTheTextPieceAtOrBeforeTheColumn) {
  /* a block of three source lines whose pieces start at text columns 1, 30, 61:
  ** a report at a piece's first column is that piece's (the text's first
  ** token included), a report without a column the block's */
  TreeNode *block = node(SQ_KXS_B, 10, 3);
  ChunkedArray *map = tree_list_new(&heap, TV_NODE_LIST);
  const struct { unsigned line, column; int32_t bufcol; } pieces[] = {{10, 9, 1}, {11, 5, 30}, {12, 7, 61}};
  for (const auto &p : pieces) {
    TreeNode *piece = node(SQ_MAP, p.line, p.column);
    tree_set_number(piece, L_BUFCOL, p.bufcol);
    tree_list_append_node(&heap, map, piece);
  }
  tree_set_list(block, AS_MAP, map);
  stmt.node = block;
  const struct {
    int column;
    const char *at;
  } cases[] = {{45, "11:5"}, {30, "11:5"}, {29, "10:9"}, {1, "10:9"},
               {0, "10:3"},  {61, "12:7"}, {60, "11:5"}, {62, "12:7"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.column);
    report_compiler_error(nullptr, &ctx, 604, KXS_ERROR, 1, c.column, "refused");
    EXPECT_EQ(taken(), std::string(c.at) + " KCC-S-02604\n");
  }
  EXPECT_EQ(checking_error, 1) << "an error sets the flag";

  /* a statement that is not a block: its own position; a note sets no flag */
  checking_error = 0;
  stmt.node = node(SQ_QCOMM, 20, 12);
  report_compiler_error(nullptr, &ctx, 601, KXS_NOTE, 1, 45, "note");
  EXPECT_EQ(taken(), "20:12 KCC-I-02601\n");
  EXPECT_EQ(checking_error, 0);
  array_free(&kz_default_memory, map); /* lists are their builder's to free */
}

TEST_F(Callbacks, BlockReportsCountFromTheCollectedText) {
  /* the block is sent as "DECLARE " and its collected text: a report's
  ** column counts from the sent text's start, the collected text's first
  ** token at column 9 */
  TreeNode *block = node(SQ_KXS_D, 10, 3);
  ChunkedArray *map = tree_list_new(&heap, TV_NODE_LIST);
  const struct {
    unsigned line, column;
    int32_t bufcol;
  } pieces[] = {{10, 11, 1}, {11, 5, 30}};
  for (const auto &p : pieces) {
    TreeNode *piece = node(SQ_MAP, p.line, p.column);
    tree_set_number(piece, L_BUFCOL, p.bufcol);
    tree_list_append_node(&heap, map, piece);
  }
  tree_set_list(block, AS_MAP, map);
  stmt.node = block;
  stmt.text_offset = 8;
  const struct {
    int column;
    const char *at;
  } cases[] = {{39, "11:5"}, {38, "11:5"}, {37, "10:11"}, {9, "10:11"}, {8, "10:3"}, {3, "10:3"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.column);
    report_compiler_error(nullptr, &ctx, 603, KXS_ERROR, 1, c.column, "refused");
    EXPECT_EQ(taken(), std::string(c.at) + " KCC-S-02603\n");
  }
  array_free(&kz_default_memory, map);
}

TEST_F(Callbacks, DescribeBindInsideAndOutsideTheBindings) {
  int32_t modes[2] = {1, 1};
  CheckBind scalar;
  scalar.type = 0x400 | 5;
  scalar.length = 11;
  scalar.precision = 7;
  scalar.scale = 2;
  scalar.mode = &modes[0];
  CheckBind array;
  array.type = 3;
  array.length = 4;
  array.dimension = 20;
  array.mode = &modes[1];
  stmt.binds = {scalar, array};

  struct Want {
    NodeKind kind;
    int position;
    int out[6]; /* type, length, array flag, array size, precision, scale */
    const char *reported;
  } cases[] = {
      {SQ_QCOMM, 1, {5, 11, 0, 1, 7, 2}, ""},
      {SQ_QCOMM, 2, {3, 4, 0, 1, 0, 0}, ""},
      {SQ_KXS_B, 2, {3, 4, 1, 20, 0, 0}, ""},
      {SQ_EXECP, 2, {3, 4, 1, 20, 0, 0}, ""},
      {SQ_QCOMM, 0, {0, 0, 0, 0, 0, 0}, "30:4 KCC-S-02352\n"},
      {SQ_QCOMM, 3, {0, 0, 0, 0, 0, 0}, "30:4 KCC-S-02352\n"},
  };
  for (const Want &w : cases) {
    SCOPED_TRACE(w.position);
    stmt.node = node(w.kind, 30, 4);
    int out[6] = {-1, -1, -1, -1, -1, -1};
    describe_bind(nullptr, &ctx, w.position, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], w.out[i]) << "output " << i;
    EXPECT_EQ(taken(), w.reported);
  }

  const struct { int direction, mode; } directions[] = {{1, 2}, {2, 1}, {7, 3}};
  for (const auto &d : directions) {
    set_bind_mode(nullptr, &ctx, 2, d.direction);
    EXPECT_EQ(modes[1], d.mode) << d.direction;
  }
  set_bind_mode(nullptr, &ctx, 3, 1);
  EXPECT_EQ(modes[0], 1) << "a position outside the bindings changes nothing";
}

// The two vectors the precompiler fills, on a checking session of a SQLite
// database: the compiler vector prepares, binds, executes, defines and
// fetches on the logon data area it is handed; the database vector works on
// the semantic context's connection, tells whether a table exists without
// running anything, and raises its failures into the checking layer (here
// outside any step of it, so they are reported at once).
TEST_F(Callbacks, VectorsOnACheckingSession) {
  ZulTestHome home;
  home.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
  alignas(16) unsigned char block[ZUL_LOGON_BLOCK] = {};
  ZulHda *area = zullogonarea(block, sizeof block);
  ASSERT_EQ(zullogoncheck(area, "clerk", "quill-pw", "sales"), 0);
  SemanticContext sc;
  sc.connection = area;
  ctx.semantic = &sc;
  ctx.logon_area = area;
  fill_callback_vector(&sc.vector);
  fill_database_vector(&sc.database);
  KxsContext *kc = kxs23_Open(&sc.vector, &sc.database, &ctx);
  ASSERT_NE(kc, nullptr);
  stmt.node = node(SQ_QCOMM, 40, 3);
  const KxsqlCallbackVector &v = sc.vector;
  for (auto slot :
       {v.compiler_flag_text != nullptr, v.report_compiler_error != nullptr,
        v.error_text != nullptr, v.host_logon_area != nullptr, v.rows_processed != nullptr,
        v.open_cursor != nullptr, v.close_cursor != nullptr, v.bind_and_execute != nullptr,
        v.define_and_fetch != nullptr, v.parse != nullptr, v.describe_statement != nullptr,
        v.describe_bind != nullptr, v.block_begin != nullptr, v.set_bind_mode != nullptr,
        v.block_end != nullptr})
    EXPECT_TRUE(slot) << "every slot of the compiler vector is filled";

  /* the compiler vector: a query run with one bind, one row fetched */
  int cursor = -1, columns = -1;
  const std::string query = "SELECT name, salary FROM staff WHERE id = :id";
  ASSERT_EQ(v.open_cursor(kc, &ctx, area, &cursor), 0);
  ASSERT_EQ(v.parse(kc, &ctx, area, cursor, query.c_str(), static_cast<int>(query.size())), 0);
  ASSERT_EQ(v.describe_statement(kc, &ctx, area, cursor, &columns), 0);
  EXPECT_EQ(columns, 2);
  int32_t id = 3;
  KxsValueList binds;
  binds.values.push_back({&id, sizeof id, ZUL_EXT_INTEGER});
  EXPECT_EQ(v.bind_and_execute(kc, &ctx, area, cursor, &binds, 1), 0);
  char name[21] = {};
  double salary = 0;
  KxsValueList defines;
  defines.values.push_back({name, sizeof name, ZUL_EXT_STRING});
  defines.values.push_back({&salary, sizeof salary, ZUL_EXT_FLOAT});
  EXPECT_EQ(v.define_and_fetch(kc, &ctx, area, cursor, 1, &defines, 2), 0);
  EXPECT_STREQ(name, "person 3");
  EXPECT_EQ(salary, 1030);
  EXPECT_EQ(v.rows_processed(kc, &ctx, area), 1);
  EXPECT_EQ(v.define_and_fetch(kc, &ctx, area, cursor, 1, &defines, 3), ZUL_ERR_NOT_IN_LIST)
      << "past the list";
  EXPECT_EQ(v.close_cursor(kc, &ctx, area, cursor), 0);

  /* the database vector: a table's existence and its columns */
  const KxsDatabaseVector &db = sc.database;
  int kind = -1;
  EXPECT_EQ(db.describe(kc, &ctx, "", "staff", &kind), 1);
  EXPECT_EQ(kind, KXS_OBJECT_TABLE);
  EXPECT_EQ(db.describe(kc, &ctx, "", "nosuch", &kind), 0);
  EXPECT_EQ(db.describe(kc, &ctx, "", "staff; DELETE FROM staff", &kind), 0)
      << "no plain name names nothing";
  EXPECT_EQ(taken(), "") << "no such table is an answer, not a failure";
  ASSERT_EQ(db.open(kc, &ctx, &cursor), 0);
  const std::string by_id = "SELECT * FROM staff WHERE id = :id";
  ASSERT_EQ(db.parse(kc, &ctx, cursor, by_id.c_str(), static_cast<int>(by_id.size())), 0);
  std::vector<std::string> items;
  EXPECT_EQ(db.describe_items(
                kc, &ctx, cursor,
                [](void *data, const KxsItem *it) {
                  static_cast<std::vector<std::string> *>(data)->emplace_back(
                      it->name, static_cast<size_t>(it->name_len));
                },
                &items),
            0);
  EXPECT_EQ(items, (std::vector<std::string>{"id", "name", "salary", "hired", "note", "photo"}));
  KxsValue bind{&id, sizeof id, ZUL_EXT_INTEGER};
  KxsValue define{name, sizeof name, ZUL_EXT_STRING};
  EXPECT_EQ(db.bind(kc, &ctx, cursor, 1, &bind), 0);
  EXPECT_EQ(db.define(kc, &ctx, cursor, 2, &define), 0);
  EXPECT_EQ(db.execute(kc, &ctx, cursor), 0);
  int fetched = -1;
  EXPECT_EQ(db.fetch(kc, &ctx, cursor, 1, 0, &fetched), 1);
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(db.fetch(kc, &ctx, cursor, 1, 0, &fetched), 0) << "the end of the rows is no failure";
  EXPECT_EQ(taken(), "");
  EXPECT_EQ(db.close(kc, &ctx, cursor, 0), 0);

  /* failures: parse returns its own, a close of a closed cursor is raised */
  const std::string bad = "SELECT nosuch FROM staff";
  ASSERT_EQ(db.open(kc, &ctx, &cursor), 0);
  EXPECT_EQ(db.parse(kc, &ctx, cursor, bad.c_str(), static_cast<int>(bad.size())),
            ZUL_ERR_INVALID_IDENT);
  EXPECT_EQ(taken(), "");
  EXPECT_EQ(db.close(kc, &ctx, cursor, 0), 0);
  EXPECT_NE(db.close(kc, &ctx, cursor, 1), 0) << "the returned result";
  EXPECT_EQ(taken(), "");
  EXPECT_NE(db.close(kc, &ctx, cursor, 0), 0);
  EXPECT_EQ(taken(), "40:3 KCC-S-02601\n") << "raised";
  sc.connection = nullptr;
  EXPECT_NE(db.open(kc, &ctx, &cursor), 0);
  EXPECT_EQ(taken(), "40:3 KCC-S-02601\n") << "no session: raised";

  kxs23_Close(kc);
  ctx.semantic = nullptr;
  zulendwork(area);
  zullogoffarea(area);
}

}  // namespace
