/*
** System information and configuration lookup: agentDir, nop,
** getOperatingSystemVersion, getRegistryValue, sltbev, sltbevWindows,
** getLanguageNT, getAllInstalledProducts, getPRDContents, getMediaType and
** generateUniqueFileName.
*/
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kesta35_settings.h"
#include "registry_ini.h"
#include "swmngr_config.h"
#include "swmngr_internal.h"
#include "zcsm.h"
#include "zidk.h"

namespace {

// Answers Tcl commands about the host, its settings and the installed or available products.
// Handlers that take arguments check their count first, then gather the answer in local storage
// and set it as the result; failures leave through swm_Fail or swm_FailOs, or pass on the
// library's own error text. The commands are split over four tables so that an interpreter can be
// given some of them: callback_interp registers kSystem and kAgentDir but not the other two.
int agent_dir(SwmngrContext *ctx, Tcl_Interp *interp, int, const char **) {
  swm_SetResult(interp, ctx->agent_dir);
  return TCL_OK;
}

int nop(SwmngrContext *, Tcl_Interp *interp, int, const char **) {
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int os_version(SwmngrContext *, Tcl_Interp *interp, int, const char **) {
  struct utsname u;
  int major = 0, minor = 0;
  // A release such as "5.15.0-91" gives "5.15", as parsing stops after the second number. If uname
  // fails, the zeros stay and the result is "0.0".
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
  swm_SetResult(interp, std::to_string(major) + "." + std::to_string(minor));
  return TCL_OK;
}

int registry_value(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 4) return swm_Fail(ctx, interp, 3, SwmReturn::code);
  std::string data;
  switch (osreg_GetValue(argv[1], argv[2], argv[3], &data)) {
    case OsRegStatus::badroot: return swm_Fail(ctx, interp, 41, SwmReturn::code);
    case OsRegStatus::nokey: return swm_Fail(ctx, interp, 42, SwmReturn::code);
    case OsRegStatus::novalue: return swm_Fail(ctx, interp, 43, SwmReturn::code);
    case OsRegStatus::ok: break;
  }
  // Longer data is cut to 1023 bytes without an error.
  if (data.size() > 1023) data.resize(1023);
  swm_SetResult(interp, data);
  return TCL_OK;
}

int sltbev(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 2) return swm_Fail(ctx, interp, 3, SwmReturn::code);
  char buf[1026];
  int rc = ksgetsetting(argv[1], buf, sizeof buf);
  if (rc == KSS_UNSET) return swm_Fail(ctx, interp, 44, SwmReturn::code);
  // An unset name has its own message above; any other failure is reported with the system text
  // for ENAMETOOLONG.
  if (rc != KSS_OK) return swm_FailOs(interp, ENAMETOOLONG, SwmReturn::code);
  swm_SetResult(interp, buf);
  return TCL_OK;
}

int sltbev_windows(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 2) return swm_Fail(ctx, interp, 3, SwmReturn::code);
  char buf[1026];
  SwmConfigStatus status;
  // The lookup is offered one byte less than the buffer holds, because the result is used as a
  // length and the terminator is added at that index below.
  int rc = swm_ConfigLookup(&status, argv[1], std::strlen(argv[1]), buf, sizeof buf - 1, 0);
  if (rc == -1) return swm_Fail(ctx, interp, 44, SwmReturn::code);
  if (rc < 0) return swm_FailOs(interp, EINVAL, SwmReturn::code);
  buf[rc] = '\0';
  swm_SetResult(interp, buf);
  return TCL_OK;
}

int language(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **) {
  if (argc != 1) return swm_Fail(ctx, interp, 3, SwmReturn::code);
  LxLanguage lang;
  // Reads the environment afresh, so the answer can differ from the language stored in the context
  // at start.
  lxlfromenv(&lang);
  if (!lang.name[0]) return swm_Fail(ctx, interp, 44, SwmReturn::code);
  std::string name = lang.name;
  if (name.size() > 31) name.resize(31);
  swm_SetResult(interp, name);
  return TCL_OK;
}

int installed_products(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 3) return swm_Fail(ctx, interp, 3, SwmReturn::code);
  if (std::strcmp(argv[1], "-os") != 0) return swm_Fail(ctx, interp, 45, SwmReturn::code);
  std::string os = argv[2];
  // The cast matters because tolower is undefined for negative char values. "Windows NT" becomes
  // "windows nt" here and "nt" on the next line.
  for (char &c : os) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (os == "windows nt") os = "nt";
  if (os != "windows" && os != "nt") {
    // The message ends with the caller's own spelling, not the lowercased copy.
    swm_SetResult(interp, swm_MessageText(ctx, swm_code(19)) + argv[2]);
    return int(swm_code(19));
  }
  std::string err;
  ZcsmList homes, products;
  if (getAllZulmarHomes(os, &homes, &err) != 0) {
    swm_SetResult(interp, err);
    return TCL_ERROR;
  }
  // Without a home there is nothing to index; from here on only the first home is asked for its
  // products.
  if (homes.empty()) return swm_Fail(ctx, interp, 78, SwmReturn::code);
  if (getInstalledProducts(homes[0], os, nullptr, &products, &err) != 0) {
    swm_SetResult(interp, err);
    return TCL_ERROR;
  }
  std::vector<std::string> out;
  for (const auto &p : products) {
    std::string label, version, size;
    // The chain stops at the first call that fails, so err holds that call's text. One failing
    // product fails the whole command, and no partial list is returned.
    if (getInstalledProductLabel(homes[0], os, nullptr, p, &label, &err) ||
        getInstalledProductVersion(homes[0], os, nullptr, p, &version, &err) ||
        getInstalledProductSize(homes[0], os, nullptr, p, &size, &err)) {
      swm_SetResult(interp, err);
      return TCL_ERROR;
    }
    // Each product becomes one list text of name, label, version and size, and the outer list then
    // holds one element per product.
    out.push_back(swm_ListText({p, label, version, size}));
  }
  swm_SetResult(interp, swm_ListText(out));
  return TCL_OK;
}

