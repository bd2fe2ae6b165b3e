/*
** The client software manager over its catalogue file (see zcsm.h).
*/
#include "zcsm.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>

#include "flock_file.h"
#include "ini_file.h"

namespace {

/* The process's change set: open, and the private copy it works on. */
std::mutex g_mutex;
// Guarded by g_mutex. active_path() reads it without locking, so a caller must already hold the
// mutex; otherwise the set could open or end between choosing a path and using it.
bool g_change_set = false;

// An unset configuration directory gives "" rather than "/zcsm.ini", and the entry points test for
// that before they build the other paths from it.
std::string catalogue_path() {
  std::string dir = osini_ConfigDir();
  return dir.empty() ? "" : dir + "/zcsm.ini";
}

// The copy lies beside the catalogue, so commitCCMChanges can rename it within one file system.
// The process id keeps two processes' sets apart: process 4711 works on zcsm.ini.work.4711.
std::string work_path() { return catalogue_path() + ".work." + std::to_string(getpid()); }

/* The file this process reads and writes now. */
std::string active_path() { return g_change_set ? work_path() : catalogue_path(); }

// The lock is a file of its own because saves and commits replace the catalogue by rename. A lock
// taken on the catalogue itself would stay with the replaced file and not hold off a process that
// opens the new one.
std::string lock_path() { return osini_ConfigDir() + "/zcsm.lck"; }

// Returns 1 so that a caller can set the text and leave in one statement. err may be NULL, which
// isZCSMHost relies on.
int fail(std::string *err, const std::string &text) {
  if (err) *err = text;
  return 1;
}

/* Runs fn on the catalogue as it stands, under the lock. */
int read_catalogue(const std::function<int(const OsIniFile &)> &fn, std::string *err) {
  // The mutex comes first and the file lock second, here and in the other functions that take
  // both. g_mutex is not recursive, so fn must not call read_catalogue, change_catalogue or a
  // public function built on them: the thread would block on itself.
  std::lock_guard<std::mutex> guard(g_mutex);
  if (catalogue_path().empty()) return fail(err, "ZCSM: ZULMAR_HOME not set");
  OsFlock lock(lock_path(), 0600);
  if (!lock.held()) return fail(err, "ZCSM: cannot lock the catalogue");
  // The parsed file lives only for this call. fn has to copy out what it wants to keep, since
  // pointers into ini, such as the one from find_product, dangle after the return.
  OsIniFile ini;
  OsIniStatus st = osini_Load(active_path(), &ini);
  // Only an unreadable file is an error here. With any other status fn runs on whatever was
  // loaded, and reports a missing section itself where that matters.
  if (st == OsIniStatus::unreadable) return fail(err, "ZCSM: cannot read the catalogue");
  return fn(ini);
}

/* Runs fn on the catalogue and writes it back when fn returns 0, under the lock. */
int change_catalogue(const std::function<int(OsIniFile &)> &fn, std::string *err) {
  // Load, edit and save happen under one hold of both locks, so no other process using the lock
  // can write between the load and the save and have its change overwritten.
  std::lock_guard<std::mutex> guard(g_mutex);
  if (catalogue_path().empty()) return fail(err, "ZCSM: ZULMAR_HOME not set");
  OsFlock lock(lock_path(), 0600);
  if (!lock.held()) return fail(err, "ZCSM: cannot lock the catalogue");
  OsIniFile ini;
  if (osini_Load(active_path(), &ini) == OsIniStatus::unreadable)
    return fail(err, "ZCSM: cannot read the catalogue");
  // fn edits only the copy in memory. When it returns non-zero nothing is saved, so it may fail
  // halfway through its edits without leaving a partial change in the file.
  int rc = fn(ini);
  if (rc != 0) return rc;
  // While a change set is open active_path() is the private copy, so the catalogue proper stays as
  // it was until the commit.
  OsIniStatus st = osini_Save(active_path(), ini, 0600);
  if (st == OsIniStatus::badtext) return fail(err, "ZCSM: a name or value holds a line break");
  if (st != OsIniStatus::ok) return fail(err, "ZCSM: cannot write the catalogue");
  return 0;
}

/* Names of the sections "PREFIX NAME", in order. */
ZcsmList names_of(const OsIniFile &ini, const std::string &prefix) {
  // The prefix includes its trailing blank, so "client " turns the section "client alpha" into
  // "alpha". The size test leaves out a section that has the prefix but no name after it.
  ZcsmList out;
  for (const auto &s : ini.sections)
    if (s.name.size() > prefix.size() && osini_SameName(s.name.substr(0, prefix.size()), prefix))
      out.push_back(s.name.substr(prefix.size()));
  return out;
}

/* The values of key.1, key.2 ... of a section. */
ZcsmList list_of(const OsIniSection &s, const std::string &key) {
  ZcsmList out;
  // Numbering starts at 1 and the first gap ends the list: with product.1, product.2 and product.4
  // present, two values are returned. Writers must therefore number without holes, as set_list
  // does.
  for (int i = 1;; i++) {
    const std::string *v = s.get(key + "." + std::to_string(i));
    if (!v) return out;
    out.push_back(*v);
  }
}

void set_list(OsIniSection &s, const std::string &key, const ZcsmList &values) {
  // The old run is removed before the new one is written. Going from three values to one without
  // this would leave key.2 and key.3 behind, and list_of would return them as part of the new
  // list.
  for (int i = 1; s.get(key + "." + std::to_string(i)); i++) s.remove(key + "." + std::to_string(i));
  for (size_t i = 0; i < values.size(); i++) s.set(key + "." + std::to_string(i + 1), values[i]);
}

// A missing key and an empty value look the same to the caller. Where the difference matters use
// get() directly, as product_field does.
std::string value(const OsIniSection &s, const std::string &key) {
  const std::string *v = s.get(key);
  return v ? *v : "";
}

// NULL and "" both stand for the host itself, and the catalogue stores that as an empty client
// value.
std::string client_text(const char *client) { return client ? client : ""; }

/* The product record of (home, client, product), or NULL. */
const OsIniSection *find_product(const OsIniFile &ini, const std::string &home, const std::string &client,
                                 const std::string &product) {
  // The number in the section name plays no part in the match; a product is identified by home,
  // client and name together. An absent client key compares equal to "", so such a record counts
  // as the host's own. The first match wins.
  for (const auto &s : ini.sections)
    if (osini_SameName(s.name.substr(0, 8), "product ") && value(s, "home") == home &&
        value(s, "client") == client && value(s, "name") == product)
      return &s;
  return nullptr;
}

/* One field of an installed product's record. */
int product_field(const std::string &home, const char *client, const std::string &product, const char *field,
                  std::string *out, std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        const OsIniSection *s = find_product(ini, home, client_text(client), product);
        if (!s) return fail(err, "ZCSM: product " + product + " is not installed in " + home);
        // A record without the field is an error, unlike in client_field, where a missing field
        // reads as an empty text. *out is left untouched on failure.
        const std::string *v = s->get(field);
        if (!v) return fail(err, "ZCSM: product " + product + " has no " + field);
        *out = *v;
        return 0;
      },
      err);
}

