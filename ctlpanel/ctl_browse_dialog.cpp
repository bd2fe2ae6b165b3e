/*
** The directory browser.
*/
#include "ctl_browse_dialog.h"

#include <QHeaderView>
#include <QScreen>
#include <QTreeView>

// Sets up Qt's own file dialog for the panel, and builds on it a browser that returns a directory
// only after the user confirmed it. The native dialog must be off, because the column setup looks
// for the tree view inside Qt's own widgets. Confirmation is a flag set in accept, which
// GetDirectory checks first.
void ctl_SizeFileDialog(QFileDialog *dialog) {
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setViewMode(QFileDialog::Detail);
  QSize want(900, 560);
  if (QScreen *screen = dialog->screen()) want = want.boundedTo(screen->availableSize());
  dialog->resize(want);
  /* The name takes the room that is left; size, type and date as wide as their texts. */
  if (auto *view = dialog->findChild<QTreeView *>("treeView")) {
    QHeaderView *header = view->header();
    header->setStretchLastSection(false);
    for (int c = 1; c < header->count(); c++) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}

CtlBrowseDialog::CtlBrowseDialog(const QString &title, const QString &directory, QWidget *parent)
    : QFileDialog(parent, title, directory) {
  setFileMode(QFileDialog::Directory);
  setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptOpen);
  ctl_SizeFileDialog(this);
}

void CtlBrowseDialog::accept() {
  confirmed_ = true;
  QFileDialog::accept();
}

QString CtlBrowseDialog::GetDirectory() const {
  if (!confirmed_) return {};
  QStringList chosen = selectedFiles();
  // With nothing selected, the directory being shown is the answer. Trailing slashes are then cut,
  // so "/a/b/" becomes "/a/b" while "/" stays whole.
  QString dir = chosen.isEmpty() ? directory().absolutePath() : chosen.first();
  while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  return dir;
}
