/*
** Message catalogues of the national-language runtime: loading, lookup and the
** fallback text for missing messages.
*/
#include "glossa32.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/* A loaded catalogue: every text, each ended by '\0', in one buffer, and
** (number, offset) pairs sorted by number, one per number. */
struct lxmcatalogue {
  std::string texts;
  std::vector<std::pair<int, size_t>> index;
};

/* An open catalogue: the file it was read from and its texts, which kept
** catalogues share with every handle to them. */
struct lxmfile {
  std::string path;
  std::shared_ptr<const lxmcatalogue> catalogue;
};

/* The catalogues kept while lxmkeep is on, by file name. */
static std::mutex lxm_kept_lock;
static bool lxm_keeping = false;
static std::map<std::string, std::shared_ptr<const lxmcatalogue>> lxm_kept;

void lxmkeep(int on) {
  std::lock_guard<std::mutex> hold(lxm_kept_lock);
  lxm_keeping = on != 0;
  if (!lxm_keeping) lxm_kept.clear();
}

/* The kept catalogue read from path, or null. */
static std::shared_ptr<const lxmcatalogue> lxm_find_kept(const std::string &path) {
  std::lock_guard<std::mutex> hold(lxm_kept_lock);
  if (!lxm_keeping) return nullptr;
  auto it = lxm_kept.find(path);
  return it == lxm_kept.end() ? nullptr : it->second;
}

/* Keeps the catalogue read from path while keeping is on. */
static void lxm_keep(const std::string &path, const std::shared_ptr<const lxmcatalogue> &catalogue) {
  std::lock_guard<std::mutex> hold(lxm_kept_lock);
  if (lxm_keeping) lxm_kept.emplace(path, catalogue);
}

static thread_local std::string lxm_last_error;

int lxmcatdir(char *buf, size_t cap) {
  std::string dir;
  const char *m = std::getenv("ZULMAR_MESSAGES");
  if (m && *m) {
    dir = m;
  } else {
    const char *h = std::getenv("ZULMAR_HOME");
    if (!h || !*h) return LXM_NODIR;
    dir = std::string(h) + "/messages";
  }
  if (dir.size() + 1 > cap) return LXM_BADFILE;
  std::memcpy(buf, dir.c_str(), dir.size() + 1);
  return LXM_OK;
}

/*
** Decodes the C escapes of a quoted catalogue text starting after the opening
** quote at p. Returns true and the text, or false when the closing quote is
** missing or an escape is malformed.
*/
static bool lxm_unquote(const char *p, std::string &out) {
  out.clear();
  for (;;) {
    char c = *p++;
    if (c == '\0' || c == '\n' || c == '\r') return false;
    if (c == '"') break;
    if (c != '\\') { out.push_back(c); continue; }
    char e = *p++;
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case '?': out.push_back('?'); break;
      case 'x': {
        int v = 0, n = 0;
        while (n < 2 && std::isxdigit(static_cast<unsigned char>(*p))) {
          char d = *p++;
          v = v * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                                                     : (std::tolower(d) - 'a' + 10));
          n++;
        }
        if (n == 0) return false;
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0', n = 1;
          while (n < 3 && *p >= '0' && *p <= '7') { v = v * 8 + (*p++ - '0'); n++; }
          out.push_back(static_cast<char>(v));
          break;
        }
        return false;
    }
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  return *p == '\0';
}

