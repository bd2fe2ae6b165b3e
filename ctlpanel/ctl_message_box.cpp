/*
** The message-box presenter.
*/
#include "ctl_message_box.h"

#include <QApplication>

namespace {
// Holds the replacement for the standard box; while it is empty, ctl_MessageBox runs a modal
// QMessageBox, where closing or cancelling counts as false.
CtlMessagePresenter g_presenter;
}

void ctl_SetMessagePresenter(CtlMessagePresenter presenter) { g_presenter = std::move(presenter); }

bool ctl_MessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &text, bool ask) {
  if (g_presenter) return g_presenter(parent, icon, text, ask);
  QMessageBox box(icon, QApplication::applicationDisplayName(), text,
                  ask ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  return box.exec() == QMessageBox::Ok;
}
