/*
** The installer wrapper's run (see ziwrap.h).
*/
#include "ziwrap.h"

#include <cstring>

#include "ini_file.h"
#include "zcsm.h"

namespace {

// Returns 1 so that a caller can report and leave in one statement; a null err drops the text.
int fail(std::string *err, const std::string &text) {
  if (err) *err = text;
  return 1;
}

std::string field(const OsIniSection &s, const char *key) {
  const std::string *v = s.get(key);
  return v ? *v : "";
}

}  // namespace

int RunZulmarInstaller(const std::string &package_tree, const std::string &response_file, std::string *err,
                       const char *tag, ZICallback callback, std::vector<std::string> *installed) {
  OsIniFile resp, tree;
  if (osini_Load(response_file, &resp) != OsIniStatus::ok)
    return fail(err, "ZIWRAP: cannot read the response file " + response_file);
  if (osini_Load(package_tree + "/package.ini", &tree) != OsIniStatus::ok)
    return fail(err, "ZIWRAP: " + package_tree + " is not a staged package");
  const std::string *home = resp.get("installer", "home");
  // The tests run left to right, so character 0 is read only from a value that is present and not
  // empty. home points into resp, which must stay unchanged until the loop ends.
  if (!home || home->empty() || (*home)[0] != '/')
    return fail(err, "ZIWRAP: the response file names no absolute product home");
  // Runs before any product is copied, and nothing here undoes it when a later step fails or is
  // cancelled.
  if (addZulmarHome(*home, err)) return 1;
  for (const auto &s : tree.sections) {
    // The eight characters compared include the space: "product kaz" yields "kaz", and other
    // sections are skipped.
    if (!osini_SameName(s.name.substr(0, 8), "product ")) continue;
    std::string product = s.name.substr(8);
    // The name becomes part of a source path below, so it is checked before use.
    if (!zidkPlainName(product)) return fail(err, "ZIWRAP: bad product name " + product);
    if (callback) {
      std::vector<ZIItem> items{zidkItem("product", {product}), zidkItem("home", {*home})};
      std::vector<ZIItem> answers;
      if (callback(tag, 0, items.data(), int(items.size()), &answers) != 0)
        return fail(err, "ZIWRAP: the callback failed");
      for (const auto &a : answers)
        if (std::strcmp(a.name, "cancel") == 0) return fail(err, "ZIWRAP: cancelled by the callback");
    }
    std::vector<std::string> files;
    // Copying precedes recording, so a product whose copy fails is neither listed in installed nor
    // recorded.
    if (zidkCopyTree(package_tree + "/products/" + product, *home, &files, err)) return 1;
    if (installed)
      for (const auto &f : files) installed->push_back(product + " " + f);
    if (recordInstalledProduct(*home, nullptr, product, field(s, "label"), field(s, "version"), field(s, "size"),
                               err))
      return 1;
  }
  return 0;
}
