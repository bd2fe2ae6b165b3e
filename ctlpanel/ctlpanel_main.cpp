/*
** ctlpanel: the agent control panel. One instance a user: a second start
** asks the first, through a local socket, to come to the front and ends.
*/
#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>

#include "ctl_agent_dialog.h"
#include "ctl_resources.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QString instance = QString("zulmar-ctlpanel-%1").arg(::getuid());
  {
    QLocalSocket probe;
    probe.connectToServer(instance);
    if (probe.waitForConnected(1000)) {
      probe.write("front\n");
      probe.waitForBytesWritten(1000);
      return 0;
    }
  }
  QLocalServer::removeServer(instance); /* a socket left by an instance that died */
  QLocalServer server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  server.listen(instance);

  if (ctl_LoadResources(QCoreApplication::applicationDirPath(), ctl_GetLanguage(), nullptr) !=
      CtlResourceStatus::ok) {
    QMessageBox::critical(nullptr, "ctlpanel", "Cannot load the resoruce-only dll.");
    return 1;
  }
  QApplication::setApplicationDisplayName(ctl_String(102));
  CtlAgentDialog dialog;
  QObject::connect(&server, &QLocalServer::newConnection, &dialog, [&server, &dialog] {
    while (QLocalSocket *peer = server.nextPendingConnection()) {
      dialog.bringToFront();
      peer->deleteLater();
    }
  });
  dialog.show();
  return app.exec();
}
