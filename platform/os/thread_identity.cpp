/*
** The file-access identity of the calling thread (see thread_identity.h).
*/
#include "thread_identity.h"

#include <errno.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace {

/* The thread's own supplementary groups before it took an identity. */
thread_local bool t_saved = false;
thread_local std::vector<gid_t> t_saved_groups;

/* Sets the calling thread's supplementary groups only (not the whole process's). */
int thread_setgroups(const std::vector<gid_t> &groups) {
  if (syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return errno;
  return 0;
}

/* The calling thread's supplementary groups. */
int thread_groups(std::vector<gid_t> *out) {
  int n = getgroups(0, nullptr);
  if (n < 0) return errno;
  out->resize(size_t(n));
  if (n > 0 && (n = getgroups(n, out->data())) < 0) return errno;
  out->resize(size_t(n));
  return 0;
}

/*
** Sets the file-system ids and reads them back: setfsuid returns the previous
** id and never reports a refusal, so a second call with an impossible id (-1)
** tells what the id is now.
*/
int set_fs_ids(uid_t uid, gid_t gid) {
  setfsgid(gid);
  if (gid_t(setfsgid(gid_t(-1))) != gid) return EPERM;
  setfsuid(uid);
  if (uid_t(setfsuid(uid_t(-1))) != uid) return EPERM;
  return 0;
}

/* The account's supplementary groups, as initgroups would set them. */
int account_groups(const char *name, gid_t gid, std::vector<gid_t> *out) {
  int n = 32;
  for (;;) {
    out->resize(size_t(n));
    int want = n;
    if (getgrouplist(name, gid, out->data(), &want) >= 0) {
      out->resize(size_t(want));
      return 0;
    }
    if (want <= n || want > 65536) return ERANGE;
    n = want;
  }
}

}  // namespace

int os_ThreadTakeIdentity(const char *name, uid_t uid, gid_t gid) {
  if (!name || !*name) return EINVAL;
  std::vector<gid_t> groups;
  int rc = account_groups(name, gid, &groups);
  if (rc != 0) return rc;
  if (!t_saved) {
    rc = thread_groups(&t_saved_groups);
    if (rc != 0) return rc;
    t_saved = true;
  }
  rc = thread_setgroups(groups);
  if (rc == 0) rc = set_fs_ids(uid, gid);
  if (rc != 0) os_ThreadDropIdentity();
  return rc;
}

int os_ThreadDropIdentity(void) {
  int rc = 0;
  if (t_saved) {
    rc = thread_setgroups(t_saved_groups);
    if (rc == 0) {
      t_saved = false;
      t_saved_groups.clear();
      t_saved_groups.shrink_to_fit();
    }
  }
  int rc2 = set_fs_ids(geteuid(), getegid());
  return rc != 0 ? rc : rc2;
}
