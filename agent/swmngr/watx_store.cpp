/*
** The keyed store's files, operations and journal (see watx_store.h).
**
** Each operation reads the index and the data file whole into an image,
** changes the image exactly as the format prescribes, and writes back what
** changed through the journal.
*/
#include "watx_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kHeader = 9;       /* flag and record length */
constexpr size_t kCounter = 8;      /* the deletion counter before the records */
constexpr char kJournalMagic[] = "WATXJNL1";

/* The two files in memory. */
struct Image {
  std::string index, data;
};

/* One record found by a scan. */
struct Record {
  size_t at = 0;      /* offset of its header in the index */
  int flag = 0;
  size_t length = 0;  /* L: key length + 16 */
  size_t key_length() const { return length - 16; }
  size_t key_at() const { return at + kHeader; }
  size_t place_at() const { return at + kHeader + key_length(); }
};

std::string hex8(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%8llx", static_cast<unsigned long long>(v));
  return buf;
}

/* Reads a "%Nx" field: blanks then hexadecimal digits. False when malformed. */
bool read_hex(const std::string &s, size_t at, size_t width, uint64_t *out) {
  if (at + width > s.size()) return false;
  uint64_t v = 0;
  bool digits = false;
  for (size_t i = at; i < at + width; i++) {
    char c = s[i];
    if (c == ' ' && !digits) continue;
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + uint64_t(d);
    digits = true;
  }
  *out = v;
  return digits;
}

/*
** Reads the header at offset at. False at the terminator, at the end of the
** index or at a damaged header (the scan ends there, as at a failed read).
*/
bool read_record(const std::string &index, size_t at, Record *r) {
  uint64_t flag = 0, length = 0;
  if (!read_hex(index, at, 1, &flag) || !read_hex(index, at + 1, 8, &length)) return false;
  if (length == 0 || length < 16 || at + kHeader + length > index.size()) return false;
  r->at = at;
  r->flag = int(flag);
  r->length = size_t(length);
  return true;
}

/* Offset and length of a record's value. */
void read_place(const std::string &index, const Record &r, uint64_t *offset, uint64_t *length) {
  if (!read_hex(index, r.place_at(), 8, offset)) *offset = 0;
  if (!read_hex(index, r.place_at() + 8, 8, length)) *length = 0;
}

/* Calls fn on every record; fn returns false to stop. Returns the offset where the scan ended. */
template <typename Fn>
size_t scan(const std::string &index, Fn fn) {
  size_t at = kCounter;
  Record r;
  while (read_record(index, at, &r)) {
    if (!fn(r)) return at;
    at += kHeader + r.length;
  }
  return at;
}

