/*
** The macro table: definitions, removal, lookups for #ifdef and for
** expansion, instantiation of a body at an invocation, and the names the
** precompiler predefines.
*/
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kz_lexicon.h"
#include "kz_preproc.h"

namespace {

const char *name_of(TreeNode *id) { return id ? tree_text(id, PL_SYMRP) : nullptr; }

}  // namespace

/*
** Builds the P_MACRO record of d: its name, its body (d's replacement list
** itself), and for a function-like macro one INDEX_LIST per parameter
** listing the body positions that name the parameter (the first parameter
** of a repeated name takes them). Enters it under the name. Returns the
** record, or NULL when memory is short or d has no name.
*/
TreeNode *define_macro(PreprocessorContext *ctx, TreeNode *d) {
  TreeNode *id = tree_node(d, PA_ID);
  const char *name = name_of(id);
  if (!name) return nullptr;
  TreeNode *m = new_preproc_node(ctx, P_MACRO, d->line, d->column, d->file);
  if (!m) return nullptr;
  tree_set_node(m, PA_ID, id);
  ChunkedArray *args = tree_list(d, PAS_ARGS);
  ChunkedArray *body = tree_list(d, PAS_TOKN);
  if (args) {
    ChunkedArray *index = tree_list_new(ctx->heap, TV_NODE_LIST);
    if (!index) return nullptr;
    int32_t params = array_count(args);
    for (int32_t p = 0; p < (params > 0 ? params : 1); p++) {
      TreeNode *il = new_preproc_node(ctx, INDEX_LIST, d->line, d->column, d->file);
      ChunkedArray *positions = tree_list_new(ctx->heap, TV_LONG_LIST);
      if (!il || !positions) return nullptr;
      tree_set_list(il, PAS_INDEX, positions);
      if (tree_list_append_node(ctx->heap, index, il) < 0) return nullptr;
    }
    tree_set_list(m, PAS_ARGINDEX, index);
    int32_t length = body ? array_count(body) : 0;
    for (int32_t j = 0; j < length && params > 0; j++) {
      TreeNode *leaf = tree_list_node(body, body->first + j);
      if (!leaf || leaf->kind != P_ID) continue;
      const char *word = tree_text(leaf, PL_SYMRP);
      for (int32_t p = 0; p < params; p++) {
        const char *param = name_of(tree_list_node(args, args->first + p));
        if (word && param && lxtcmp(ctx->cs, word, param) == 0) {
          TreeNode *il = tree_list_node(index, index->first + p);
          int32_t pos = j;
          if (array_append(ctx->heap->mem, tree_list(il, PAS_INDEX), &pos) < 0) return nullptr;
          break;
        }
      }
    }
  }
  tree_set_list(m, PAS_BODY, body);
  tree_set_list(m, PAS_ARGS, args);
  if (!symtab_insert(ctx->macros, nullptr, name, reinterpret_cast<SymValue>(m))) return nullptr;
  return m;
}

TreeNode *undefine_macro(PreprocessorContext *ctx, TreeNode *node) {
  const char *name = name_of(tree_node(node, PA_ID));
  SymValue v = 0;
  if (!name || !symtab_remove(ctx->macros, nullptr, name, &v)) return nullptr;
  return reinterpret_cast<TreeNode *>(v);
}

bool is_macro_defined(PreprocessorContext *ctx, TreeNode *id) {
  const char *name = name_of(id);
  return name &&
         (symtab_lookup(ctx->macros, nullptr, name, nullptr) != nullptr || is_if_operator(name));
}

TreeNode *macro_for_expansion(PreprocessorContext *ctx, const char *name) {
  if (symtab_lookup(ctx->expanding, nullptr, name, nullptr)) return nullptr;
  SymValue v = 0;
  if (!symtab_lookup(ctx->macros, nullptr, name, &v)) return nullptr;
  return reinterpret_cast<TreeNode *>(v);
}

