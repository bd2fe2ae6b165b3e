/*
** zul_files.cpp - service map and instance state side file.
**
** Map file $ZULMAR_HOME/database/services.map:
**     # comment
**     SERVICE = path
**     SERVICE = (BACKEND=postgresql)(HOST=...)(PORT=...)(DBNAME=...)
** State file "<database file>.state":
**     state = open          (down, started, mounted, open)
**     restricted = 0
**     started = 1700000000
*/
#include "zul_files.h"

#include "zul_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <strings.h>

namespace {

/* The largest state file read: a few lines of "key = value". */
const size_t kStateFileMax = 4096;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

/* Split "key = value" (the first '='); false for a line without one. */
bool SplitKeyValue(const std::string& line, std::string* key, std::string* value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return !key->empty();
}

bool IsCommentOrBlank(const std::string& line) {
  std::string t = Trim(line);
  return t.empty() || t[0] == '#';
}

}  // namespace

std::string zul_MapFileName() {
  const char* home = std::getenv("ZULMAR_HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/database/services.map";
}

namespace {

/* The map text given by zul_SetServiceMapText, read in place of the file. */
std::mutex g_map_lock;
bool g_map_given = false;
std::string g_map_text;

}  // namespace

void zul_SetServiceMapText(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_map_lock);
  g_map_text = text;
  g_map_given = true;
}

/*
** The text of the service map named map: the one given to the process, else
** the file's. False, with why the file cannot be read in *why ("PATH:
** reason"), when neither can be had.
*/
static bool ReadServiceMap(const std::string& map, std::string* text, std::string* why) {
  {
    std::lock_guard<std::mutex> hold(g_map_lock);
    if (g_map_given) {
      *text = g_map_text;
      return true;
    }
  }
  std::ifstream in(map);
  if (!in) {
    *why = map + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool zul_LookupService(const std::string& service, std::string* value, std::string* why) {
  std::string map = zul_MapFileName(), text, unread;
  if (service.empty() || map.empty()) return false;
  if (!ReadServiceMap(map, &text, &unread)) {
    if (why) *why = unread;
    return false;
  }
  std::istringstream in(text);
  std::string line, key, val;
  while (std::getline(in, line)) {
    if (IsCommentOrBlank(line) || !SplitKeyValue(line, &key, &val)) continue;
    if (strcasecmp(key.c_str(), service.c_str()) != 0 || val.empty()) continue;
    *value = val;
    return true;
  }
  return false;
}

bool zul_ParseDescriptor(const std::string& text, std::vector<ZulDescriptorItem>* items,
                         std::string* why) {
  items->clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      i++;
      continue;
    }
    if (text[i] != '(') {
      *why = "text outside parentheses";
      return false;
    }
    size_t close = text.find(')', i + 1);
    if (close == std::string::npos) {
      *why = "unbalanced parentheses";
      return false;
    }
    std::string group = text.substr(i + 1, close - i - 1);
    std::string key, value;
    if (!SplitKeyValue(group, &key, &value)) {
      *why = "(" + group + ") is not KEY=value";
      return false;
    }
    if (value.find_first_of("()=") != std::string::npos) {
      *why = "the value of " + key + " holds '(', ')' or '='";
      return false;
    }
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const ZulDescriptorItem& it : *items) {
      if (it.key == key) {
        *why = key + " given twice";
        return false;
      }
    }
    items->push_back({key, value});
    i = close + 1;
  }
  if (items->empty()) {
    *why = "empty descriptor";
    return false;
  }
  return true;
}

int zul_ResolveServiceFile(const std::string& service, std::string* path, ZulError* err) {
  std::string map = zul_MapFileName();
  std::string value, unread;
  if (zul_LookupService(service, &value, &unread)) {
    if (value[0] == '(') {
      err->code = ZUL_ERR_BAD_SERVICE;
      err->text = "service " + service + " names a server, not a database file";
      return err->code;
    }
    if (value[0] == '/') {
      *path = value;
    } else {
      std::string dir = map.substr(0, map.rfind('/'));
      *path = dir + "/" + value;
    }
    return 0;
  }
  if (service.find('/') != std::string::npos) {
    *path = service;
    return 0;
  }
  err->code = ZUL_ERR_BAD_SERVICE;
  /* The cause comes first, so that the part a program's status area keeps
  ** says what to set or add. */
  err->text = service.empty() ? "no service given and ZULMAR_SID not set"
              : map.empty()   ? "ZULMAR_HOME is not set, so no service map names " + service
              : !unread.empty()
                  ? "service " + service + " cannot be looked up: the service map " + unread
                  : "service " + service + " is not in " + map;
  return err->code;
}

