/*
** The file stream marshaller of GetFile and PutFile (see rpc_filestream.h).
*/
#include "rpc_filestream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "file_open.h"
#include "nlerr.h"
#include "rpc_codecs.h"

struct FileStreamLocal {
  int fd = -1;
  int dir_fd = -1;     /* receiving: the directory of the file */
  std::string base;    /* receiving: the file's name in it */
  std::string temp;    /* receiving: the temporary name the pieces go to */
  std::string claim;   /* receiving: the script name claimed for the caller while it is written */
  bool writing = false;
  bool discard = false; /* receiving into nowhere after a failed open or write */
  uint64_t written = 0; /* receiving: bytes written so far */
};

namespace {

struct StreamRecord {
  ncrsstream s;
};
const ncrsfd kStream[] = {{NCRST_BEGINX, 0, nullptr, 0, 0},
                          {NCRST_STREAM, 0, nullptr, 0, 0},
                          {NCRST_END, 0, nullptr, 0, 0}};

std::atomic<unsigned> temp_counter{0};

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

/* The directory and own name of a client-side path. */
int split_client_path(const char *path, int *dir_fd, std::string *base) {
  std::string p = path ? path : "";
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  *base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base->empty() || *base == "." || *base == "..") return NLE_FOPEN;
  *dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (*dir_fd < 0) return errno == ENOENT ? NLE_NOFILE : NLE_FOPEN;
  return 0;
}

/* Open a temporary file beside the target; the pieces go there first. */
int open_write(FileStreamSpec *spec, FileStreamLocal *l) {
  FileTransferRequest *req = spec->req;
  int rc = 0;
  if (spec->side == FT_SIDE_SERVER) {
    rc = qtaftrs_ResolveName(spec->root_fd, req->server_name, req->server_len, &l->dir_fd, &l->base);
    /* The server's rules of what it may write; without them nothing is. */
    const FileStreamWriteRules *rules = spec->write_rules;
    if (rc == 0)
      rc = rules && rules->may_write
               ? rules->may_write(spec->root_fd, req->server_name, req->server_len, &l->claim)
               : FTE_REFUSED;
  } else {
    rc = split_client_path(spec->client_file, &l->dir_fd, &l->base);
  }
  if (rc == 0 && spec->limited && spec->limit == 0) rc = FTE_TOOLARGE;
  if (rc) return rc;
  mode_t mode = 0644;
  if (spec->side == FT_SIDE_SERVER) {
    const FileStreamWriteRules *rules = spec->write_rules;
    mode = rules && rules->file_mode ? rules->file_mode(spec->req->server_name, spec->req->server_len) : 0600;
  }
  for (int tries = 0; tries < 16; tries++) {
    l->temp = QTAX_PARTIAL_PREFIX + std::to_string(getpid()) + "." + std::to_string(temp_counter++);
    l->fd = openat(l->dir_fd, l->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (l->fd >= 0) {
      l->writing = true;
      /* The mode is the name's whatever the process's umask is. */
      if (fchmod(l->fd, mode) != 0) return NLE_FOPEN;
      return 0;
    }
    if (errno != EEXIST) break;
  }
  l->temp.clear();
  return NLE_FOPEN;
}

int open_read(FileStreamSpec *spec, FileStreamLocal *l) {
  if (spec->side == FT_SIDE_SERVER)
    return qtaftor_OpenRead(spec->root_fd, spec->req->server_name, spec->req->server_len, &l->fd);
  return qtaftor_OpenRead(-1, spec->client_file, spec->client_file ? strlen(spec->client_file) : 0, &l->fd);
}

int op_read(void *arg, uint8_t *buf, size_t cap, size_t *got, int *eof) {
  auto *spec = static_cast<FileStreamSpec *>(arg);
  FileStreamLocal *l = spec->local;
  ssize_t n;
  do n = read(l->fd, buf, cap);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    spec->req->error = NLE_FREAD;
    return -1;
  }
  *got = size_t(n);
  *eof = n == 0;
  return 0;
}

int op_write(void *arg, const uint8_t *buf, size_t len) {
  auto *spec = static_cast<FileStreamSpec *>(arg);
  FileStreamLocal *l = spec->local;
  if (l->discard) return 0;
  if (spec->limited && (len > spec->limit || l->written > spec->limit - len)) {
    spec->req->error = FTE_TOOLARGE;
    l->discard = true;
    if (ftruncate(l->fd, 0) != 0) { /* the room is given back at once; the file is removed at the end */
    }
    return -1;
  }
  l->written += len;
  while (len > 0) {
    ssize_t n = write(l->fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      spec->req->error = NLE_FWRITE;
      l->discard = true;
      return -1;
    }
    buf += n;
    len -= size_t(n);
  }
  return 0;
}

