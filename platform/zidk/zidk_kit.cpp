/*
** The installer kit: media, staged package trees and response files
** (see zidk.h).
*/
#include "zidk.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "ini_file.h"

namespace fs = std::filesystem;

namespace {

// Returns 1 so that a caller can set the text and leave in one statement; err may be NULL.
int fail(std::string *err, const std::string &text) {
  if (err) *err = text;
  return 1;
}

/* The canonical form of an existing path, or "" when it cannot be resolved. */
std::string real(const std::string &path) {
  // realpath resolves symbolic links, "." and "..", which is what makes the plain text comparison
  // in inside() meaningful.
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

/* True when path is root itself or lies below it (both canonical). */
bool inside(const std::string &path, const std::string &root) {
  // The character after the prefix must be a slash. With root /m/tree, the path /m/tree/a passes,
  // while /m/tree2 shares the prefix but is refused.
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

/* True when rel is a relative name without "..", "." only as a whole. */
bool safe_relative(const std::string &rel) {
  // Looks at the text only and never at the disk. "a/../b" is refused, while "a..b" passes because
  // ".." must be a whole part. Links leading elsewhere are caught by real() and inside().
  if (rel.empty() || rel[0] == '/') return false;
  std::stringstream parts(rel);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part == "..") return false;
  return true;
}

// Splits at any run of white space, so doubled blanks produce no empty words and an empty text
// gives an empty list.
std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

/* The medium's product list, or 1 with *err. */
int load_medium(const std::string &medium, OsIniFile *ini, std::string *err) {
  // Any status but ok fails, so a directory without a readable products.ini is not taken for an
  // empty medium.
  OsIniStatus st = osini_Load(medium + "/products.ini", ini);
  if (st != OsIniStatus::ok) return fail(err, "ZIDK: " + medium + " is not an installation medium");
  return 0;
}

int product_field(const std::string &medium, const std::string &product, const char *field, std::string *out,
                  std::string *err) {
  // The medium's file is loaded afresh on each call, so nothing is cached between queries. An
  // unknown product and a missing field give the same error.
  OsIniFile ini;
  if (load_medium(medium, &ini, err)) return 1;
  const std::string *v = ini.get("product " + product, field);
  if (!v) return fail(err, "ZIDK: product " + product + " has no " + field + " on " + medium);
  *out = *v;
  return 0;
}

/* Copies one regular file through a temporary file beside its target. */
int copy_file(const std::string &from, const std::string &to, mode_t mode, std::string *err) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(err, "ZIDK: cannot read " + from + ": " + std::strerror(errno));
  // The temporary file lies beside the target so that the rename stays within one file system.
  // mkostemp replaces the X's in place, and tmp then holds the real name for the rename or unlink
  // below.
  std::string tmp = to + ".XXXXXX";
  int out = mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return fail(err, "ZIDK: cannot write " + to + ": " + std::strerror(errno));
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // An interrupted read is retried. Otherwise a negative count marks failure, and 0 is the
    // normal end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may take less than it was given. If 40000 of 65536 bytes are written, the next turn
    // starts at offset 40000 with 25536 left.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // mkostemp creates the file for its owner only, so the wanted mode is set explicitly, unaffected
  // by the umask. The call stands before "&& ok" so that it runs even after a failed copy, and the
  // same order below makes sure that out is closed.
  ok = fchmod(out, mode) == 0 && ok;
  // close can report a write error that write itself did not, so its result counts before the file
  // is put in place.
  ok = ::close(out) == 0 && ok;
  // The rename replaces the target in one step, so a reader finds the old file or the complete new
  // one. After a failed copy it is not tried, and the temporary file is removed.
  if (!ok || ::rename(tmp.c_str(), to.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fail(err, "ZIDK: cannot write " + to);
  }
  return 0;
}

// Recursion keeps root fixed and lets rel grow, "" being the top. root must be canonical, because
// link targets are compared with it. A failure leaves what was already copied in dst;
// createPackageTree clears that by discarding its work directory.
int copy_dir(const std::string &root, const std::string &rel, const std::string &dst, std::vector<std::string> *files,
             std::string *err) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  std::error_code ec;
  fs::create_directories(rel.empty() ? dst : dst + "/" + rel, ec);
  if (ec) return fail(err, "ZIDK: cannot make " + dst + "/" + rel + ": " + ec.message());
  // The names are collected before any copying starts, so the directory is not held open during
  // the recursion. The loop also stops on an error, and the test of ec after it tells that from a
  // normal end.
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return fail(err, "ZIDK: cannot list " + dir + ": " + ec.message());
  // Directory order is unspecified; sorting makes the copy order and the *files list the same on
  // each run.
  std::sort(names.begin(), names.end());
  for (const auto &name : names) {
    std::string sub = rel.empty() ? name : rel + "/" + name;
    std::string path = root + "/" + sub;
    struct stat st;
    // lstat describes a link itself rather than its target, so links reach the checks below
    // instead of passing as what they point to.
    if (::lstat(path.c_str(), &st) != 0) return fail(err, "ZIDK: cannot read " + path);
    if (S_ISLNK(st.st_mode)) {
      // A dangling link resolves to "" and is refused too. The bound is the root of this copy: for
      // a product it is the product's own tree, not the whole medium.
      std::string target = real(path);
      if (target.empty() || !inside(target, root))
        return fail(err, "ZIDK: " + sub + " is a symbolic link out of its tree");
      // Refills st from the target, so the type test and the mode below apply to the real file.
      // Links to directories are refused, which also keeps the recursion from looping.
      if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(err, "ZIDK: " + sub + " is a symbolic link to something but a regular file");
      // Reading switches to the target while sub keeps the link's name, so the copy is an ordinary
      // file under that name.
      path = target;
    }
    if (S_ISDIR(st.st_mode)) {
      if (copy_dir(root, sub, dst, files, err)) return 1;
    } else if (S_ISREG(st.st_mode)) {
      // Only executability is carried over: 0750 becomes 0755 and 0600 becomes 0644. Set-user-id
      // and similar bits are dropped.
      mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
      if (copy_file(path, dst + "/" + sub, mode, err)) return 1;
      if (files) files->push_back(sub);
    } else {
      // Covers devices, sockets and pipes; opening a pipe for reading could block the copy.
      return fail(err, "ZIDK: " + sub + " is neither a regular file nor a directory");
    }
  }
  return 0;
}

/* Calls back; answers by name. Returns 0, or 1 with *err (failure or cancel). */
int ask(ZICallback callback, const char *tag, int flag, const std::vector<ZIItem> &items,
        std::vector<ZIItem> *answers, std::string *err) {
  // Without a callback the result is success with no answers, so callers must treat a missing
  // answer as "keep the default".
  answers->clear();
  if (!callback) return 0;
  if (callback(tag, flag, items.data(), int(items.size()), answers) != 0)
    return fail(err, "ZIDK: the callback failed");
  // Only the name counts, so a "cancel" item needs no values and overrides other answers given
  // with it.
  for (const auto &a : *answers)
    if (std::strcmp(a.name, "cancel") == 0) return fail(err, "ZIDK: cancelled by the callback");
  return 0;
}

// The first item of that name wins. The pointer refers into answers and is valid only while that
// vector is unchanged.
const ZIItem *answer(const std::vector<ZIItem> &answers, const std::string &name) {
  for (const auto &a : answers)
    if (name == a.name) return &a;
  return nullptr;
}

}  // namespace

