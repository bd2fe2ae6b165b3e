/*
** ziwrap: the installer wrapper.
**
** RunZulmarInstaller installs a staged package tree (zidk.h) as its response
** file says: into the product home named by [installer] home, it copies the
** regular files of every product of the tree (products/<product>/...) under
** the kit's rules (relative names, no "..", no symbolic link out of the tree,
** each file through a temporary file renamed into place), then records the
** home and each product with its label, version and size in the client
** software manager's catalogue. Nothing from the package is executed.
**
** Before each product the callback is told (flag 0) the items product and
** home; an answer "cancel" stops the run (products already installed stay
** installed and recorded).
*/
#ifndef ZIWRAP_H
#define ZIWRAP_H

#include <string>
#include <vector>

#include "zidk.h"

/*
** Runs the installation. installed (may be NULL) receives one line per file,
** "PRODUCT RELATIVE-NAME". Returns 0, or 1 with *err.
*/
int RunZulmarInstaller(const std::string &package_tree, const std::string &response_file, std::string *err,
                       const char *tag, ZICallback callback, std::vector<std::string> *installed = nullptr);

#endif /* ZIWRAP_H */
