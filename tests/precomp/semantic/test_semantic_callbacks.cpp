// The checking layer's callbacks into the precompiler: where a reported
// diagnostic lands (a KX/SQL block's text pieces map it back to their
// source positions), what describe_bind hands out for the statement's
// bindings and for a position outside them, and the modes set_bind_mode sets.
#include <gtest/gtest.h>

#include <string>

#include "kz_semantic.h"
#include "kz_test_support.h"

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

TEST_F(Callbacks, ReportsLandOnTheTextPieceBeforeTheColumn) {
  /* a block of three source lines whose pieces start at text columns 1, 30, 61 */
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
  const struct { int column; const char *at; } cases[] = {
      {45, "11:5"}, {30, "10:9"}, {1, "10:3"}, {61, "11:5"}, {62, "12:7"}};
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

}  // namespace
