/*
** Name-value bindings: parser, lookups by path, edits and the text form.
** Every walk over a tree uses an explicit stack, so no input can make the
** library recurse.
*/
#include "nlnv.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace {

bool nv_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds only A-Z by hand, so the result does not depend on the locale; bytes outside ASCII must
// match exactly.
bool nv_samename(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

/* Splits a slash path into its names (empty names kept, so they never match). */
std::vector<std::string_view> nv_split(const char *path, size_t len) {
  // The parts are views into the caller's path, which must outlive them. "A/B" gives "A" and "B",
  // "/A" gives an empty name and "A", and a NULL path gives no parts at all.
  std::vector<std::string_view> parts;
  if (!path) return parts;
  if (len == 0) len = std::strlen(path);
  std::string_view p(path, len);
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(p.substr(start));
      break;
    }
    parts.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Returns the first match in list order, so later siblings with the same name cannot be reached by
// a path. An atom has no children and gives NULL.
nlnv *nv_child(const nlnv *nv, std::string_view name) {
  if (!nv->islist) return nullptr;
  for (nlnv *k : nv->kids)
    if (nv_samename(k->name, name)) return k;
  return nullptr;
}

/* Finds the binding named by parts[0..n) below and including nv. */
nlnv *nv_find(const nlnv *nv, const std::vector<std::string_view> &parts, size_t n) {
  // The first name has to match nv itself: from a binding DESCRIPTION the path "ADDRESS" finds
  // nothing, while "DESCRIPTION/ADDRESS" does.
  if (!nv || n == 0 || !nv_samename(nv->name, parts[0])) return nullptr;
  const nlnv *cur = nv;
  // The loop ends as soon as a name is missing, and the NULL in cur becomes the result.
  for (size_t i = 1; i < n && cur; i++) cur = nv_child(cur, parts[i]);
  return const_cast<nlnv *>(cur);
}

int nv_syntax(nlerr *er, size_t off, const char *what) {
  return nlersett(er, NLFAC_NL, NLE_NVSYNTAX,
                  "name-value binding, offset " + std::to_string(off) + ": " + what);
}

int nv_limit(nlerr *er, const char *what) {
  return nlersett(er, NLFAC_NL, NLE_NVLIMIT, std::string("name-value binding: ") + what);
}

int nv_nopath(nlerr *er, const char *path, size_t len) {
  // Follows the same rule as nv_split, where len 0 means up to the NUL, so the message shows the
  // path that was searched.
  std::string p = path ? std::string(path, len ? len : std::strlen(path)) : std::string();
  return nlersett(er, NLFAC_NL, NLE_NVNOPATH, "no binding at path \"" + p + "\"", {p});
}

}  // namespace

