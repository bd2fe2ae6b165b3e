/*
** The local and system names files "xkpnames.zul" (name = address lines),
** kept loaded and fresh for the names-file adapter, and the qualification
** of names with the default domain.
*/
#include <cstring>
#include <string>

#include "nlfn.h"
#include "nlpa.h"
#include "nncp.h"
#include "nnctx.h"

namespace {

constexpr uint32_t kReloadGap = 200; /* hundredths between reloads of a changed file */

void set_path(NamesFileState* f, const std::string& path) {
  f->path = path.size() <= NNCP_MAXPATH ? path : std::string();
}

void dump_table(NetworkGlobalContext* ctx, const NamesFileState* f) {
  if (nnctx_trace_level(ctx) < NNTR_DUMP || !f->table) return;
  const char* fn = "nncpldf_load_addrfile";
  nnctx_trace(ctx, fn, NNTR_DUMP, "--- %s TABLE HAS THE FOLLOWING CONTENTS ---\n", f->path.c_str());
  size_t cur = 0;
  const char *name, *value;
  while (nlpaseq(f->table, &cur, &name, &value) == 0) nnctx_trace(ctx, fn, NNTR_DUMP, "%s = %s\n", name, value);
  nnctx_trace(ctx, fn, NNTR_DUMP, "--- END %s TABLE ---\n", f->path.c_str());
}

}  // namespace

/*
** The local names file: xkpnames.zul in the home directory. Without a home
** directory (or with a path over 256 characters) the file is disabled.
** Returns 0, or 1 when the file is disabled.
*/
int nncpmlf_make_local_addrfile(NameServerClient* client, NamesFileState* file) {
  NetworkGlobalContext* ctx = client->owner;
  char home[1024];
  size_t len = 0;
  if (snlfnhdir(nullptr, home, sizeof home, &len) != 0) {
    nnctx_trace(ctx, "nncpmlf_make_local_addrfile", NNTR_ERR, "no home directory, local names file not constructed\n");
    file->path.clear();
    return 1;
  }
  set_path(file, std::string(home, len) + "/xkpnames.zul");
  if (file->path.empty()) {
    nnctx_trace(ctx, "nncpmlf_make_local_addrfile", NNTR_INFO, "construction of local names file failed\n");
    return 1;
  }
  nnctx_trace(ctx, "nncpmlf_make_local_addrfile", NNTR_INFO, "local names file is %s\n", file->path.c_str());
  return 0;
}

/*
** The system names file: xkpnames.zul in the directory XKP_ADMIN names,
** else in network/admin under the home. Returns 0, or 1 when it cannot be
** built (the file is then disabled).
*/
int nncpmsf_make_sys_addrfile(NameServerClient* client, NamesFileState* file) {
  NetworkGlobalContext* ctx = client->owner;
  nlfndesc fd{"XKP_ADMIN", {"network", "admin", nullptr, nullptr}, nullptr, "xkpnames", "zul"};
  std::string path;
  file->path.clear();
  if (nlfnpath(nullptr, &fd, &path) == 0) set_path(file, path);
  if (file->path.empty()) {
    nnctx_trace(ctx, "nncpmsf_make_sys_addrfile", NNTR_INFO, "construction of system names file failed\n");
    return 1;
  }
  nnctx_trace(ctx, "nncpmsf_make_sys_addrfile", NNTR_INFO, "system names file is %s\n", file->path.c_str());
  return 0;
}

