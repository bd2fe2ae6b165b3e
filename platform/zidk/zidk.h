/*
** zidk: the installer kit.
**
** A medium is a directory holding "products.ini", one section per product:
**   [product NAME]   label, version, size, tree (the product's files, a
**                    directory relative to the medium; default NAME),
**                    responses (the names of the questions an installation
**                    asks, separated by blanks), response.KEY (an answer's
**                    default)
** A staged package tree, <staging dir>/<package>, holds "package.ini" (the
** [package] section: name, medium; then the product sections as on the
** medium) and the product files under products/<product>/.
** A response file is an INI file: [installer] package, home (the product
** home to install into); [response PRODUCT] one KEY = answer per question.
**
** Only regular files and directories are copied. Tree names are relative,
** without "..", and a symbolic link is followed only when it stays inside its
** tree (a link out of the tree, or to anything but a regular file, fails the
** whole operation). Nothing from a medium or a package is ever executed.
**
** The callback: the kit calls back while it works with (tag, flag, items,
** count, answers): flag 1 when the items are questions to answer, 0 when
** they report progress. answers receives as many items as there are (an
** unanswered one has an empty name); the callback returns 0, or non-zero
** when it failed (the operation then fails). An answer named "cancel" stops
** the operation.
*/
#ifndef ZIDK_H
#define ZIDK_H

#include <string>
#include <vector>

#include "zcsm.h"

/* One installer item: a name (at most 63 characters) and its values. */
struct ZIItem {
  char name[64];
  std::vector<std::string> values;
};

/* Makes an item (the name cut at 63 characters). */
ZIItem zidkItem(const std::string &name, const std::vector<std::string> &values);

typedef int (*ZICallback)(const char *tag, int flag, const ZIItem *items, int count, std::vector<ZIItem> *answers);

/* Library set-up and close; ZIDKinit returns 0, or 1 with *err. */
int ZIDKinit(std::string *err);
void ZIDKclose();

/* The products of a medium and their label, version and size. */
int getAvailableProducts(const std::string &medium, ZcsmList *products, std::string *err);
int getProductLabel(const std::string &medium, const std::string &product, std::string *label, std::string *err);
int getProductVersion(const std::string &medium, const std::string &product, std::string *version,
                      std::string *err);
int getProductSize(const std::string &medium, const std::string &product, std::string *size, std::string *err);

/*
** Stages the products (all of the medium's when count is 0) of a medium as the
** package tree <stage_dir>/<package>, replacing an earlier tree of that name
** only once the new one is complete. The callback is first asked (flag 1)
** with the items package, medium and products; an answer "products" replaces
** the product list. *files gets the number of files staged.
** Returns 0, or 1 with *err.
*/
int createPackageTree(const std::string &medium, const std::string &stage_dir, const char *const *products,
                      int count, const std::string &package, int *files, std::string *err, const char *tag,
                      ZICallback callback);

/*
** Writes the response file of a staged package tree for an installation into
** home: the callback is asked (flag 1) with the item home and one item per
** question (named PRODUCT.KEY, valued by its default); the answers replace
** the defaults. The file is written 0600 (temp-then-rename).
** Returns 0, or 1 with *err.
*/
int createPackageResponse(const std::string &package_tree, const std::string &response_file,
                          const std::string &home, std::string *err, const char *tag, ZICallback callback);

/*
** Copies the regular files of the tree src into dst (made as needed), each
** through a temporary file renamed into place, under the rules above. files
** (may be NULL) receives the relative names copied. Returns 0, or 1 with *err.
*/
int zidkCopyTree(const std::string &src, const std::string &dst, std::vector<std::string> *files,
                 std::string *err);

/* True when name is a plain name: not empty, no '/', not "." or "..". */
bool zidkPlainName(const std::string &name);

#endif /* ZIDK_H */