/* One field of a client's record. */
int client_field(const std::string &client, const char *field, std::string *out, std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        // An unknown client is an error, but a known one lacking the field yields "" and success.
        const OsIniSection *s = ini.find("client " + client);
        if (!s) return fail(err, "ZCSM: unknown client " + client);
        *out = value(*s, field);
        return 0;
      },
      err);
}

}  // namespace

int ZCSMinit(std::string *err) {
  // Nothing is opened or kept here; the check only reports a missing configuration directory
  // early. Later calls test for it again.
  if (catalogue_path().empty()) return fail(err, "ZCSM: ZULMAR_HOME not set");
  return 0;
}

// Closing with a change set open drops its changes, so a caller must commit first to keep them.
// With no set open this does nothing.
void ZCSMclose() { rollbackCCMChanges(); }

// The block is zero-filled, and a size of 0 is raised to 1 because calloc may return NULL for an
// empty request. NULL thus means that memory ran out. Release the block with ZCSMfree.
void *ZCSMmalloc(size_t size) { return std::calloc(1, size ? size : 1); }
void ZCSMfree(void *p) { std::free(p); }

int getAllClients(ZcsmList *names, std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        *names = names_of(ini, "client ");
        return 0;
      },
      err);
}

int getRegisteredClients(ZcsmList *names, std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        // Cleared only once the catalogue is loaded, so a failed lock or read leaves the caller's
        // list as it was.
        names->clear();
        for (const auto &n : names_of(ini, "client "))
          if (value(*ini.find("client " + n), "registered") == "1") names->push_back(n);
        return 0;
      },
      err);
}

int getClientOS(const std::string &client, std::string *os, std::string *err) {
  return client_field(client, "os", os, err);
}

int getClientOSVersion(const std::string &client, std::string *version, std::string *err) {
  return client_field(client, "version", version, err);
}