/*
** Appends a new P_SOURCE over a copy of the macro's body list; the body's
** leaves themselves are shared and take the macro node's position, which
** the caller set to the invocation's. A failed copy is an internal
** consistency failure (20500).
*/
void instantiate_macro_body(PreprocessorContext *ctx, TreeHeap *heap, ChunkedArray *list,
                            TreeNode *macro) {
  ChunkedArray *body = tree_list(macro, PAS_BODY);
  ChunkedArray *copy = tree_list_new(heap, TV_NODE_LIST);
  check_or_abort(copy != nullptr, 20500, 0);
  int32_t length = body ? array_count(body) : 0;
  for (int32_t j = 0; j < length; j++) {
    TreeNode *leaf = tree_list_node(body, body->first + j);
    check_or_abort(tree_list_append_node(heap, copy, leaf) >= 0, 20500, 0);
    if (leaf) {
      leaf->line = macro->line;
      leaf->column = macro->column;
      leaf->file = macro->file;
    }
  }
  TreeNode *src = new_preproc_node(ctx, P_SOURCE, macro->line, macro->column, macro->file);
  check_or_abort(src != nullptr, 20500, 0);
  tree_set_list(src, AS_SOURCE, copy);
  check_or_abort(tree_list_append_node(heap, list, src) >= 0, 20500, 0);
}

TreeNode *make_define_node(PreprocessorContext *ctx, TreeNode *id, ChunkedArray *tokens) {
  TreeNode *d = new_preproc_node(ctx, P_DEFINE, id->line, id->column, id->file);
  if (!d) return nullptr;
  tree_set_node(d, PA_ID, id);
  tree_set_list(d, PAS_TOKN, tokens);
  return d;
}

/*
** Defines name with a body of one leaf of kind holding text, or with an
** empty body when kind is 0. Everything sits at line 0, column 0, no file.
*/
static void predefine(PreprocessorContext *ctx, const char *name, const char *text, NodeKind kind) {
  TreeNode *id = new_preproc_node(ctx, P_ID, 0, 0, nullptr);
  char *name_copy = preproc_strdup(ctx, name);
  ChunkedArray *body = tree_list_new(ctx->heap, TV_NODE_LIST);
  if (!id || !name_copy || !body) return;
  tree_set_text(id, PL_SYMRP, name_copy);
  if (kind) {
    TreeNode *leaf = new_preproc_node(ctx, kind, 0, 0, nullptr);
    char *text_copy = preproc_strdup(ctx, text);
    if (!leaf || !text_copy) return;
    tree_set_text(leaf, PL_SYMRP, text_copy);
    if (tree_list_append_node(ctx->heap, body, leaf) < 0) return;
  }
  if (TreeNode *d = make_define_node(ctx, id, body)) define_macro(ctx, d);
}

void predefine_empty(PreprocessorContext *ctx, const char *name) { predefine(ctx, name, nullptr, 0); }
void predefine_one(PreprocessorContext *ctx, const char *name) { predefine(ctx, name, "1", P_CONST); }
void predefine_value(PreprocessorContext *ctx, const char *name, const char *text, NodeKind kind) {
  predefine(ctx, name, text, kind);
}

/*
** The ignorable words as empty macros, then __FILE__, __LINE__, __DATE__,
** __TIME__, __STDC__ (1 for ANSI C, 0 for C++, none for K&R C) and
** __cplusplus (C++ with partial parsing only).
*/
void predefine_pass2_names(PreprocessorContext *ctx) {
  for (const char *word : kz_ignorable_words) predefine_empty(ctx, word);
  predefine_value(ctx, "__FILE__", ctx->current_file_name ? ctx->current_file_name : "", P_CSTR);
  predefine_value(ctx, "__LINE__", "1", P_CONST);
  predefine_value(ctx, "__DATE__", "1", P_CSTR);
  predefine_value(ctx, "__TIME__", "1", P_CSTR);
  OptionSet *options = ctx->driver->options;
  if (option_is(options, OPT_CODE, KW_ANSI_C)) predefine_value(ctx, "__STDC__", "1", P_CONST);
  else if (option_is(options, OPT_CODE, KW_CPP)) predefine_value(ctx, "__STDC__", "0", P_CONST);
  if (option_is(options, OPT_CODE, KW_CPP) && option_is(options, OPT_PARSE, KW_PARTIAL))
    predefine_value(ctx, "__cplusplus", "1", P_CONST);
}