int prd_contents(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  /* The tag is read too, so both the medium and the tag must be there. */
  if (argc < 3) return swm_Fail(ctx, interp, 83, SwmReturn::error);
  std::string err;
  ZcsmList products;
  if (getAvailableProducts(argv[1], &products, &err) != 0) {
    swm_SetResult(interp, err);
    return TCL_ERROR;
  }
  std::vector<std::string> out;
  for (const auto &p : products) {
    std::string label, version, size;
    if (getProductLabel(argv[1], p, &label, &err) || getProductVersion(argv[1], p, &version, &err) ||
        getProductSize(argv[1], p, &size, &err)) {
      swm_SetResult(interp, err);
      return TCL_ERROR;
    }
    // The caller's tag is added unchanged as the fifth element of each product, so entries from
    // several media can be told apart once merged.
    out.push_back(swm_ListText({p, label, version, size, argv[2]}));
  }
  swm_SetResult(interp, swm_ListText(out));
  return TCL_OK;
}

/* The drive type of a path, numbered as the commands report them. */
int drive_type(const char *path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return 1; /* no root directory */
  // The constants are compared as unsigned, so that 0xff534d42 also matches where f_type is a
  // signed 32-bit field.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994UL: /* tmpfs */
    case 0x858458f6UL: /* ramfs */
      return 6;
    case 0x9660UL:     /* iso9660 */
    case 0x15013346UL: /* udf */
      return 5;
    case 0x6969UL:     /* nfs */
    case 0xff534d42UL: /* cifs */
    case 0xfe534d42UL: /* smb2 */
    case 0x517bUL:     /* smb */
    case 0x65735546UL: /* fuse */
      return 4;
    // Any file system not listed above counts as a local disk.
    default:
      return 3;
  }
}

int media_type(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 2) return swm_Fail(ctx, interp, 83, SwmReturn::code);
  // Indexed by drive_type's number: an iso9660 mount gives 5 and so "CDROM". The null at 1 makes a
  // path that statfs cannot read end in message 84, and the range check keeps the index inside the
  // array if drive_type gains new numbers.
  static const char *const kNames[] = {"Unknown", nullptr, "Floppy", "Local", "Network", "CDROM", "RAMDisk"};
  int type = drive_type(argv[1]);
  if (type < 0 || type > 6 || !kNames[type]) return swm_Fail(ctx, interp, 84, SwmReturn::code);
  swm_SetResult(interp, kNames[type]);
  return TCL_OK;
}

int unique_name(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 2) return swm_Fail(ctx, interp, 74, SwmReturn::code);
  // mkstemps needs six X characters right before the suffix and overwrites them in place; the 4
  // passed below is the length of ".tmp".
  std::string path = std::string(argv[1]) + "/XXXXXX.tmp";
  int fd = mkstemps(path.data(), 4);
  if (fd < 0) return swm_Fail(ctx, interp, 74, SwmReturn::code);
  ::close(fd);
  ::unlink(path.c_str());
  // Drops the suffix, then the directory: "/tmp/aB3xYz.tmp" gives "aB3xYz", so callers add their
  // own directory and extension.
  path.resize(path.size() - 4);
  swm_SetResult(interp, path.substr(path.rfind('/') + 1));
  return TCL_OK;
}

const SwmCommand kSystem[] = {
    {"getRegistryValue", registry_value},
    {"sltbev", sltbev},
    {"sltbevWindows", sltbev_windows},
    {"getLanguageNT", language},
    {"getAllInstalledProducts", installed_products},
    {"nop", nop},
    {"getOperatingSystemVersion", os_version},
    {nullptr, nullptr},
};
const SwmCommand kUnique[] = {{"generateUniqueFileName", unique_name}, {nullptr, nullptr}};
const SwmCommand kMedia[] = {{"getPRDContents", prd_contents}, {"getMediaType", media_type}, {nullptr, nullptr}};
// A table of its own lets agentDir be registered without the other system commands.
const SwmCommand kAgentDir[] = {{"agentDir", agent_dir}, {nullptr, nullptr}};

}  // namespace

void swm_RegisterSystem(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kSystem); }
void swm_RegisterUniqueName(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kUnique); }
void swm_RegisterMedia(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kMedia); }
void swm_RegisterAgentDir(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kAgentDir); }