/*
** The parser keeps the open list bindings on a stack. After each complete
** binding it either closes the enclosing list, starts the next element, or (at
** the top) requires the end of the text.
*/
int nlnvcrb(const char *text, size_t len, nlnv **out, nlerr *er) {
  if (out) *out = nullptr;
  if (!text || !out) return nlersett(er, NLFAC_NL, NLE_INTERNAL, "nlnvcrb: no text or result");
  // The scan stops one byte past the limit. That is enough for the next check to refuse the text
  // without reading an overlong one to its end.
  if (len == 0) len = strnlen(text, NLNV_MAXTEXT + 1);
  if (len > NLNV_MAXTEXT) return nv_limit(er, "text longer than the limit");

  nlnv *root = nullptr;
  std::vector<nlnv *> open;  // list bindings still waiting for their ')'
  size_t pos = 0, nodes = 0;
  // Each new binding is linked into the tree as soon as it has its name, so freeing root releases
  // everything built so far, and a NULL root is allowed.
  auto fail = [&](int rc) {
    nlnvdeb(root);
    return rc;
  };
  auto skip = [&] {
    while (pos < len && nv_blank(text[pos])) pos++;
  };

  skip();
  for (;;) {
    /* Start of a binding. */
    if (pos >= len) return fail(nv_syntax(er, pos, root ? "unbalanced parenthesis" : "empty text"));
    if (text[pos] != '(') return fail(nv_syntax(er, pos, "expected '('"));
    // The stack holds the ancestors of the binding about to start. With 64 lists open it would be
    // level 65 and is refused; level 64 still passes.
    if (open.size() >= NLNV_MAXDEPTH) return fail(nv_limit(er, "nested too deeply"));
    if (++nodes > NLNV_MAXNODES) return fail(nv_limit(er, "too many bindings"));
    pos++;
    skip();
    // A name ends at a blank, '=', a parenthesis, a quote or a NUL. Whatever stopped it is judged
    // below, where only blanks and then '=' are accepted.
    size_t nstart = pos;
    while (pos < len && !nv_blank(text[pos]) && text[pos] != '=' && text[pos] != '(' &&
           text[pos] != ')' && text[pos] != '"' && text[pos] != '\'' && text[pos] != '\0')
      pos++;
    if (pos == nstart) return fail(nv_syntax(er, pos, "empty name"));
    nlnv *nv = new (std::nothrow) nlnv;
    if (!nv) return fail(nlersett(er, NLFAC_NL, NLE_NOMEM, "name-value binding: out of memory"));
    nv->name.assign(text + nstart, pos - nstart);
    // An empty stack occurs here only for the first binding, because the closing loop returns once
    // the outermost one is complete. Later bindings go to the innermost open list.
    if (open.empty()) root = nv;
    else open.back()->kids.push_back(nv);
    skip();
    if (pos >= len || text[pos] != '=') return fail(nv_syntax(er, pos, "expected '=' after the name"));
    pos++;
    skip();
    // The '(' is not consumed; the next round of the outer loop reads it as the start of the first
    // child. A parsed list thus has at least one child, and "(A=())" fails with an empty name.
    if (pos < len && text[pos] == '(') {
      nv->islist = true;
      open.push_back(nv);
      continue;
    }
    /* An atom: up to the ')' that is not quoted. */
    size_t astart = pos;
    // Holds the quote character that is open, or 0. Only the same character closes it, so in
    // "it's" the other kind of quote is plain text. A quote may also open in the middle of an
    // atom.
    char quote = 0;
    while (pos < len) {
      char c = text[pos];
      if (c == '\0') return fail(nv_syntax(er, pos, "NUL byte in the text"));
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ')') {
        break;
      } else if (c == '(') {
        return fail(nv_syntax(er, pos, "'(' inside an atom"));
      }
      pos++;
    }
    if (quote) return fail(nv_syntax(er, pos, "unterminated quote"));
    if (pos >= len) return fail(nv_syntax(er, pos, "unbalanced parenthesis"));
    // Blanks are trimmed from the end only as far as astart, so "(A= )" yields an empty atom.
    // Blanks inside quotes survive because the closing quote stops the trimming.
    size_t aend = pos;
    while (aend > astart && nv_blank(text[aend - 1])) aend--;
    nv->atom.assign(text + astart, aend - astart);
    pos++;  // the ')'

    /* A binding is complete: close lists whose ')' follows, or start the next element. */
    for (;;) {
      skip();
      // No open list means the root itself is complete. For "(A=(B=1))" the atom B is finished
      // first, then the last ')' pops A and this test succeeds on the next round.
      if (open.empty()) {
        if (pos != len) return fail(nv_syntax(er, pos, "text after the binding"));
        *out = root;
        return 0;
      }
      if (pos >= len) return fail(nv_syntax(er, pos, "unbalanced parenthesis"));
      if (text[pos] == ')') {
        // The popped list stays in the tree through its parent or root; the stack only refers to
        // it.
        open.pop_back();
        pos++;
        continue;
      }
      // Goes back to the outer loop, which parses the next sibling into the list still on top of
      // the stack.
      if (text[pos] == '(') break;
      return fail(nv_syntax(er, pos, "expected '(' or ')' in a list"));
    }
  }
}

void nlnvdeb(nlnv *nv) {
  std::vector<nlnv *> work;
  if (nv) work.push_back(nv);
  while (!work.empty()) {
    nlnv *n = work.back();
    work.pop_back();
    // The children are noted before the node is deleted, since its vector of pointers goes with
    // it. The nodes below stay valid until their own turn.
    for (nlnv *k : n->kids) work.push_back(k);
    delete n;
  }
}

int nlnvfbp(const nlnv *nv, const char *path, size_t len, const nlnv **out, nlerr *er) {
  // A NULL path splits into no parts, which matches nothing and ends as NLE_NVNOPATH.
  auto parts = nv_split(path, len);
  const nlnv *f = nv_find(nv, parts, parts.size());
  if (out) *out = f;
  return f ? 0 : nv_nopath(er, path, len);
}