int registerClient(const std::string &client, const std::string &os, const std::string &version, int registered,
                   std::string *err) {
  // An empty name would create a section that names_of skips, so the client could never be listed.
  if (client.empty()) return fail(err, "ZCSM: empty client name");
  return change_catalogue(
      [&](OsIniFile &ini) {
        // Only these three keys are written. The config.N entries of a client already in the
        // catalogue are kept when it is registered again.
        OsIniSection &s = ini.section("client " + client);
        s.set("os", os);
        s.set("version", version);
        s.set("registered", registered ? "1" : "0");
        return 0;
      },
      err);
}

int getAllConfigurations(ZcsmList *names, std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        *names = names_of(ini, "configuration ");
        return 0;
      },
      err);
}

int getConfiguration(const std::string &name, ZcsmList *products, std::string texts[3], std::string *description,
                     std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        const OsIniSection *s = ini.find("configuration " + name);
        // The outputs are filled only after this test, so an unknown name leaves them unchanged.
        // Texts or a description missing from a known configuration come back empty.
        if (!s) return fail(err, "ZCSM: unknown configuration " + name);
        *products = list_of(*s, "product");
        for (int i = 0; i < 3; i++) texts[i] = value(*s, "text." + std::to_string(i + 1));
        *description = value(*s, "description");
        return 0;
      },
      err);
}

int setConfiguration(const std::string &name, const ZcsmList &products, const std::string &text1,
                     const std::string &text2, const std::string &text3, const std::string &description, int flags,
                     std::string *err) {
  (void)flags;
  if (name.empty()) return fail(err, "ZCSM: empty configuration name");
  return change_catalogue(
      [&](OsIniFile &ini) {
        // The section is rebuilt from nothing, so no key of an earlier configuration of the same
        // name survives. Removal and rebuilding are one change under the lock, and no reader sees
        // the name missing in between.
        ini.remove("configuration " + name);
        OsIniSection &s = ini.section("configuration " + name);
        s.set("text.1", text1);
        s.set("text.2", text2);
        s.set("text.3", text3);
        s.set("description", description);
        set_list(s, "product", products);
        return 0;
      },
      err);
}

int removeConfiguration(const std::string &name, std::string *err) {
  return change_catalogue(
      [&](OsIniFile &ini) {
        // Failing here also keeps change_catalogue from rewriting the file when there is nothing
        // to remove.
        if (!ini.find("configuration " + name)) return fail(err, "ZCSM: unknown configuration " + name);
        ini.remove("configuration " + name);
        return 0;
      },
      err);
}

int getClientConfigurations(const std::string &client, ZcsmList *names, std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        const OsIniSection *s = ini.find("client " + client);
        if (!s) return fail(err, "ZCSM: unknown client " + client);
        *names = list_of(*s, "config");
        return 0;
      },
      err);
}

int setClientConfigurations(const std::string &client, const ZcsmList &names, std::string *err) {
  return change_catalogue(
      [&](OsIniFile &ini) {
        OsIniSection *s = ini.find("client " + client);
        if (!s) return fail(err, "ZCSM: unknown client " + client);
        // The names are checked before the client is touched, and one unknown name refuses the
        // whole list. The check runs on the active file, so a configuration added earlier in the
        // same change set is accepted.
        for (const auto &n : names)
          if (!ini.find("configuration " + n)) return fail(err, "ZCSM: unknown configuration " + n);
        set_list(*s, "config", names);
        // Assigning configurations ends the wait that registerClient marks with registered 1, so
        // the client leaves the result of getRegisteredClients. An empty list has the same effect.
        s->set("registered", "0");
        return 0;
      },
      err);
}

int getConflictResolution(std::string texts[3], std::string *err) {
  return read_catalogue(
      [&](const OsIniFile &ini) {
        // A setting never made is not an error: absent texts are returned as "".
        for (int i = 0; i < 3; i++) {
          const std::string *v = ini.get("conflict", "text." + std::to_string(i + 1));
          texts[i] = v ? *v : "";
        }
        return 0;
      },
      err);
}

int setConflictResolution(const std::string &a, const std::string &b, const std::string &c, std::string *err) {
  return change_catalogue(
      [&](OsIniFile &ini) {
        OsIniSection &s = ini.section("conflict");
        s.set("text.1", a);
        s.set("text.2", b);
        s.set("text.3", c);
        return 0;
      },
      err);
}

int isZCSMHost() {
  // Stays 0 when the catalogue cannot be locked or read, so a failure reads as "not a serving
  // host". Only the exact value "1" counts; "yes" gives 0.
  int host = 0;
  read_catalogue(
      [&](const OsIniFile &ini) {
        const std::string *v = ini.get("host", "zcsm");
        host = v && *v == "1";
        return 0;
      },
      nullptr);
  return host;
}

