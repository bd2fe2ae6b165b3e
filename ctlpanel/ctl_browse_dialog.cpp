/*
** The directory browser.
*/
#include "ctl_browse_dialog.h"

CtlBrowseDialog::CtlBrowseDialog(const QString &title, const QString &directory, QWidget *parent)
    : QFileDialog(parent, title, directory) {
  setFileMode(QFileDialog::Directory);
  setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptOpen);
}

void CtlBrowseDialog::accept() {
  confirmed_ = true;
  QFileDialog::accept();
}

QString CtlBrowseDialog::GetDirectory() const {
  if (!confirmed_) return {};
  QStringList chosen = selectedFiles();
  QString dir = chosen.isEmpty() ? directory().absolutePath() : chosen.first();
  while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  return dir;
}