int nlnvfbp(nlnv *nv, const char *path, size_t len, nlnv **out, nlerr *er) {
  const nlnv *f = nullptr;
  // Shares the search with the const form. Casting const away afterwards is sound because nv came
  // in as a non-const binding.
  int rc = nlnvfbp(static_cast<const nlnv *>(nv), path, len, &f, er);
  if (out) *out = const_cast<nlnv *>(f);
  return rc;
}

int nlnvgap(const nlnv *nv, const char *path, size_t len, const char **val, size_t *vallen,
            nlerr *er) {
  const nlnv *f = nullptr;
  if (int rc = nlnvfbp(nv, path, len, &f, er)) return rc;
  if (f->islist)
    return nlersett(er, NLFAC_NL, NLE_NVNOTATOM, "binding " + f->name + " holds a list, not an atom");
  // The pointer refers to the binding's own string and holds only until the atom is changed or the
  // binding is freed.
  if (val) *val = f->atom.c_str();
  if (vallen) *vallen = f->atom.size();
  return 0;
}

int nlnvgtn(const nlnv *nv, const char **name, size_t *len) {
  if (!nv) return NLE_INTERNAL;
  if (name) *name = nv->name.c_str();
  if (len) *len = nv->name.size();
  return 0;
}

int nlnvgta(const nlnv *nv, const char **val, size_t *len) {
  if (!nv) return NLE_INTERNAL;
  if (nv->islist) return NLE_NVNOTATOM;
  if (val) *val = nv->atom.c_str();
  if (len) *len = nv->atom.size();
  return 0;
}

int nlnvisa(const nlnv *nv) { return nv && nv->islist ? 1 : 0; }

int nlnvnnv(const nlnv *nv) {
  if (!nv) return 0;
  // A list whose children were all deleted counts 0, the same as an empty atom.
  if (nv->islist) return static_cast<int>(nv->kids.size());
  return nv->atom.empty() ? 0 : 1;
}

int nlnvgin(const nlnv *nv, int n, const nlnv **out, nlerr *er) {
  if (out) *out = nullptr;
  if (!nv || !nv->islist)
    return nlersett(er, NLFAC_NL, NLE_NVNOTLIST, "binding holds no list");
  // The test for n < 1 must come first: a negative n cast to size_t would turn into a huge number.
  // Valid numbers run from 1 to the number of children.
  if (n < 1 || static_cast<size_t>(n) > nv->kids.size())
    return nlersett(er, NLFAC_NL, NLE_NVINDEX,
                    "binding " + nv->name + " has no value number " + std::to_string(n));
  if (out) *out = nv->kids[static_cast<size_t>(n) - 1];
  return 0;
}

int nlnvgin(nlnv *nv, int n, nlnv **out, nlerr *er) {
  const nlnv *f = nullptr;
  int rc = nlnvgin(static_cast<const nlnv *>(nv), n, &f, er);
  if (out) *out = const_cast<nlnv *>(f);
  return rc;
}

int nlnvcpb(const nlnv *nv, nlnv **out, nlerr *er) {
  if (!out) return NLE_INTERNAL;
  *out = nullptr;
  if (!nv) return nlersett(er, NLFAC_NL, NLE_INTERNAL, "nlnvcpb: no binding");
  std::vector<std::pair<const nlnv *, nlnv *>> work;
  nlnv *root = new (std::nothrow) nlnv;
  if (!root) return nlersett(er, NLFAC_NL, NLE_NOMEM, "name-value binding: out of memory");
  // Each work entry pairs a source with its still empty copy. Copies are linked to their parent
  // before they are filled, so nlnvdeb(root) can free a half-built tree.
  work.emplace_back(nv, root);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    dst->name = src->name;
    dst->islist = src->islist;
    dst->atom = src->atom;
    dst->kids.reserve(src->kids.size());
    for (const nlnv *k : src->kids) {
      nlnv *c = new (std::nothrow) nlnv;
      if (!c) {
        nlnvdeb(root);
        return nlersett(er, NLFAC_NL, NLE_NOMEM, "name-value binding: out of memory");
      }
      // Children are appended in source order here, so it does not matter that the stack later
      // fills the last one first.
      dst->kids.push_back(c);
      work.emplace_back(k, c);
    }
  }
  *out = root;
  return 0;
}