/*
** Load the names file when it was never loaded, or when more than two
** seconds (on the network clock) have passed since the last attempt and the
** file changed since. A load that fails keeps the old table; without an
** old table the partial new one is used. Returns 0, or 1 when nothing was
** (re)loaded because the file is disabled or its change time is unknown.
*/
int nncpldf_load_addrfile(NameServerClient* client, NamesFileState* file) {
  NetworkGlobalContext* ctx = client->owner;
  const char* fn = "nncpldf_load_addrfile";
  if (file->path.empty()) return 1;
  uint32_t now = nnctx_clock();
  int64_t changed = 0;
  if (snlflch(nullptr, file->path.c_str(), &changed) != 0) {
    nnctx_trace(ctx, fn, NNTR_DETAIL, "last-change date fetch for %s failed, file not loaded\n", file->path.c_str());
    return 1;
  }
  bool first = file->lastload == 0 && !file->table;
  if (!first && !(uint32_t(now - file->lastload) > kReloadGap && changed > file->changed)) return 0;
  nnctx_trace(ctx, fn, NNTR_DETAIL, first ? "initial load of names file %s\n" : "names file %s has changed, reloading\n",
              file->path.c_str());
  nlerr er;
  nlpatbl* tbl = nullptr;
  int rc = nlpainsp(&er, file->path.c_str(), 0, nullptr, &tbl);
  if (rc == 0) {
    nnctx_trace(ctx, fn, NNTR_DETAIL, "success\n");
    nlpatrm(file->table);
    file->table = tbl;
  } else {
    nnctx_trace(ctx, fn, NNTR_ERR, "failure, error stack follows\n");
    nnctx_trace(ctx, fn, NNTR_ERR, "%s\n", nlemrend(er).c_str());
    if (!file->table) {
      file->table = tbl;
      nnctx_trace(ctx, fn, NNTR_ERR, "  NOTE: FILE CONTAINS ERRORS, SOME NAMES MAY BE MISSING\n\n");
    } else {
      nlpatrm(tbl);
      nnctx_trace(ctx, fn, NNTR_ERR, "  NOTE: OLD TABLE STILL EXISTS, IGNORED NEW CONTENTS\n");
    }
  }
  file->changed = changed;
  file->lastload = now ? now : 1;
  dump_table(ctx, file);
  return 0;
}

/*
** Refresh the names file and look a name up in it (names compare without
** regard to case). Returns 0 with the value NUL-terminated in value and its
** length in vallen; 404 when the buffer is smaller than the value plus 1;
** 406 (recorded with the name) when the name is absent or the file has no
** table; 413 when the table lookup fails otherwise.
*/
int nncplkf_lookup_addrfile(NameServerClient* client, NamesFileState* file, const char* name, size_t namelen,
                            char* value, size_t size, size_t* vallen) {
  NetworkGlobalContext* ctx = client->owner;
  std::string nm(name, namelen ? namelen : strlen(name));
  nncpldf_load_addrfile(client, file);
  if (!file->table) return nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {nm});
  nlerr er;
  const char* val = nullptr;
  size_t len = 0;
  int rc = nlpagsp(&er, file->table, nm.c_str(), nm.size(), 0, &val, &len);
  if (rc == NLE_NOTFOUND) return nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {nm});
  if (rc) {
    nlerlpe(nnctx_errors(ctx), &er);
    return nnerr(ctx, NLFAC_NNC, NNC_CONTENT, {nm});
  }
  if (size < len + 1) return nnerr(ctx, NLFAC_NNC, NNC_TOOSMALL, {size, len + 1});
  memcpy(value, val, len);
  value[len] = '\0';
  *vallen = len;
  return 0;
}

/*
** Append "." and a domain to the name in buf (just the domain when the
** name is empty; nothing when the domain is empty), NUL-terminated, with
** *len updated. Returns 0, or 404 when the buffer is smaller than length +
** domain length + 2.
*/
int nncpadn_append_domain(NetworkGlobalContext* ctx, char* buf, size_t size, size_t* len, const char* domain,
                          size_t domlen) {
  if (domlen == 0) return 0;
  if (size < *len + domlen + 2) return nnerr(ctx, NLFAC_NNC, NNC_TOOSMALL, {size, *len + domlen + 2});
  if (*len) buf[(*len)++] = '.';
  memcpy(buf + *len, domain, domlen);
  *len += domlen;
  buf[*len] = '\0';
  return 0;
}

/*
** Qualify the name in buf in place (*len 0: its own length). A name ending
** in an unescaped "." loses it and is fully qualified; a name whose first
** "." stands after its first character, unescaped, is qualified already;
** any other name gets "." and the client's current default domain. Returns
** 0, 404 when the buffer is too small, or the client's start-up code.
*/
int nncpqnm_qualify_name(NetworkGlobalContext* ctx, char* name, size_t size, size_t* len) {
  NameServerClient* cl = nullptr;
  int rc = nncpcin_maybe_init(ctx, &cl, 0);
  if (rc) return rc;
  if (*len == 0) *len = strlen(name);
  size_t n = *len;
  if (n > 0 && name[n - 1] == '.' && (n == 1 || name[n - 2] != '\\')) {
    name[--(*len)] = '\0';
    return 0;
  }
  const char* dot = static_cast<const char*>(memchr(name, '.', n));
  if (dot && dot > name && dot[-1] != '\\') return 0;
  const CountedName& dom = cl->pb->curdomain;
  return nncpadn_append_domain(ctx, name, size, len, dom.text.c_str(), dom.len);
}