ZIItem zidkItem(const std::string &name, const std::vector<std::string> &values) {
  ZIItem item{};
  std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
  item.values = values;
  return item;
}

bool zidkPlainName(const std::string &name) {
  // An embedded zero byte is refused because system calls would end the path there and act on a
  // shorter name than the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

int ZIDKinit(std::string *) { return 0; }
void ZIDKclose() {}

int getAvailableProducts(const std::string &medium, ZcsmList *products, std::string *err) {
  OsIniFile ini;
  if (load_medium(medium, &ini, err)) return 1;
  // The list is cleared only after the medium has loaded, so a failure leaves it as it was.
  products->clear();
  for (const auto &s : ini.sections)
    if (s.name.size() > 8 && osini_SameName(s.name.substr(0, 8), "product ")) products->push_back(s.name.substr(8));
  return 0;
}

int getProductLabel(const std::string &medium, const std::string &product, std::string *label, std::string *err) {
  return product_field(medium, product, "label", label, err);
}

int getProductVersion(const std::string &medium, const std::string &product, std::string *version,
                      std::string *err) {
  return product_field(medium, product, "version", version, err);
}

int getProductSize(const std::string &medium, const std::string &product, std::string *size, std::string *err) {
  return product_field(medium, product, "size", size, err);
}

int zidkCopyTree(const std::string &src, const std::string &dst, std::vector<std::string> *files, std::string *err) {
  // src may itself be a link: it is resolved here, and the resolved directory becomes the bound
  // for links inside the tree.
  std::string root = real(src);
  if (root.empty()) return fail(err, "ZIDK: no tree at " + src);
  return copy_dir(root, "", dst, files, err);
}

int createPackageTree(const std::string &medium, const std::string &stage_dir, const char *const *products,
                      int count, const std::string &package, int *files, std::string *err, const char *tag,
                      ZICallback callback) {
  // The name becomes part of paths that are renamed and removed recursively below, so it must not
  // lead out of stage_dir.
  if (!zidkPlainName(package)) return fail(err, "ZIDK: a package name is a plain name: " + package);
  OsIniFile media;
  if (load_medium(medium, &media, err)) return 1;
  std::string medium_root = real(medium);
  std::vector<std::string> chosen;
  // With count 0 products is not read and may be NULL; the medium's full list is then taken.
  for (int i = 0; i < count; i++) chosen.push_back(products[i]);
  if (chosen.empty() && getAvailableProducts(medium, &chosen, err)) return 1;

  std::vector<ZIItem> answers;
  if (ask(callback, tag, 1,
          {zidkItem("package", {package}), zidkItem("medium", {medium}), zidkItem("products", chosen)}, &answers,
          err))
    return 1;
  // The answer replaces the list even when it is empty, since the default was filled in earlier.
  // Its names are checked in the loop below like the caller's own.
  if (const ZIItem *a = answer(answers, "products")) chosen = a->values;

  std::error_code ec;
  fs::create_directories(stage_dir, ec);
  // The tree is built in a hidden directory inside stage_dir, so moving it into place is a rename
  // within one file system. A failure to create stage_dir shows up as a failure of mkdtemp.
  std::string work = stage_dir + "/." + package + ".XXXXXX";
  if (!::mkdtemp(work.data())) return fail(err, "ZIDK: cannot stage into " + stage_dir + ": " + std::strerror(errno));
  // Each failure after this point has to call discard() before returning, or the work directory
  // stays behind.
  auto discard = [&] { fs::remove_all(work, ec); };

  OsIniFile tree;
  OsIniSection &head = tree.section("package");
  head.set("name", package);
  head.set("medium", medium_root);
  int staged = 0;
  for (const auto &product : chosen) {
    const OsIniSection *p = media.find("product " + product);
    // The product name becomes a directory name under products/, so being listed on the medium is
    // not enough; it must be a plain name too.
    if (!zidkPlainName(product) || !p) {
      discard();
      return fail(err, "ZIDK: no product " + product + " on " + medium);
    }
    const std::string *rel = p->get("tree");
    std::string sub = rel ? *rel : product;
    // The text and the resolved path are both checked. On a medium at /m, the tree "apps/db" gives
    // /m/apps/db; if that is a link to /srv/db, the text passes but the resolved path is refused.
    std::string src = real(medium_root + "/" + sub);
    if (!safe_relative(sub) || src.empty() || !inside(src, medium_root)) {
      discard();
      return fail(err, "ZIDK: the tree of " + product + " is not inside the medium");
    }
    std::vector<std::string> copied;
    if (zidkCopyTree(src, work + "/products/" + product, &copied, err)) {
      discard();
      return 1;
    }
    staged += int(copied.size());
    OsIniSection &s = tree.section("product " + product);
    // "tree" is left out because it names a place on the medium, while in the package the files
    // lie under products/<product>/. The other keys, including the responses, are needed by
    // createPackageResponse.
    for (const auto &e : p->entries)
      if (!osini_SameName(e.key, "tree")) s.set(e.key, e.value);
  }
  if (osini_Save(work + "/package.ini", tree, 0644) != OsIniStatus::ok) {
    discard();
    return fail(err, "ZIDK: cannot write the package description");
  }
  ::chmod(work.c_str(), 0755);
  std::string target = stage_dir + "/" + package;
  std::string old = target + ".old";
  // A leftover .old directory would make the next rename fail, as a directory cannot be renamed
  // over one that is not empty.
  fs::remove_all(old, ec);
  // False on a first staging, when there is no earlier tree to move aside or to restore.
  bool had = ::rename(target.c_str(), old.c_str()) == 0;
  // If the new tree cannot take its place, the earlier one is moved back under its name before the
  // failure is returned.
  if (::rename(work.c_str(), target.c_str()) != 0) {
    if (had) ::rename(old.c_str(), target.c_str());
    discard();
    return fail(err, "ZIDK: cannot put the package tree in place");
  }
  fs::remove_all(old, ec);
  if (files) *files = staged;
  return 0;
}

int createPackageResponse(const std::string &package_tree, const std::string &response_file, const std::string &home,
                          std::string *err, const char *tag, ZICallback callback) {
  OsIniFile tree;
  if (osini_Load(package_tree + "/package.ini", &tree) != OsIniStatus::ok)
    return fail(err, "ZIDK: " + package_tree + " is not a staged package");
  const std::string *name = tree.get("package", "name");
  // The home question must stay at index 0: the loop that writes the answers starts at 1. Each
  // question is given exactly one value, so values[0] is there to read as its default.
  std::vector<ZIItem> questions{zidkItem("home", {home})};
  for (const auto &s : tree.sections) {
    if (!osini_SameName(s.name.substr(0, 8), "product ")) continue;
    std::string product = s.name.substr(8);
    const std::string *keys = s.get("responses");
    // With responses = "port user" and only response.port = 5000, product db yields db.port with
    // default 5000 and db.user with an empty default. A product without responses adds no
    // questions.
    for (const auto &key : words(keys ? *keys : "")) {
      const std::string *def = s.get("response." + key);
      questions.push_back(zidkItem(product + "." + key, {def ? *def : ""}));
    }
  }
  std::vector<ZIItem> answers;
  if (ask(callback, tag, 1, questions, &answers, err)) return 1;

  OsIniFile resp;
  OsIniSection &head = resp.section("installer");
  head.set("package", name ? *name : "");
  const ZIItem *h = answer(answers, "home");
  // An answer for home without a value keeps the caller's home. The path is checked only
  // afterwards, because the callback may have changed it.
  std::string target_home = h && !h->values.empty() ? h->values[0] : home;
  if (target_home.empty() || target_home[0] != '/') return fail(err, "ZIDK: the product home must be an absolute path");
  head.set("home", target_home);
  for (size_t i = 1; i < questions.size(); i++) {
    std::string q = questions[i].name;
    size_t dot = q.find('.');
    const ZIItem *a = answer(answers, q);
    // No answer keeps the default, but an answer without values sets an empty text, unlike for
    // home above. Values after the first are ignored.
    std::string value = a ? (a->values.empty() ? "" : a->values[0]) : questions[i].values[0];
    resp.section("response " + q.substr(0, dot)).set(q.substr(dot + 1), value);
  }
  OsIniStatus st = osini_Save(response_file, resp, 0600);
  // Reported apart from other save errors because the cause is the answer's text and not the file.
  if (st == OsIniStatus::badtext) return fail(err, "ZIDK: an answer holds a line break");
  if (st != OsIniStatus::ok) return fail(err, "ZIDK: cannot write " + response_file);
  return 0;
}