/* The used record of key, or false. */
bool find(const std::string &index, const std::string &key, Record *out) {
  bool found = false;
  scan(index, [&](const Record &r) {
    if (r.flag == 1 && r.key_length() == key.size() && index.compare(r.key_at(), key.size(), key) == 0) {
      *out = r;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

bool read_whole(const std::string &path, std::string *out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

bool write_at(int fd, const char *p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

/* Writes text from offset from on, truncates the file there and syncs it. */
bool write_tail(const std::string &path, const std::string &text, size_t from) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_at(fd, text.data() + from, text.size() - from, off_t(from)) && ::ftruncate(fd, off_t(text.size())) == 0 &&
            ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

uint32_t checksum(const std::string &s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string journal_path(const KeyedStore *store) { return store->data_path + ".jnl"; }

/*
** Journal: magic, then "%16llx" fields (old index length, data offset, old
** data length, tail length), the old index, the old data from the offset on,
** and a checksum of all that as "%8x".
*/
std::string make_journal(const Image &old, size_t data_from) {
  char head[80];
  std::snprintf(head, sizeof head, "%16llx%16llx%16llx%16llx", (unsigned long long)old.index.size(),
                (unsigned long long)data_from, (unsigned long long)old.data.size(),
                (unsigned long long)(old.data.size() - data_from));
  std::string body = std::string(kJournalMagic) + head + old.index + old.data.substr(data_from);
  char sum[16];
  std::snprintf(sum, sizeof sum, "%8x", checksum(body));
  return body + sum;
}

/*
** Puts back the contents a complete journal holds and removes it; an
** incomplete journal is removed only. False when a complete journal cannot
** be applied (the store then stays as it is and operations find nothing).
*/
bool recover(const KeyedStore *store) {
  std::string path = journal_path(store), j;
  if (::access(path.c_str(), F_OK) != 0) return true;
  if (!read_whole(path, &j)) return false;
  const size_t head = sizeof kJournalMagic - 1 + 64;
  uint64_t ilen = 0, from = 0, dlen = 0, tlen = 0, sum = 0;
  bool complete = j.size() >= head + 8 && j.compare(0, sizeof kJournalMagic - 1, kJournalMagic) == 0 &&
                  read_hex(j, 8, 16, &ilen) && read_hex(j, 24, 16, &from) && read_hex(j, 40, 16, &dlen) &&
                  read_hex(j, 56, 16, &tlen) && j.size() == head + ilen + tlen + 8 && from + tlen == dlen &&
                  read_hex(j, j.size() - 8, 8, &sum) && sum == checksum(j.substr(0, j.size() - 8));
  if (complete) {
    std::string index = j.substr(head, ilen);
    /* The data file keeps its bytes before the offset; the rest comes back. */
    std::string data;
    read_whole(store->data_path, &data);
    data.resize(size_t(from), ' ');
    data += j.substr(head + ilen, tlen);
    if (!write_tail(store->index_path, index, 0) || !write_tail(store->data_path, data, size_t(from))) return false;
  }
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool load(const KeyedStore *store, Image *img) {
  if (!recover(store)) return false;
  return read_whole(store->index_path, &img->index) && read_whole(store->data_path, &img->data) &&
         img->index.size() >= kCounter;
}

/* Writes the changed image through the journal. */
bool commit(const KeyedStore *store, const Image &old, const Image &now) {
  size_t from = 0;
  size_t common = std::min(old.data.size(), now.data.size());
  while (from < common && old.data[from] == now.data[from]) from++;
  if (old.index == now.index && old.data == now.data) return true;
  std::string jpath = journal_path(store);
  int fd = ::open(jpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, store->file_mode);
  if (fd < 0) return false;
  std::string j = make_journal(old, from);
  bool ok = write_at(fd, j.data(), j.size(), 0) && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(jpath.c_str());
    return false;
  }
  if (!write_tail(store->data_path, now.data, from) || !write_tail(store->index_path, now.index, 0)) {
    recover(store);
    return false;
  }
  return ::unlink(jpath.c_str()) == 0;
}

/* A used record of key with offset and length. */
std::string record_text(const std::string &key, uint64_t offset, uint64_t length) {
  return "1" + hex8(key.size() + 16) + key + hex8(offset) + hex8(length);
}

const std::string kTerminator = "0" + hex8(0);

/* Adds key to the image (no-op when present). Returns whether it was new. */
bool add(Image *img, const std::string &key) {
  Record found;
  if (find(img->index, key, &found)) return false;
  size_t slot = std::string::npos;
  size_t end = scan(img->index, [&](const Record &r) {
    if (r.flag == 0 && r.length == key.size() + 16) {
      slot = r.at;
      return false;
    }
    return true;
  });
  if (slot != std::string::npos) {
    img->index.replace(slot, kHeader + key.size() + 16, record_text(key, 0, 0));
  } else {
    img->index.resize(end);
    img->index += record_text(key, 0, 0) + kTerminator;
  }
  return true;
}

/* Sets the value of an existing key in the image. */
bool set(Image *img, const std::string &key, const std::string &value) {
  Record r;
  if (!find(img->index, key, &r)) return false;
  uint64_t offset = 0, length = 0;
  read_place(img->index, r, &offset, &length);
  if (length == 0 || length < value.size() || offset + value.size() > img->data.size()) offset = img->data.size();
  if (offset + value.size() > img->data.size()) img->data.resize(offset + value.size());
  img->data.replace(size_t(offset), value.size(), value);
  img->index.replace(r.place_at(), 16, hex8(offset) + hex8(value.size()));
  return true;
}

/* The raw bytes of a record's value (empty when out of the file). */
std::string raw_value(const Image &img, const Record &r) {
  uint64_t offset = 0, length = 0;
  read_place(img.index, r, &offset, &length);
  if (offset + length > img.data.size()) return "";
  return img.data.substr(size_t(offset), size_t(length));
}

/* Rewrites the image with only its used records; the counter reads 0. */
void compact(Image *img) {
  Image fresh;
  fresh.index = hex8(0) + kTerminator;
  scan(img->index, [&](const Record &r) {
    if (r.flag == 1) {
      std::string key = img->index.substr(r.key_at(), r.key_length());
      add(&fresh, key);
      set(&fresh, key, raw_value(*img, r));
    }
    return true;
  });
  *img = std::move(fresh);
}

/* Deletes key from the image. */
bool remove(Image *img, const std::string &key) {
  Record r;
  if (!find(img->index, key, &r)) return false;
  uint64_t offset = 0, length = 0;
  read_place(img->index, r, &offset, &length);
  std::string free_rec = "0" + hex8(r.length) + std::string(r.key_length(), ' ') + hex8(0) + hex8(0);
  img->index.replace(r.at, free_rec.size(), free_rec);
  if (offset + length <= img->data.size()) img->data.replace(size_t(offset), size_t(length), size_t(length), ' ');
  uint64_t counter = 0;
  read_hex(img->index, 0, 8, &counter);
  counter++;
  img->index.replace(0, 8, hex8(counter));
  if (counter > WATX_COMPACT_AFTER) compact(img);
  return true;
}

/* Creates a file that must not exist, with exactly the permission bits mode. */
bool create_file(const std::string &path, const std::string &text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno == EEXIST;
  bool ok = ::fchmod(fd, mode) == 0 && write_at(fd, text.data(), text.size(), 0);
  return ::close(fd) == 0 && ok;
}

}  // namespace

WatxStatus watxStoreOpen(KeyedStore *store, mode_t file_mode, const std::string &data_path) {
  store->data_path = data_path;
  store->index_path = data_path + ".idx";
  store->file_mode = file_mode;
  store->key_buffer.clear();
  store->value_buffer.clear();
  if (::access(data_path.c_str(), F_OK) == 0 || ::access(store->index_path.c_str(), F_OK) == 0)
    return WatxStatus::ok;
  if (!create_file(data_path, "", file_mode) || !create_file(store->index_path, hex8(0) + kTerminator, file_mode))
    return WatxStatus::io;
  return WatxStatus::ok;
}

bool watxStoreFind(KeyedStore *store, const std::string &key) {
  Image img;
  Record r;
  return load(store, &img) && find(img.index, key, &r);
}

WatxStatus watxStoreAdd(KeyedStore *store, const std::string &key, int *is_new) {
  *is_new = 0;
  if (key.empty() || key.size() > WATX_KEY_MAX) return WatxStatus::too_long;
  Image img;
  if (!load(store, &img)) return WatxStatus::io;
  Image old = img;
  *is_new = add(&img, key) ? 1 : 0;
  return commit(store, old, img) ? WatxStatus::ok : WatxStatus::io;
}

WatxStatus watxStoreSet(KeyedStore *store, const std::string &key, const std::string &value) {
  if (value.size() > WATX_VALUE_MAX) return WatxStatus::too_long;
  Image img;
  if (!load(store, &img)) return WatxStatus::io;
  Image old = img;
  if (!set(&img, key, value)) return WatxStatus::absent;
  return commit(store, old, img) ? WatxStatus::ok : WatxStatus::io;
}

const char *watxStoreGet(KeyedStore *store, const std::string &key) {
  Image img;
  Record r;
  if (!load(store, &img) || !find(img.index, key, &r)) return nullptr;
  uint64_t offset = 0, length = 0;
  read_place(img.index, r, &offset, &length);
  if (length > WATX_VALUE_MAX || offset + length > img.data.size()) return nullptr;
  store->value_buffer = img.data.substr(size_t(offset), size_t(length));
  return store->value_buffer.c_str();
}

WatxStatus watxStoreDelete(KeyedStore *store, const std::string &key) {
  Image img;
  if (!load(store, &img)) return WatxStatus::io;
  Image old = img;
  if (!remove(&img, key)) return WatxStatus::absent;
  return commit(store, old, img) ? WatxStatus::ok : WatxStatus::io;
}

WatxStatus watxStoreReplace(KeyedStore *store, const std::string &key, const std::string &value) {
  if (key.empty() || key.size() > WATX_KEY_MAX || value.size() > WATX_VALUE_MAX) return WatxStatus::too_long;
  Image img;
  if (!load(store, &img)) return WatxStatus::io;
  Image old = img;
  remove(&img, key);
  add(&img, key);
  set(&img, key, value);
  return commit(store, old, img) ? WatxStatus::ok : WatxStatus::io;
}

const char *watxStoreFirst(KeyedStore *store, int *position) {
  *position = 0;
  return watxStoreNext(store, position);
}

const char *watxStoreNext(KeyedStore *store, int *position) {
  Image img;
  if (!load(store, &img)) return nullptr;
  int number = 0;
  bool found = false;
  scan(img.index, [&](const Record &r) {
    if (number++ < *position || r.flag != 1) return true;
    store->key_buffer = img.index.substr(r.key_at(), r.key_length());
    *position = number;
    found = true;
    return false;
  });
  return found ? store->key_buffer.c_str() : nullptr;
}

WatxStatus watxStoreList(KeyedStore *store, std::vector<std::pair<std::string, std::string>> *entries) {
  entries->clear();
  Image img;
  if (!load(store, &img)) return WatxStatus::io;
  scan(img.index, [&](const Record &r) {
    if (r.flag == 1) {
      uint64_t offset = 0, length = 0;
      read_place(img.index, r, &offset, &length);
      std::string value =
          (length <= WATX_VALUE_MAX && offset + length <= img.data.size()) ? img.data.substr(size_t(offset), size_t(length)) : "";
      entries->emplace_back(img.index.substr(r.key_at(), r.key_length()), value);
    }
    return true;
  });
  return WatxStatus::ok;
}

WatxStatus watxStoreRemoveFiles(KeyedStore *store) {
  if (store->data_path.empty()) return WatxStatus::ok;
  /* The journal first: once it is gone nothing can restore the files below. */
  const std::string paths[] = {journal_path(store), store->index_path, store->data_path};
  WatxStatus status = WatxStatus::ok;
  for (const std::string &p : paths)
    if (!p.empty() && ::unlink(p.c_str()) != 0 && errno != ENOENT) status = WatxStatus::io;
  return status;
}
