// A pass-1 context for the tests of the preprocessing side: the source
// tree's catalogues, options from a command line, a diagnostics collector,
// a tree heap and memory callbacks that own every block they hand out (the
// front end never frees its texts; the harness does at the end), and
// helpers to scan or parse a text.
#ifndef PASS1_HARNESS_H
#define PASS1_HARNESS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "grammar_driver.h"
#include "kz_preproc.h"
#include "test_env.h"

namespace p1 {

/* Memory callbacks that remember their blocks and free what is left. */
struct OwningMemory {
  std::set<void *> blocks;
  MemoryCallbacks callbacks{this, allocate, release, reallocate};

  static void *allocate(void *owner, size_t size) {
    void *b = std::calloc(1, size + 4);
    if (b) static_cast<OwningMemory *>(owner)->blocks.insert(b);
    return b;
  }
  static void release(void *owner, void *block, size_t) {
    if (!block) return;
    auto *self = static_cast<OwningMemory *>(owner);
    if (self->blocks.erase(block)) std::free(block);
    else ADD_FAILURE() << "release of a block not handed out";
  }
  static void *reallocate(void *owner, void *block, size_t size) {
    auto *self = static_cast<OwningMemory *>(owner);
    if (block && !self->blocks.erase(block)) ADD_FAILURE() << "reallocation of a foreign block";
    void *b = std::realloc(block, size + 4);
    if (b) self->blocks.insert(b);
    return b;
  }
  ~OwningMemory() {
    for (void *b : blocks) std::free(b);
  }
};

inline void ignore_print(const char *) {}

/* One token as a test sees it. */
struct Token {
  int code;
  std::string text;
  std::string value;  /* the value's text, for tokens that carry one */
  unsigned line, column;
};

class Pass1 {
 public:
  explicit Pass1(std::vector<std::string> args = {}, const char *lang = "en_US.US7ASCII")
      : messages_("ZULMAR_MESSAGES", zt::source_dir() + "/messages"),
        lang_("ZULMAR_LANG", std::string(lang)) {
    lxenvinit(&env, nullptr);
    kz_facility_open(&kr2, &env, "kaz22", "KR2");
    msg = MessageContext{lxenvcs(&env), &env, &kr2, kz_option_text_index, 0};
    args.insert(args.begin(), "kazc");
    args.push_back("iname=t.pc");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    CharStream none{};
    stream_open(&none, "none", nullptr, STREAM_NAME, msg.cs, nullptr);
    options_load(&options, static_cast<int>(argv.size()), argv.data(), &mem.callbacks, &msg, ignore_print,
                 kz_option_table, OPT_COUNT, kz_positional_options, 2, &none);
    diag_init(&diag, "KCC", 1, 0, ignore_print, &mem.callbacks, &msg);
    tree_heap_init(&heap, &mem.callbacks);
    driver.cs = lxenvcs(&env);
    driver.env = &env;
    driver.diag = &diag;
    driver.heap = &heap;
    driver.options = &options;
    driver.memory = mem.callbacks;
    EXPECT_EQ(preproc_context_init(&heap, &driver, &mem.callbacks, &diag, &ctx), 0);
  }
  ~Pass1() {
    for (CharStream *s : streams_) {
      stream_close(s);
      delete s;
    }
    preproc_context_teardown(&ctx);
    tree_heap_release(&heap);
    diag_clear(&diag);
    options_release(&options);
    lxenvend(&env);
  }
  Pass1(const Pass1 &) = delete;
  Pass1 &operator=(const Pass1 &) = delete;

  /* A source stream over text, named name. */
  CharStream *stream(const std::string &text, const char *name = "t.pc") {
    texts_.push_back(text);
    FILE *f = fmemopen(texts_.back().data(), texts_.back().size(), "r");
    auto *s = new CharStream{};
    stream_open_source(s, name, f, STREAM_FILE, ctx.cs, nullptr, &env);
    streams_.push_back(s);
    return s;
  }

  /* Every token of text up to and including the end token; by_byte reads
  ** the text a byte at a time, as a stream that could not have its block. */
  std::vector<Token> scan(const std::string &text, bool by_byte = false) {
    CharStream *s = stream(text);
    if (by_byte) {
      std::free(s->block);
      s->block = nullptr;
    }
    std::vector<Token> out;
    for (int guard = 0; guard < 10000; guard++) {
      TokenRecord *r = ctx.scanner_mode(&ctx, s);
      Token t{r->code, r->text, "", r->line, r->column};
      if (carries_text(r->code) && r->value.ref) t.value = static_cast<const char *>(r->value.ref);
      out.push_back(t);
      preproc_free(&ctx, r);
      if (t.code == PP_END) break;
    }
    return out;
  }

  /* Parses text with the preprocessor grammar; the root of the tree. */
  TreeNode *parse(const std::string &text, const char *name = "t.pc") {
    CharStream *s = stream(text, name);
    status = parse_preprocessor(&ctx, s, 0);
    set_root_file_name(&ctx, s);
    NodeArena *a = heap_arena(&heap, ctx.current_arena);
    return a ? a->root : nullptr;
  }

  /* Codes ("S2014", ...) of the queued diagnostics, in order. */
  std::vector<std::string> diagnostics() const {
    std::vector<std::string> out;
    if (!diag.head) return out;
    DiagEntry *e = diag.head->next;
    for (;;) {
      std::string code = e->diag->code;  /* KCC-S-02014 */
      out.push_back(code.substr(4, 1) + code.substr(7));
      if (e == diag.head) break;
      e = e->next;
    }
    return out;
  }

  static bool carries_text(int code) {
    return code == PP_ID || code == PP_STRING || code == PP_CONST || code == PP_ID_PAREN ||
           code == PP_SQL_STRING || code == PP_UNKNOWN_PUNCT || code == PP_SQL_HINT ||
           (code >= PP_DEFINE && code < PP_CPP && code != PP_DUMMY_NEWLINE);
  }

  OwningMemory mem;
  LxEnv env{};
  KzFacility kr2;
  MessageContext msg{};
  OptionSet options;
  DiagnosticsCollector diag{};
  TreeHeap heap{};
  DriverContext driver;
  PreprocessorContext ctx;
  int status = -1;

 private:
  zt::ScopedEnv messages_;
  zt::ScopedEnv lang_;
  std::vector<std::string> texts_;
  std::vector<CharStream *> streams_;
};

/* The codes of a token list. */
inline std::vector<int> codes(const std::vector<Token> &tokens) {
  std::vector<int> out;
  for (const Token &t : tokens) out.push_back(t.code);
  return out;
}

/* The list elements of a node list as nodes. */
inline std::vector<TreeNode *> nodes(ChunkedArray *list) {
  std::vector<TreeNode *> out;
  if (!list) return out;
  for (int32_t i = list->first; i <= list->last; i++) out.push_back(tree_list_node(list, i));
  return out;
}

/* Kind names of a node list, joined with blanks. */
inline std::string kinds(ChunkedArray *list) {
  std::string out;
  for (TreeNode *n : nodes(list)) out += (out.empty() ? "" : " ") + std::string(tree_schema_pre.kind_names[n->kind]);
  return out;
}

}  // namespace p1

#endif