int nlnvibb(nlnv *nv, nlnv *child, nlerr *er) {
  if (!nv || !child) {
    // Ownership of child passes on every return, including failures, so the caller must not free
    // or use it after an error.
    nlnvdeb(child);
    return nlersett(er, NLFAC_NL, NLE_INTERNAL, "nlnvibb: no binding");
  }
  if (!nv->islist) {
    if (!nv->atom.empty()) {
      nlnvdeb(child);
      return nlersett(er, NLFAC_NL, NLE_NVNOTLIST,
                      "binding " + nv->name + " holds an atom, cannot insert");
    }
    // An empty atom, such as the one parsed from "(FC=)", turns into a list at this point and can
    // then take children.
    nv->islist = true;
  }
  nv->kids.push_back(child);
  return 0;
}

int nlnvuvb(nlnv *nv, nlnv *child) {
  if (!nv) {
    nlnvdeb(child);
    return NLE_INTERNAL;
  }
  // The old children are freed before child is linked, so child must not be one of them or lie
  // below one.
  for (nlnv *k : nv->kids) nlnvdeb(k);
  nv->kids.clear();
  nv->atom.clear();
  // Without a child the value becomes an empty atom rather than an empty list.
  nv->islist = child != nullptr;
  if (child) nv->kids.push_back(child);
  return 0;
}

int nlnvuva(nlnv *nv, const char *atom, size_t len) {
  if (!nv) return NLE_INTERNAL;
  // The old children go before the new text is copied, so atom must not point into one of them.
  for (nlnv *k : nv->kids) nlnvdeb(k);
  nv->kids.clear();
  nv->islist = false;
  if (!atom) atom = "";
  nv->atom.assign(atom, len ? len : std::strlen(atom));
  return 0;
}

int nlnvdbp(nlnv *nv, const char *path, size_t len, nlerr *er) {
  auto parts = nv_split(path, len);
  // A single name can only mean nv itself, which its owner has to free with nlnvdeb.
  if (parts.size() < 2) return nv_nopath(er, path, len);
  // Looks up all names but the last: for "A/B/C" it finds B, and the loop then searches C among
  // B's children.
  nlnv *parent = nv_find(nv, parts, parts.size() - 1);
  if (parent && parent->islist) {
    for (auto it = parent->kids.begin(); it != parent->kids.end(); ++it) {
      if (nv_samename((*it)->name, parts.back())) {
        nlnvdeb(*it);
        // Erasing invalidates the iterator, so the function returns right away. Later siblings
        // with the same name stay, and a parent that loses its last child remains a list.
        parent->kids.erase(it);
        return 0;
      }
    }
  }
  return nv_nopath(er, path, len);
}

std::string nlnvtext(const nlnv *nv) {
  std::string s;
  if (!nv) return s;
  // Each frame: a binding and how many of its children are written.
  std::vector<std::pair<const nlnv *, size_t>> work;
  s += '(';
  s += nv->name;
  s += '=';
  work.emplace_back(nv, 0);
  while (!work.empty()) {
    // n and i are references into the top frame, so raising i updates the stack itself. They
    // become invalid once work grows, so they must not be used after the emplace_back below.
    auto &[n, i] = work.back();
    if (!n->islist) {
      s += n->atom;
      s += ')';
      work.pop_back();
      continue;
    }
    // A list without children reaches this at once and is written as "(NAME=)", just like an empty
    // atom.
    if (i == n->kids.size()) {
      s += ')';
      work.pop_back();
      continue;
    }
    // The index moves on before the child's frame is pushed. When that frame is popped, the parent
    // resumes with the next child.
    const nlnv *k = n->kids[i++];
    s += '(';
    s += k->name;
    s += '=';
    work.emplace_back(k, 0);
  }
  return s;
}

// Builds the whole text to measure it, so calling this before nlnvcrs does the work twice.
size_t nlnvszs(const nlnv *nv) { return nlnvtext(nv).size(); }

int nlnvcrs(const nlnv *nv, char *buf, size_t cap, size_t *len, nlerr *er) {
  std::string s = nlnvtext(nv);
  // Stored even when the buffer is too small, so one failed call tells the size needed for the
  // next.
  if (len) *len = s.size();
  if (!buf || cap < s.size() + 1)
    return nlersett(er, NLFAC_NL, NLE_TOOSMALL,
                    "binding text needs " + std::to_string(s.size() + 1) + " bytes, buffer has " +
                        std::to_string(cap));
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return 0;
}