// os does not narrow the result, because a home serves every platform.
int getAllZulmarHomes(const std::string &os, ZcsmList *homes, std::string *err) {
  (void)os;
  return read_catalogue(
      [&](const OsIniFile &ini) {
        *homes = names_of(ini, "home ");
        return 0;
      },
      err);
}

int addZulmarHome(const std::string &home, std::string *err) {
  if (home.empty() || home[0] != '/') return fail(err, "ZCSM: a product home must be an absolute path");
  return change_catalogue(
      [&](OsIniFile &ini) {
        // Naming the section is enough to create it; a home has no keys of its own. Adding a known
        // home again changes nothing.
        ini.section("home " + home);
        return 0;
      },
      err);
}

int getInstalledProducts(const std::string &home, const std::string &os, const char *client, ZcsmList *products,
                         std::string *err) {
  (void)os;
  return read_catalogue(
      [&](const OsIniFile &ini) {
        // Tells an unknown home, which is an error, from a known home without products for this
        // client, which returns 0 and an empty list.
        if (!ini.find("home " + home)) return fail(err, "ZCSM: unknown product home " + home);
        products->clear();
        for (const auto &s : ini.sections)
          if (osini_SameName(s.name.substr(0, 8), "product ") && value(s, "home") == home &&
              value(s, "client") == client_text(client))
            products->push_back(value(s, "name"));
        return 0;
      },
      err);
}

int getInstalledProductLabel(const std::string &home, const std::string &, const char *client,
                             const std::string &product, std::string *label, std::string *err) {
  return product_field(home, client, product, "label", label, err);
}

int getInstalledProductVersion(const std::string &home, const std::string &, const char *client,
                               const std::string &product, std::string *version, std::string *err) {
  return product_field(home, client, product, "version", version, err);
}

int getInstalledProductSize(const std::string &home, const std::string &, const char *client,
                            const std::string &product, std::string *size, std::string *err) {
  return product_field(home, client, product, "size", size, err);
}

int recordInstalledProduct(const std::string &home, const char *client, const std::string &product,
                           const std::string &label, const std::string &version, const std::string &size,
                           std::string *err) {
  return change_catalogue(
      [&](OsIniFile &ini) {
        // Makes the home known along with its first product; without it getInstalledProducts would
        // refuse the home although a product is recorded there.
        ini.section("home " + home);
        const OsIniSection *old = find_product(ini, home, client_text(client), product);
        std::string name;
        if (old) {
          name = old->name;
        } else {
          // Takes the lowest free number. With "product 1" and "product 3" present, n stops at 2
          // and the record becomes "product 2".
          int n = 1;
          while (ini.find("product " + std::to_string(n))) n++;
          name = "product " + std::to_string(n);
        }
        OsIniSection &s = ini.section(name);
        s.set("home", home);
        s.set("client", client_text(client));
        s.set("name", product);
        s.set("label", label);
        s.set("version", version);
        s.set("size", size);
        return 0;
      },
      err);
}

int makeTempFiles() {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (catalogue_path().empty()) return 1;
  OsFlock lock(lock_path(), 0600);
  if (!lock.held()) return 1;
  // An earlier set is given up before anything can fail, so a failure below leaves no set open and
  // later calls work on the catalogue itself.
  g_change_set = false;
  OsIniFile ini;
  // Loads catalogue_path(), not active_path(): the new set starts from the catalogue, and the save
  // overwrites the copy of an abandoned set.
  if (osini_Load(catalogue_path(), &ini) == OsIniStatus::unreadable) return 1;
  if (osini_Save(work_path(), ini, 0600) != OsIniStatus::ok) return 1;
  // Set only once the copy is written, since from here on reads and writes go to it.
  g_change_set = true;
  return 0;
}

int commitCCMChanges() {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Committing without an open set is a failure, whereas rolling back without one succeeds.
  if (!g_change_set) return 1;
  OsFlock lock(lock_path(), 0600);
  if (!lock.held()) return 1;
  // Reached only with the lock held. If the lock could not be taken the set is still open and the
  // commit can be tried again; from here on the set has ended, whatever the rename returns.
  g_change_set = false;
  return ::rename(work_path().c_str(), catalogue_path().c_str()) == 0 ? 0 : 1;
}

int rollbackCCMChanges() {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Returning 0 here lets ZCSMclose call this at any time. The file lock is not needed, since only
  // the process's private copy is removed.
  if (!g_change_set) return 0;
  g_change_set = false;
  ::unlink(work_path().c_str());
  return 0;
}
