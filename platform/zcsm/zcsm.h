/*
** zcsm: the client software manager.
**
** Its view of the world is one catalogue file, <config dir>/zcsm.ini (see
** osini_ConfigDir), written temp-then-rename under an flock on zcsm.lck:
**   [host]                    zcsm = 1 when this host serves clients
**   [client NAME]             os, version, registered (1: awaiting its
**                             configuration), config.1, config.2 ...
**   [configuration NAME]      text.1, text.2, text.3, description,
**                             product.1, product.2 ...
**   [conflict]                text.1, text.2, text.3
**   [home PATH]               a product home (serves every platform)
**   [product N]               home, client (empty: the host itself), name,
**                             label, version, size
**
** A change set (makeTempFiles ... commitCCMChanges or rollbackCCMChanges) works
** on a copy of the catalogue private to the process, zcsm.ini.work.<pid>;
** reads and writes of the process go to that copy until the set ends, and the
** commit renames it over the catalogue.
**
** Every call that can fail takes an error text out and returns 0 on success,
** non-zero on failure with the text saying why. Lists are returned in
** catalogue order.
*/
#ifndef ZCSM_H
#define ZCSM_H

#include <stddef.h>

#include <string>
#include <vector>

typedef std::vector<std::string> ZcsmList;

/* Library set-up and close; ZCSMinit returns 0, or 1 with *err. */
int ZCSMinit(std::string *err);
void ZCSMclose();

/* Memory the library's callers hand to it and receive from it. */
void *ZCSMmalloc(size_t size);
void ZCSMfree(void *p);

/* Clients: every client, the registered ones, and a client's system. */
int getAllClients(ZcsmList *names, std::string *err);
int getRegisteredClients(ZcsmList *names, std::string *err);
int getClientOS(const std::string &client, std::string *os, std::string *err);
int getClientOSVersion(const std::string &client, std::string *version, std::string *err);

/* Adds or changes a client (registered 1 marks a client awaiting its set-up). */
int registerClient(const std::string &client, const std::string &os, const std::string &version,
                   int registered, std::string *err);

/* Configurations. */
int getAllConfigurations(ZcsmList *names, std::string *err);
int getConfiguration(const std::string &name, ZcsmList *products, std::string texts[3],
                     std::string *description, std::string *err);
int setConfiguration(const std::string &name, const ZcsmList &products, const std::string &text1,
                     const std::string &text2, const std::string &text3, const std::string &description,
                     int flags, std::string *err);
int removeConfiguration(const std::string &name, std::string *err);
int getClientConfigurations(const std::string &client, ZcsmList *names, std::string *err);
int setClientConfigurations(const std::string &client, const ZcsmList &names, std::string *err);

/* The conflict-resolution setting: three texts. */
int getConflictResolution(std::string texts[3], std::string *err);
int setConflictResolution(const std::string &a, const std::string &b, const std::string &c,
                          std::string *err);

/* Non-zero when this host serves clients. */
int isZCSMHost();

/* Product homes, and the products installed in a home (client NULL or "": the host's own). */
int getAllZulmarHomes(const std::string &os, ZcsmList *homes, std::string *err);
int addZulmarHome(const std::string &home, std::string *err);
int getInstalledProducts(const std::string &home, const std::string &os, const char *client,
                         ZcsmList *products, std::string *err);
int getInstalledProductLabel(const std::string &home, const std::string &os, const char *client,
                             const std::string &product, std::string *label, std::string *err);
int getInstalledProductVersion(const std::string &home, const std::string &os, const char *client,
                               const std::string &product, std::string *version, std::string *err);
int getInstalledProductSize(const std::string &home, const std::string &os, const char *client,
                            const std::string &product, std::string *size, std::string *err);
/* Records a product installed in a home (replacing an earlier record of it). */
int recordInstalledProduct(const std::string &home, const char *client, const std::string &product,
                           const std::string &label, const std::string &version, const std::string &size,
                           std::string *err);

/*
** Change sets. makeTempFiles starts one (discarding a set left open by this
** process); commitCCMChanges makes its changes the catalogue's;
** rollbackCCMChanges drops them. Each returns 0, or non-zero on failure.
*/
int makeTempFiles();
int commitCCMChanges();
int rollbackCCMChanges();

#endif /* ZCSM_H */
