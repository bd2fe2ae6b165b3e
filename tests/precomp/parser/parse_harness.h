// A harness for the parse engine's tests: token sources over a list of
// words with one shared push-back stack (as the precompiler's sources share
// theirs), strict ownership checks on every token record, recorded reports
// and action calls, captured trace output, and message catalogues in a
// scratch directory.
#ifndef PARSE_HARNESS_H
#define PARSE_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "grammar_driver.h"
#include "test_env.h"

extern const GrammarTables tiny_tables;

namespace pt {

/* Token codes of the small test grammar. */
enum { T_SEMI = ';', T_COLON = ':', T_EQ = '=', T_TYPE = 300, T_LABEL = 301, T_ID = 302,
       T_BEGIN = 303, T_ALIEN = 999 };

struct Report {
  std::string message;
  unsigned line, column;
  std::string file;
};

struct Harness;

/* The source context: its first field is the file name, as the driver expects. */
struct SourceContext {
  const char *file;
  Harness *h;
};

/*
** Writes message catalogues into a scratch directory and points the
** national-language layer at it: the engine's own (copied from the source
** tree) and one per grammar facility naming its terminals.
*/
class Catalogues {
 public:
  Catalogues() : env_("ZULMAR_MESSAGES", dir_.path()) {
    zt::write_file(dir_ / "kxsql23/vxus.msg",
                   zt::read_file(zt::source_dir() + "/messages/kxsql23/vxus.msg"));
    write_names("tny", tiny_tables);
    write_names("kci", g1_tables);
    write_names("kgp", g2_tables);
    write_names("kcp", g3_tables);
  }
  void write_names(const char *facility, const GrammarTables &t) {
    std::string text;
    for (int i = 1; i <= t.terminal_count; i++) {
      std::string name;
      for (const char *p = t.token_names[i]; *p; p++) {
        if (*p == '"' || *p == '\\') name += '\\';
        name += *p;
      }
      char num[16];
      std::snprintf(num, sizeof num, "%05d", i);
      text += std::string(num) + ", \"" + name + "\"\n";
    }
    zt::write_file(dir_ / (std::string("kaz22/") + facility + "us.msg"), text);
  }
  void remove(const std::string &rel) { std::filesystem::remove(dir_ / rel); }
  std::string path() const { return dir_.path(); }

 private:
  zt::TempDir dir_;
  zt::ScopedEnv env_;
};

/* One input token: its text and, for grammars read by code, its code. */
struct Tok {
  std::string text;
  int code = -1;  /* -1: the reading source classifies the text */
};

struct Harness {
  std::vector<Tok> input;
  size_t pos = 0;
  std::vector<TokenRecord *> pushed;       /* the shared push-back stack */
  std::set<TokenRecord *> live;            /* records handed out, not yet released */
  std::vector<std::string> faults;         /* ownership faults seen by the sources */
  std::vector<Report> reports;
  std::vector<std::string> log;            /* action calls and source reads */
  bool log_reads = false;
  std::function<bool(int, TokenRecord *)> keyword;
  SourceContext sc{"t.pc", this};
  int reads = 0;

  /* The tiny grammar's word classes: sub-grammar tyb takes only words. */
  static int classify(const std::string &text, int sub) {
    if (text == ";") return T_SEMI;
    if (text == ":") return T_COLON;
    if (text == "=") return T_EQ;
    if (text == "<eof>") return 0;
    if (text.size() == 1 && !std::isalnum(static_cast<unsigned char>(text[0]))) return text[0];
    if (sub == 1) return text == "int" || text == "label" ? T_ALIEN : T_ID;
    if (text == "int") return T_TYPE;
    if (text == "label") return T_LABEL;
    if (text == "begin") return T_BEGIN;
    return T_ID;
  }

  void set_words(const std::string &words) {
    input.clear();
    size_t i = 0;
    while (i < words.size()) {
      size_t j = words.find(' ', i);
      if (j == std::string::npos) j = words.size();
      if (j > i) input.push_back(Tok{words.substr(i, j - i), -1});
      i = j + 1;
    }
  }

  TokenRecord *next(int sub) {
    reads++;
    TokenRecord *r;
    if (!pushed.empty()) {
      r = pushed.back();
      pushed.pop_back();
      if (r->code != 0 && r->line >= 1 && r->line <= input.size() && input[r->line - 1].code < 0)
        r->code = static_cast<int16_t>(classify(r->text, sub));
    } else {
      r = new TokenRecord();
      live.insert(r);
      r->file = sc.file;
      if (pos < input.size()) {
        const Tok &t = input[pos++];
        std::snprintf(r->text, sizeof r->text, "%s", t.text.c_str());
        r->code = static_cast<int16_t>(t.code >= 0 ? t.code : classify(t.text, sub));
        r->line = static_cast<uint16_t>(pos);  /* one token a line: the position tells which */
        r->column = 1;
      } else {
        std::snprintf(r->text, sizeof r->text, "<eof>");
        r->code = 0;
        r->line = static_cast<uint16_t>(input.size() + 1);
        r->column = 1;
      }
    }
    if (log_reads) log.push_back("read" + std::to_string(sub) + ":" + r->text);
    return r;
  }