/*
** Reads one catalogue file into f. Returns LXM_OK, LXM_NOTFOUND when the file
** cannot be opened (with lxm_last_error naming it and why), or LXM_BADFILE
** (with lxm_last_error set) on a bad line.
** The file is read whole and cut into lines of at most 4095 bytes, the last
** text of a number counting when it is given twice.
*/
static int lxm_load(const std::string &path, lxmcatalogue &f) {
  FILE *fp = std::fopen(path.c_str(), "r");
  if (!fp) {
    /* Why, for the caller's message: a catalogue out of this account's
    ** reach reads differently from one that is not there. */
    lxm_last_error = path + ": " + std::strerror(errno);
    return LXM_NOTFOUND;
  }
  std::string data;
  char chunk[16384];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0) data.append(chunk, got);
  std::fclose(fp);
  char line[4096];
  int lineno = 0;
  int rc = LXM_OK;
  std::string text;
  size_t at = 0;
  while (at < data.size()) {
    /* the next line as fgets would give it: through the line end, or the
    ** buffer's room when the line is longer */
    size_t room = sizeof line - 1;
    size_t len = std::min(room, data.size() - at);
    const void *nl = std::memchr(data.data() + at, '\n', len);
    if (nl) len = static_cast<size_t>(static_cast<const char *>(nl) - (data.data() + at)) + 1;
    std::memcpy(line, data.data() + at, len);
    line[len] = '\0';
    at += len;
    lineno++;
    len = std::strlen(line);
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      lxm_last_error = path + " line " + std::to_string(lineno) + ": line too long";
      rc = LXM_BADFILE;
      break;
    }
    const char *p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '#' || *p == '\n' || *p == '\r' || *p == '\0') continue;
    char *end = nullptr;
    errno = 0;
    long number = std::strtol(p, &end, 10);
    if (end == p || errno || number < 0 || number > 99999) {
      lxm_last_error = path + " line " + std::to_string(lineno) + ": message number expected";
      rc = LXM_BADFILE;
      break;
    }
    p = end;
    while (*p == ' ' || *p == '\t') p++;
    if (*p++ != ',') {
      lxm_last_error = path + " line " + std::to_string(lineno) + ": ',' expected after the number";
      rc = LXM_BADFILE;
      break;
    }
    while (*p == ' ' || *p == '\t') p++;
    if (*p++ != '"' || !lxm_unquote(p, text)) {
      lxm_last_error = path + " line " + std::to_string(lineno) + ": bad quoted text";
      rc = LXM_BADFILE;
      break;
    }
    f.index.emplace_back(static_cast<int>(number), f.texts.size());
    f.texts.append(text);
    f.texts.push_back('\0');
  }
  /* sorted by number, the later of two texts of one number kept */
  std::stable_sort(f.index.begin(), f.index.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  auto last = std::unique(f.index.rbegin(), f.index.rend(),
                          [](const auto &a, const auto &b) { return a.first == b.first; });
  f.index.erase(f.index.begin(), last.base());
  return rc;
}

int lxmopen(const char *product, const char *facility, const char *lang, lxmfile **out) {
  *out = nullptr;
  lxm_last_error.clear();
  char dir[4096];
  int rc = lxmcatdir(dir, sizeof dir);
  if (rc != LXM_OK) return rc;
  if (!product || !facility || !*facility) return LXM_NOTFOUND;
  std::string fac(facility);
  for (char &c : fac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string want = (lang && *lang) ? lang : "us";
  for (char &c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char *tries[2] = {want.c_str(), "us"};
  for (int i = 0; i < 2; i++) {
    if (i == 1 && want == "us") break;
    std::string path = std::string(dir) + "/" + product + "/" + fac + tries[i] + ".msg";
    std::shared_ptr<const lxmcatalogue> kept = lxm_find_kept(path);
    if (kept) {
      *out = new lxmfile{path, std::move(kept)};
      return LXM_OK;
    }
    auto catalogue = std::make_shared<lxmcatalogue>();
    rc = lxm_load(path, *catalogue);
    if (rc == LXM_OK) {
      lxm_keep(path, catalogue);
      *out = new lxmfile{path, std::move(catalogue)};
      return LXM_OK;
    }
    if (rc == LXM_BADFILE) return rc;
  }
  return LXM_NOTFOUND;
}

const char *lxmtext(const lxmfile *f, int number) {
  if (!f) return nullptr;
  const lxmcatalogue &c = *f->catalogue;
  auto it = std::lower_bound(c.index.begin(), c.index.end(), number,
                             [](const auto &e, int n) { return e.first < n; });
  return it == c.index.end() || it->first != number ? nullptr : c.texts.data() + it->second;
}

const char *lxmpath(const lxmfile *f) { return f ? f->path.c_str() : ""; }

void lxmclose(lxmfile *f) { delete f; }

void lxmfallback(const char *facility, int number, char *buf, size_t cap) {
  if (cap == 0) return;
  std::snprintf(buf, cap, "%s-%05d: message %d not found in facility %s",
                facility ? facility : "?", number, number, facility ? facility : "?");
}

const char *lxmlasterror(void) { return lxm_last_error.c_str(); }