namespace {

/* The operators of the C compiler's #if that count as defined macros. */
const char *const kIfOperators[] = {"__has_include",       "__has_include_next", "__has_attribute",
                                    "__has_cpp_attribute", "__has_c_attribute",  "__has_builtin"};

/*
** The leaves of a replacement text as the compiler prints it: words,
** numbers (their suffix letters dropped, as the scanner drops them),
** string literals and single punctuators. Appends them to body; false when
** memory is short.
*/
bool body_leaves(PreprocessorContext *ctx, const std::string &text, ChunkedArray *body) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      i++;
      continue;
    }
    size_t from = i;
    NodeKind kind;
    std::string leaf_text;
    int punct = 0;
    if (std::isalpha(c) || c == '_') {
      while (i < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
        i++;
      kind = P_ID;
      leaf_text = text.substr(from, i - from);
    } else if (std::isdigit(c) || (c == '.' && i + 1 < text.size() &&
                                   std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      while (i < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
              ((text[i] == '+' || text[i] == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E'))))
        i++;
      kind = P_CONST;
      leaf_text = text.substr(from, i - from);
      bool hex = leaf_text.size() > 1 && (leaf_text[1] == 'x' || leaf_text[1] == 'X');
      size_t keep = 0;
      while (keep < leaf_text.size() &&
             (std::isdigit(static_cast<unsigned char>(leaf_text[keep])) || leaf_text[keep] == '.' ||
              (keep == 1 && hex) ||
              (hex && std::isxdigit(static_cast<unsigned char>(leaf_text[keep]))) ||
              (!hex && (leaf_text[keep] == 'e' || leaf_text[keep] == 'E')) ||
              ((leaf_text[keep] == '+' || leaf_text[keep] == '-') && keep > 0)))
        keep++;
      leaf_text.resize(keep);
    } else if (c == '"') {
      for (i++; i < text.size() && text[i] != '"'; i++)
        if (text[i] == '\\') i++;
      i = std::min(i + 1, text.size());
      kind = P_CSTR;
      leaf_text = text.substr(from, i - from);
    } else {
      i++;
      kind = P_PUNCT;
      punct = c;
    }
    TreeNode *leaf = new_preproc_node(ctx, kind, 0, 0, nullptr);
    if (!leaf) return false;
    if (kind == P_PUNCT) {
      tree_set_number(leaf, PL_TYPE, punct);
    } else {
      char *copy = preproc_strdup(ctx, leaf_text.c_str());
      if (!copy) return false;
      tree_set_text(leaf, PL_SYMRP, copy);
    }
    if (tree_list_append_node(ctx->heap, body, leaf) < 0) return false;
  }
  return true;
}

}  // namespace

bool is_if_operator(const char *name) {
  if (!name || name[0] != '_' || name[1] != '_') return false;
  for (const char *op : kIfOperators)
    if (std::strcmp(name, op) == 0) return true;
  return false;
}

/*
** The C compiler's predefined macros (see compiler_macros), each unless
** the name is defined already (kazc's own __STDC__ and the option's
** defines stay), and never __STDC__ itself, which the code style decides.
*/
void predefine_platform_names(PreprocessorContext *ctx) {
  for (const CompilerMacro &m : compiler_macros()) {
    if (m.name == "__STDC__" || symtab_lookup(ctx->macros, nullptr, m.name.c_str(), nullptr))
      continue;
    TreeNode *id = new_preproc_node(ctx, P_ID, 0, 0, nullptr);
    char *name_copy = preproc_strdup(ctx, m.name.c_str());
    ChunkedArray *body = tree_list_new(ctx->heap, TV_NODE_LIST);
    if (!id || !name_copy || !body) return;
    tree_set_text(id, PL_SYMRP, name_copy);
    if (!body_leaves(ctx, m.body, body)) return;
    if (TreeNode *d = make_define_node(ctx, id, body)) define_macro(ctx, d);
  }
}