std::string zul_StateFileName(const std::string& dbpath) { return dbpath + ".state"; }

const char* zul_StateName(ZulInstanceState state) {
  switch (state) {
    case ZUL_STATE_DOWN: return "down";
    case ZUL_STATE_STARTED: return "started";
    case ZUL_STATE_MOUNTED: return "mounted";
    case ZUL_STATE_OPEN: return "open";
  }
  return "down";
}

bool zul_ParseStateName(const std::string& text, ZulInstanceState* state) {
  static const ZulInstanceState all[] = {ZUL_STATE_DOWN, ZUL_STATE_STARTED, ZUL_STATE_MOUNTED,
                                         ZUL_STATE_OPEN};
  for (ZulInstanceState s : all) {
    if (strcasecmp(text.c_str(), zul_StateName(s)) == 0) {
      *state = s;
      return true;
    }
  }
  return false;
}

namespace {

/* The instance state in the text of a side file named name. */
int ParseState(const std::string& name, const std::string& text, ZulInstanceInfo* info,
               ZulError* err) {
  *info = ZulInstanceInfo();
  std::string key, value;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (IsCommentOrBlank(line) || !SplitKeyValue(line, &key, &value)) continue;
    if (key == "state") {
      if (!zul_ParseStateName(value, &info->state)) {
        err->code = ZUL_ERR_IO;
        err->text = name + ": unknown state " + value;
        return err->code;
      }
    } else if (key == "restricted") {
      info->restricted = value == "1";
    } else if (key == "started") {
      info->started = std::strtoll(value.c_str(), nullptr, 10);
    }
  }
  return 0;
}

/* Reads at most max bytes of an open file into *text: *over is set when it
** holds more. False with errno set when a read fails. */
bool ReadBounded(int fd, size_t max, std::string* text, bool* over) {
  text->clear();
  *over = false;
  char buf[512];
  while (text->size() <= max) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
  *over = true;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

/* A descriptor closed when it goes out of scope. */
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int Take() {
    int f = fd;
    fd = -1;
    return f;
  }
};

/* The account a side file may belong to beside root and this process's
** own: owner, or for kZulDatabaseOwner the database file's (none when it
** cannot be looked up). */
uid_t ExpectedOwner(const std::string& dbpath, uid_t owner) {
  if (owner != kZulDatabaseOwner) return owner;
  struct stat db;
  return stat(dbpath.c_str(), &db) == 0 ? db.st_uid : 0;
}

/* Why sb (the side file's name as looked up, not followed) is no state file
** to open: "" when it is a plain file of one name, of root, of this
** process's account or of owner; whose says who owner is, for the reason. */
std::string NotAStateFile(const struct stat& sb, uid_t owner, const char* whose) {
  if (S_ISLNK(sb.st_mode)) return "a symbolic link, not a state file; not followed";
  if (S_ISDIR(sb.st_mode)) return "a directory, not a state file";
  if (!S_ISREG(sb.st_mode)) return "not a plain file (a FIFO, socket or device); not opened";
  if (sb.st_uid != 0 && sb.st_uid != geteuid() && sb.st_uid != owner)
    return "owned by account " + std::to_string(sb.st_uid) +
           ", not by root, this process's account " + std::to_string(geteuid()) + " or " + whose +
           " " + std::to_string(owner) + "; not opened";
  if (sb.st_nlink != 1) return "a file with other names (hard links); not opened";
  return "";
}

}  // namespace

int zul_ReadStateFile(const std::string& dbpath, ZulInstanceInfo* info, ZulError* err,
                      uid_t owner) {
  ZulStateCache once;
  once.owner = owner;
  int rc = zul_ReadStateFileCached(dbpath, &once, info, err);
  zul_ForgetStateFile(&once);
  return rc;
}