/* End of the stream: a complete received file takes its name, anything else is removed. */
void op_close(void *arg, int complete) {
  auto *spec = static_cast<FileStreamSpec *>(arg);
  FileStreamLocal *l = spec->local;
  if (!l->writing) {
    close_fd(&l->fd);
    return;
  }
  bool keep = complete && !l->discard && l->fd >= 0;
  if (l->fd >= 0 && close(l->fd) != 0) keep = false;
  l->fd = -1;
  if (keep && renameat(l->dir_fd, l->temp.c_str(), l->dir_fd, l->base.c_str()) != 0) {
    spec->req->error = NLE_FWRITE;
    keep = false;
  }
  if (!keep && !l->temp.empty()) unlinkat(l->dir_fd, l->temp.c_str(), 0);
  l->temp.clear();
  l->writing = false;
}

/* The program name of process pid ("" when it does not run). */
std::string program_of(const std::string &pid) {
  std::string path = "/proc/" + pid + "/comm";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char name[64];
  ssize_t n = read(fd, name, sizeof name);
  close(fd);
  return n > 0 ? std::string(name, size_t(n)) : std::string();
}

/* Whether name is the temporary of a reception whose writer can no longer finish it. */
bool abandoned_partial(const char *name, const std::string &own_program) {
  size_t prefix = sizeof QTAX_PARTIAL_PREFIX - 1;
  if (std::strncmp(name, QTAX_PARTIAL_PREFIX, prefix) != 0) return false;
  const char *pid = name + prefix;
  size_t digits = std::strspn(pid, "0123456789");
  if (digits == 0 || pid[digits] != '.') return false;
  std::string writer = program_of(std::string(pid, digits));
  return writer.empty() || writer != own_program;
}

/* Removes the abandoned temporaries of directory fd and those below it (fd is closed). */
int remove_partials_in(int fd, const std::string &own_program, int depth) {
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  int removed = 0;
  while (struct dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool maybe_dir = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
    int sub = maybe_dir && depth < 64
                  ? openat(dirfd(dir), e->d_name,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                  : -1;
    if (sub >= 0) removed += remove_partials_in(sub, own_program, depth + 1);
    else if (abandoned_partial(e->d_name, own_program) && unlinkat(dirfd(dir), e->d_name, 0) == 0)
      removed++;
  }
  closedir(dir);
  return removed;
}

}  // namespace

/* See rpc_filestream.h. */
int qtaxfsrp_RemovePartials(int root_fd) {
  int fd = root_fd >= 0 ? openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  return fd < 0 ? 0 : remove_partials_in(fd, program_of("self"), 0);
}

/* See rpc_filestream.h. */
int qtaxmfst_MarshalFileStream(ncrsmctx *m, void *data) {
  auto *spec = static_cast<FileStreamSpec *>(data);
  if (m->dir == NCRSM_RELEASE) return 0;
  if (!spec || !spec->req) return NCRSE_BADARG;
  FileTransferRequest *req = spec->req;
  bool sending = m->dir == NCRSM_ENCODE;

  /* The direction marks: the record says which way it travels. */
  if (spec->saved_flags & FT_TOSERVER) {
    req->flags = uint16_t((req->flags & ~FT_TOSERVER) | FT_TOCLIENT);
  } else {
    req->flags ^= FT_TOCLIENT;
    req->flags |= FT_TOSERVER;
  }
  int rc = qtaxmftr_MarshalFileRequest(m, req);
  if (rc) return rc;
  if (!sending) {
    if (!(spec->saved_flags & (FT_TOCLIENT | FT_TOSERVER))) spec->saved_flags = req->flags;
    req->error = 0; /* what this side reports is its own outcome */
  }

  if (!spec->local) spec->local = new (std::nothrow) FileStreamLocal;
  if (!spec->local) {
    req->error = FTE_NOBUFFER;
    return FTE_NOBUFFER;
  }
  if (sending) {
    if ((rc = open_read(spec, spec->local))) {
      req->error = uint32_t(rc);
      return rc;
    }
  } else if ((rc = open_write(spec, spec->local))) {
    req->error = uint32_t(rc);
    spec->local->discard = true;
  }
  StreamRecord rec{{op_read, op_write, op_close, spec}};
  return ncrsget<NCRS_RECORD>()(m, &rec, sizeof rec, kStream);
}

/* See rpc_filestream.h. */
void qtaxfsfr_FreeFileStream(FileStreamSpec *spec) {
  if (!spec || !spec->local) return;
  FileStreamLocal *l = spec->local;
  close_fd(&l->fd);
  if (!l->temp.empty()) unlinkat(l->dir_fd, l->temp.c_str(), 0);
  close_fd(&l->dir_fd);
  if (spec->write_rules && spec->write_rules->done) spec->write_rules->done(l->claim);
  delete l;
  spec->local = nullptr;
}