  TokenRecord *op(int sub, int operation, const TokenSourceArgs *a) {
    switch (operation) {
      case VORN_OP_NEXT:
        return next(sub);
      case VORN_OP_PUSH_BACK:
        if (!live.count(a->token)) faults.push_back(std::string("push back of a foreign record ") + a->token->text);
        pushed.push_back(a->token);
        break;
      case VORN_OP_REPORT:
        reports.push_back(Report{a->message, a->line, a->column, a->file ? a->file : ""});
        break;
      case VORN_OP_RELEASE:
        if (!live.count(a->token)) {
          faults.push_back("release of a record not handed out");
        } else if (std::find(pushed.begin(), pushed.end(), a->token) != pushed.end()) {
          faults.push_back(std::string("release of a pushed-back record ") + a->token->text);
        } else {
          live.erase(a->token);
          delete a->token;
        }
        break;
      default:
        break;
    }
    return nullptr;
  }

  /* Records neither released nor waiting in the push-back stack. */
  size_t leaked() const {
    size_t n = 0;
    for (TokenRecord *r : live)
      if (std::find(pushed.begin(), pushed.end(), r) == pushed.end()) n++;
    return n;
  }

  ~Harness() {
    for (TokenRecord *r : live) delete r;
  }
};

inline TokenRecord *source_a(void *src, void *, int operation, const TokenSourceArgs *a) {
  return static_cast<SourceContext *>(src)->h->op(0, operation, a);
}
inline TokenRecord *source_b(void *src, void *, int operation, const TokenSourceArgs *a) {
  return static_cast<SourceContext *>(src)->h->op(1, operation, a);
}

inline void log_action(ParseMachine *m, const char *sub, int rule, void *context) {
  static_cast<Harness *>(context)->log.push_back(std::string(sub) + std::to_string(rule));
  vorn_action_default(m);
}
inline void action_a(ParseMachine *m, int rule, void *context) { log_action(m, "a", rule, context); }
inline void action_b(ParseMachine *m, int rule, void *context) { log_action(m, "b", rule, context); }

inline bool keyword_cb(void *context, int code, TokenRecord *token) {
  Harness *h = static_cast<Harness *>(context);
  return h->keyword ? h->keyword(code, token) : false;
}

inline void *test_alloc(void *, size_t size) { return std::calloc(1, size); }
inline void test_free(void *, void *block) { std::free(block); }

const TokenSource kTinySources[2] = {source_a, source_b};
const VornAction kTinyActions[2] = {action_a, action_b};

inline GrammarInstance tiny_grammar() {
  return GrammarInstance{&tiny_tables, "tny", 1, kTinyActions, kTinySources};
}

/* Captures what is written to a FILE. */
class Capture {
 public:
  Capture() { f_ = open_memstream(&buf_, &len_); }
  ~Capture() {
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  FILE *file() { return f_; }
  std::string text() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  FILE *f_ = nullptr;
  char *buf_ = nullptr;
  size_t len_ = 0;
};

/* The entries of a log joined with blanks. */
inline std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

/*
** A test with catalogues and a harness whose sources must end with every
** record released or waiting in the push-back stack, and no ownership fault.
*/
class HarnessTest : public ::testing::Test {
 protected:
  Catalogues catalogues;
  Harness h;

  void TearDown() override {
    EXPECT_TRUE(h.faults.empty()) << joined(h.faults);
    EXPECT_EQ(h.leaked(), 0u) << "records neither released nor pushed back";
  }
};

/* Runs one parse of grammar g over the harness's input. */
inline int run_parse(Harness &h, const GrammarInstance &g, int16_t fallback, FILE *trace = nullptr,
                     TokenSource first = source_a) {
  ParseRequest r{};
  r.context = &h;
  r.trace = trace ? 1 : 0;
  r.source_context = &h.sc;
  r.source = first;
  r.allocate = test_alloc;
  r.release = test_free;
  r.keyword = keyword_cb;
  r.fallback_code = fallback;
  r.trace_out = trace;
  return vorn_parse(&g, &r);
}

/* A machine for the tiny grammar, ready after vorn_init. */
inline std::unique_ptr<ParseMachine> tiny_machine(Harness &h, FILE *trace = nullptr) {
  auto m = std::make_unique<ParseMachine>();
  m->trace_out = trace;
  VornSetup s{};
  s.tables = &tiny_tables;
  s.trace = trace ? 1 : 0;
  s.fallback_code = T_ID;
  s.expected_words = 1;
  s.sources = kTinySources;
  s.actions = kTinyActions;
  s.source = source_a;
  s.keyword = keyword_cb;
  s.file = h.sc.file;
  EXPECT_EQ(vorn_init(m.get(), &s), 0);
  return m;
}

/* Every sub-grammar of the main grammar read by source a, as tests that give codes want. */
const TokenSource kMainSources[4] = {source_a, source_a, source_a, source_a};

/* A machine for the main grammar over kMainSources, without actions, ready after vorn_init. */
inline std::unique_ptr<ParseMachine> main_machine() {
  auto m = std::make_unique<ParseMachine>();
  VornSetup s{};
  s.tables = &g3_tables;
  s.fallback_code = G3_FALLBACK_CODE;
  s.expected_words = G3_EXPECTED_WORDS;
  s.sources = kMainSources;
  s.source = source_a;
  s.file = "t.pc";
  EXPECT_EQ(vorn_init(m.get(), &s), 0);
  return m;
}

}  // namespace pt

#endif