/*
** The side file is in a directory its owner may write: the owner may put a
** link, a FIFO, a device or another account's file in its place. So the
** name is looked up without following a link and without opening what it
** names (O_PATH); only a plain file of the expected owner with no other
** name is then opened, through the descriptor of what was looked up (never
** the name again), and checked to be the same file; at most a state file's
** size is read, whatever its size said.
*/
int zul_ReadStateFileCached(const std::string& dbpath, ZulStateCache* cache, ZulInstanceInfo* info,
                            ZulError* err) {
  if (cache->name.empty()) cache->name = zul_StateFileName(dbpath);
  const std::string& name = cache->name;
  auto fail = [&](const std::string& why) {
    zul_ForgetStateFile(cache);
    err->code = ZUL_ERR_IO;
    err->text = name + ": " + why;
    return err->code;
  };
  Fd path;
  path.fd = open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat seen;
  if (path.fd < 0 && errno == ENOENT) {
    /* No side file: open, not restricted. */
    zul_ForgetStateFile(cache);
    *info = ZulInstanceInfo();
    return 0;
  }
  if (path.fd < 0 || fstat(path.fd, &seen) != 0) return fail(std::strerror(errno));
  if (cache->fd >= 0 && SameFile(seen, cache->seen)) {
    *info = cache->info;
    return 0;
  }
  std::string why =
      NotAStateFile(seen, ExpectedOwner(dbpath, cache->owner),
                    cache->owner == kZulDatabaseOwner ? "the database's owner"
                                                      : "the account the database is read as");
  if (!why.empty()) return fail(why);
  Fd file;
  const std::string again = "/proc/self/fd/" + std::to_string(path.fd);
  file.fd = open(again.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0)
    return fail(std::string("cannot be opened again through ") + again + ": " +
                std::strerror(errno));
  struct stat opened;
  if (fstat(file.fd, &opened) != 0) return fail(std::strerror(errno));
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino || !S_ISREG(opened.st_mode))
    return fail("replaced while it was opened");
  std::string text;
  bool over = false;
  if (!ReadBounded(file.fd, kStateFileMax, &text, &over)) return fail(std::strerror(errno));
  if (over) return fail("larger than a state file (" + std::to_string(kStateFileMax) + " bytes)");
  int rc = ParseState(name, text, info, err);
  zul_ForgetStateFile(cache);
  if (rc != 0) return rc;
  cache->fd = file.Take();
  cache->seen = opened;
  cache->info = *info;
  return 0;
}

void zul_ForgetStateFile(ZulStateCache* cache) {
  if (cache->fd >= 0) close(cache->fd);
  cache->fd = -1;
}

int zul_WriteStateFile(const std::string& dbpath, const ZulInstanceInfo& info, ZulError* err) {
  std::string name = zul_StateFileName(dbpath);
  std::string text = "# Instance state of this database, kept by the database client.\n";
  text += "state = " + std::string(zul_StateName(info.state)) + "\n";
  text += "restricted = " + std::string(info.restricted ? "1" : "0") + "\n";
  text += "started = " + std::to_string(info.started) + "\n";
  std::string tmpl = name + ".XXXXXX";
  /* Each step that reaches the disk is a failure point of the fault injection plan. */
  auto refused = [](int e) {
    errno = e;
    return true;
  };
  int fd = zulfiw_IoFails() && refused(ENOSPC) ? -1 : mkstemp(tmpl.data());
  if (fd < 0) {
    err->code = ZUL_ERR_IO;
    err->text = name + ": " + std::strerror(errno);
    return err->code;
  }
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = zulfiw_IoFails() && refused(ENOSPC) ? -1 : write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && fchmod(fd, 0644) != 0) ok = false;
  if (ok && ((zulfiw_IoFails() && refused(EIO)) || fdatasync(fd) != 0)) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && ((zulfiw_IoFails() && refused(ENOSPC)) || rename(tmpl.c_str(), name.c_str()) != 0))
    ok = false;
  if (!ok) {
    int e = errno;
    unlink(tmpl.c_str());
    err->code = ZUL_ERR_IO;
    err->text = name + ": " + std::strerror(e);
    return err->code;
  }
  return 0;
}
