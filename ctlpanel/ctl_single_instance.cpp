/*
** The control panel's single-instance socket (see ctl_single_instance.h).
*/
#include "ctl_single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

/* True when path is a real directory of this user that no one else may write (with mode: exactly mode). */
bool own_private_dir(const QByteArray &path, mode_t exact_mode) {
  struct stat st;
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if (exact_mode) return (st.st_mode & 07777) == exact_mode;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* The directory of the socket, or an empty text. */
QByteArray socket_dir() {
  QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && own_private_dir(runtime, 0)) return runtime;
  QByteArray tmp = QDir::tempPath().toLocal8Bit();
  QByteArray dir = tmp + "/zulmar-ctlpanel-" + QByteArray::number(uint(geteuid()));
  if (mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return QByteArray();
  /* Made by us now or earlier: ours, a real directory, 0700; anything else was put there by another. */
  return own_private_dir(dir, 0700) ? dir : QByteArray();
}

}  // namespace

QString ctl_InstanceSocketPath(const QByteArray &home) {
  QByteArray dir = socket_dir();
  if (dir.isEmpty()) return QString();
  QByteArray hash = QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex().left(16);
  return QString::fromLocal8Bit(dir + "/zulmar-ctlpanel-" + hash);
}

bool ctl_ForwardToRunningPanel(const QString &path) {
  if (path.isEmpty()) return false;
  QLocalSocket probe;
  probe.connectToServer(path);
  if (!probe.waitForConnected(1000)) return false;
  probe.write("front\n");
  probe.waitForBytesWritten(1000);
  return true;
}

bool ctl_ListenAsPanel(QLocalServer *server, const QString &path) {
  if (path.isEmpty()) return false;
  QLocalServer::removeServer(path); /* a socket left by a panel that died */
  server->setSocketOptions(QLocalServer::UserAccessOption);
  return server->listen(path);
}
