/*
** One control panel per user and home: the first panel listens on a local
** socket, a second start asks it to come to the front and ends.
**
** The socket lives in a directory only its user can write, so no other
** account can take its name first and silence the panel: the user's
** runtime directory ($XDG_RUNTIME_DIR, when it is a directory of the user's
** that no one else may write), else a directory zulmar-ctlpanel-<uid> of
** the temporary directory that the panel makes 0700 and checks (the user's
** own, a real directory, 0700). When neither can be had the panel runs
** without the single-instance check rather than trust a place others write.
*/
#ifndef CTL_SINGLE_INSTANCE_H
#define CTL_SINGLE_INSTANCE_H

#include <QByteArray>
#include <QString>

class QLocalServer;

/*
** The socket path of the panel of home (the value of ZULMAR_HOME): its
** name carries the home's hash, in the directory described above. Returns
** the path, or an empty text when no safe directory can be had.
*/
QString ctl_InstanceSocketPath(const QByteArray &home);

/*
** Asks the panel listening at path, if one does, to come to the front.
** Returns true when a panel answered (this start should end).
*/
bool ctl_ForwardToRunningPanel(const QString &path);

/*
** Listens at path with server (a socket left there by a panel that died
** is removed first; the socket is the user's only). Returns true when it
** listens.
*/
bool ctl_ListenAsPanel(QLocalServer *server, const QString &path);

#endif /* CTL_SINGLE_INSTANCE_H */
