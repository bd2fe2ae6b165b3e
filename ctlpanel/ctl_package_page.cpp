/*
** The package-installation page.
*/
#include "ctl_package_page.h"

#include <tcl.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "ctl_browse_dialog.h"
#include "ctl_message_box.h"
#include "ctl_resources.h"
#include "ctl_tcl_owner.h"

namespace {

/* The elements of a Tcl list text; empty when it is not a list. */
QStringList split_list(const QString &text) {
  QByteArray bytes = text.toUtf8();
  int n = 0;
  // Tcl_SplitList puts the pointers and the strings in one block, so the single Tcl_Free below
  // releases both, after the elements were copied. The text "a {b c}" gives the two elements "a"
  // and "b c".
  const char **items = nullptr;
  if (Tcl_SplitList(nullptr, bytes.constData(), &n, &items) != TCL_OK) return {};
  QStringList out;
  for (int i = 0; i < n; i++) out << QString::fromUtf8(items[i]);
  Tcl_Free(reinterpret_cast<char *>(items));
  return out;
}

/* The first "*.rsp" file of dir in name order, as dir "/" name; empty when none. */
QString first_response_file(const QString &dir) {
  if (dir.isEmpty()) return {};
  QStringList found = QDir(dir).entryList({"*.rsp"}, QDir::Files, QDir::Name);
  return found.isEmpty() ? QString() : dir + "/" + found.first();
}

// Gives nullptr when the layout is missing, or when no child has both this name and this type; the
// constructor tests every result.
template <class T>
T *control(QWidget *root, const char *name) {
  return root ? root->findChild<T *>(name) : nullptr;
}

}  // namespace

// Finds the controls, fills in their texts, connects them and then starts the package list. ready_
// is set only once both the layout and the interpreter are there, and the other methods test it or
// list_ before they act.
CtlPackagePage::CtlPackagePage(CtlTclOwner *owner, QWidget *parent, CtlPageMode mode)
    : QWidget(parent), owner_(owner), mode_(mode) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget *root = ctl_LoadLayout("page.ui", this);
  if (root) layout->addWidget(root);
  list_ = control<QTreeWidget>(root, "packageList");
  response_ = control<QLineEdit>(root, "responseEdit");
  record_ = control<QLineEdit>(root, "recordEdit");
  install_ = control<QPushButton>(root, "installButton");
  response_browse_ = control<QPushButton>(root, "responseBrowse");
  record_browse_ = control<QPushButton>(root, "recordBrowse");
  list_label_ = control<QLabel>(root, "listLabel");
  response_label_ = control<QLabel>(root, "responseLabel");
  record_label_ = control<QLabel>(root, "recordLabel");
  hint_ = control<QLabel>(root, "hintLabel");
  installing_label_ = control<QLabel>(root, "installingLabel");
  step_ = control<QLabel>(root, "stepLabel");
  busy_ = control<QProgressBar>(root, "busyBar");
  buttons_ = control<QDialogButtonBox>(root, "buttons");
  if (!list_ || !response_ || !record_ || !install_ || !response_browse_ || !record_browse_ || !list_label_ ||
      !response_label_ || !record_label_ || !hint_ || !installing_label_ || !step_ || !busy_ || !buttons_) {
    /* A broken layout leaves a page without controls: nothing can be started from it. */
    list_ = nullptr;
    // Leaves before any signal is connected and before ready_ is set; the null list_ makes the
    // refresh and button methods return early.
    return;
  }
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  const int widths[] = {80, 80, 130, 160, 30};
  QStringList headers;
  // The five headers are the consecutive texts 103 to 107, in column order.
  for (int c = 0; c < 5; c++) headers << ctl_String(103 + c);
  list_->setHeaderLabels(headers);
  int total = 0;
  for (int c = 0; c < 5; c++) {
    // Widths are scaled by one and a half: 80 becomes 120, 130 becomes 195, and the five together
    // make 720.
    list_->setColumnWidth(c, widths[c] * 3 / 2);
    total += widths[c] * 3 / 2;
  }
  /* Every column in view without a scroll: the page (and the window) is at least that wide. */
  list_->setMinimumWidth(total + 2 * list_->frameWidth() + list_->verticalScrollBar()->sizeHint().width());
  list_label_->setText(ctl_String(110));
  response_label_->setText(ctl_String(108));
  response_label_->setBuddy(response_);
  record_label_->setText(ctl_String(109));
  record_label_->setBuddy(record_);
  hint_->setText(ctl_String(111));
  installing_label_->hide();
  busy_->hide();
  step_->hide();
  if (mode_ == CtlPageMode::remote) buttons_->hide();

  connect(response_, &QLineEdit::textChanged, this, &CtlPackagePage::UpdateInstallButton);
  connect(record_, &QLineEdit::textChanged, this, &CtlPackagePage::UpdateInstallButton);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CtlPackagePage::OnListSelection);
  connect(install_, &QPushButton::clicked, this, &CtlPackagePage::OnInstall);
  connect(response_browse_, &QPushButton::clicked, this, [this] {
    // The label's text doubles as the dialog title, so the '&' that marks its shortcut key is
    // taken out.
    QString file = ChooseFile(QFileDialog::AcceptOpen, ctl_String(108).remove('&'), response_->text(), ctl_String(113));
    if (!file.isEmpty()) response_->setText(file);
  });
  connect(record_browse_, &QPushButton::clicked, this, [this] {
    QString file = ChooseFile(QFileDialog::AcceptSave, ctl_String(109).remove('&'), record_->text(), ctl_String(131));
    if (!file.isEmpty()) record_->setText(file);
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &CtlPackagePage::closeRequested);
  if (QPushButton *help = buttons_->button(QDialogButtonBox::Help))
    help->setIcon(style()->standardIcon(QStyle::SP_TitleBarContextHelpButton));
  /* Help explains the page; the hint line already stands on it. */
  connect(buttons_, &QDialogButtonBox::helpRequested, this,
          [this] { ctl_MessageBox(this, QMessageBox::Information, ctl_String(142)); });

  // Without an interpreter the page stays visible but ready_ is not set, so later edits of the
  // fields cannot enable the button again.
  if (!owner_ || !owner_->hasInterp()) {
    install_->setEnabled(false);
    return;
  }
  ready_ = true;
  RefreshPackages();
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Refreshes once a minute, but not during an installation, when the list is hidden and the
    // interpreter has work.
    if (!installing_) RefreshPackages();
  });
  timer_.start(60000);
}

// Shared by all pages; when set, it receives the prepared dialog and its answer is used in place
// of running the dialog.
CtlFileChooser CtlPackagePage::chooser_;

QString CtlPackagePage::ChooseFile(QFileDialog::AcceptMode mode, const QString &title, const QString &start,
                                   const QString &filter) {
  QFileDialog dialog(this, title, start, filter);
  ctl_SizeFileDialog(&dialog);
  dialog.setAcceptMode(mode);
  // Only opening demands an existing file; saving keeps the default mode, so the user can name a
  // record file that is not there yet.
  if (mode == QFileDialog::AcceptOpen) dialog.setFileMode(QFileDialog::ExistingFile);
  if (chooser_) return chooser_(&dialog);
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                 : QString();
}

// The package name travels as a one-element list, so a name with a space stays one package.
QStringList CtlPackagePage::InstallCommand(const QString &name, const QString &response, const QString &record) {
  return {"installPackage", ctl_MergeList({name}), "", "-interactive", "-respfile", response, "-record", record};
}

// A local command runs as it is. A remote one is merged into a single word behind "remote agent",
// so getPackageInfo becomes the three words remote, agent, getPackageInfo. An installation adds
// "-q forever" before that word, as it may take long.
QStringList CtlPackagePage::Request(CtlPageMode mode, const QStringList &command, bool wait_forever) {
  if (mode == CtlPageMode::local) return command;
  QStringList words{"remote", "agent"};
  if (wait_forever) words << "-q" << "forever";
  words << ctl_MergeList(command);
  return words;
}

void CtlPackagePage::RefreshPackages() {
  if (!ready_ || !list_) return;
  // The answer comes through a callback, so the rows are not up to date when this method returns;
  // packagesRefreshed tells when they are.
  owner_->evaluate(Request(mode_, {"getPackageInfo"}, false), this, [this](CtlEvalResult r) { FillList(r.code, r.text); });
}

void CtlPackagePage::FillList(int code, const QString &answer) {
  QString selected;
  // The current item may be unselected, so both are checked. The name is copied because clear()
  // deletes the items.
  if (QTreeWidgetItem *item = list_->currentItem(); item && item->isSelected()) selected = item->text(0);
  rows_.clear();
  list_->clear();
  /* A failed request shows its text where the hint stands; the list stays empty. */
  hint_->setText(code == TCL_OK ? ctl_String(111) : answer);
  QStringList outer = split_list(answer);
  // The first element of the answer is itself the list of records, hence two splits before a
  // record is reached.
  QStringList records = code == TCL_OK && !outer.isEmpty() ? split_list(outer.first()) : QStringList();
  for (const QString &record : records) {
    QStringList e = split_list(record);
    if (e.size() < 5) continue; /* not a package record */
    // A record holds name, directory, label, a field not shown here, and a list that is only
    // counted. "p /s/p Demo x {a b}" gives name p, label Demo, directory /s/p and count 2.
    PackageRow row{e[0], e[2], e[1], first_response_file(e[1]), QString::number(split_list(e[4]).size())};
    rows_.push_back(row);
  }
  for (const PackageRow &row : rows_)
    new QTreeWidgetItem(list_, {row.name, row.label, row.directory, row.response, row.item_count});
  if (!selected.isEmpty()) {
    for (int i = 0; i < list_->topLevelItemCount(); i++) {
      QTreeWidgetItem *item = list_->topLevelItem(i);
      // The rows are new items, so the old selection is found again by name, not by pointer; a
      // package that has gone leaves nothing selected.
      if (item->text(0).compare(selected, Qt::CaseInsensitive) == 0) {
        list_->setCurrentItem(item);
        break;
      }
    }
  }
  UpdateInstallButton();
  emit packagesRefreshed();
}

void CtlPackagePage::UpdateInstallButton() {
  if (!list_) return;
  QFileInfo response(response_->text());
  QString record_text = record_->text();
  QFileInfo record(record_text);
  /* An existing record file must not be the response file, by name (letter case
  ** aside) or through a link. */
  bool record_ok = record.exists() ? !record.isDir() &&
                                         record_text.compare(response_->text(), Qt::CaseInsensitive) != 0 &&
                                         record.canonicalFilePath() != response.canonicalFilePath()
                                   : !record_text.isEmpty();
  // The list allows several selected rows, but an installation takes exactly one. A record file
  // that does not exist yet passes as soon as its name is not empty; an existing /a/X.RSP is
  // refused beside the response file /a/x.rsp.
  bool ok = ready_ && list_->selectedItems().size() == 1 && response.exists() && !response.isDir() && record_ok;
  install_->setEnabled(ok);
}

void CtlPackagePage::OnListSelection() {
  QList<QTreeWidgetItem *> selected = list_->selectedItems();
  // Column 3 holds the package's first response file. A package without one empties the field,
  // while clearing the selection leaves the field as it was.
  if (!selected.isEmpty()) response_->setText(selected.first()->text(3));
  UpdateInstallButton();
}

// Swaps the form for the progress display and back. A call that would not change the state does
// nothing.
void CtlPackagePage::SetInstalling(bool on) {
  if (!ready_ || on == installing_) return;
  QWidget *views[] = {list_, list_label_, response_, response_label_, response_browse_, record_,
                      record_label_, record_browse_, install_, buttons_, hint_};
  for (QWidget *w : views) w->setVisible(!on);
  // The loop above shows the buttons again when an installation ends, but a remote page must keep
  // them hidden.
  if (mode_ == CtlPageMode::remote) buttons_->hide();
  installing_label_->setVisible(on);
  busy_->setVisible(on);
  step_->setVisible(on);
  // This flag also holds back the timed refresh, lets ShowStep write and keeps the main window
  // from closing.
  installing_ = on;
}

void CtlPackagePage::OnInstall() {
  if (!ready_ || !list_ || installing_) return;
  QList<QTreeWidgetItem *> selected = list_->selectedItems();
  if (selected.size() != 1) return;
  QString name = selected.first()->text(0);
  installing_label_->setText(ctl_String(112).arg(name));
  step_->setText(ctl_String(130).arg(QString()));
  SetInstalling(true);
  // Override cursors stack, so this one needs exactly one restore; both paths below end in
  // FinishInstall, which does it.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  owner_->evaluate(Request(mode_, InstallCommand(name, response_->text(), record_->text()), true), this,
                   [this, name](CtlEvalResult r) {
                     // The second request reads a variable of the local interpreter, so it is made
                     // only after a local installation that succeeded.
                     if (r.code != TCL_OK || mode_ == CtlPageMode::remote) {
                       FinishInstall(name, r, QString());
                       return;
                     }
                     /* Where the package went, as the installation left it. */
                     owner_->evaluate({"set", "::installPackageHome(" + name + ")"}, this,
                                      [this, name, r](CtlEvalResult where) {
                                        // A failed lookup does not make the installation a
                                        // failure; the empty place only selects a completion text
                                        // without it.
                                        FinishInstall(name, r, where.code == TCL_OK ? where.text : QString());
                                      });
                   });
}

void CtlPackagePage::FinishInstall(const QString &name, const CtlEvalResult &r, const QString &where) {
  QApplication::restoreOverrideCursor();
  /* The error box first, then the completion text, as the user reads them. */
  if (r.code != TCL_OK) ctl_MessageBox(this, QMessageBox::Critical, r.text);
  // The error box above appears while the page still counts as installing; from here on the form
  // is back and the window may close, even while the completion box is open.
  SetInstalling(false);
  // Text 140 reports a failure, 141 a success whose place is not known, and 139 a success with its
  // place.
  QString done = r.code != TCL_OK   ? ctl_String(140).arg(name)
                 : where.isEmpty() ? ctl_String(141).arg(name)
                                   : ctl_String(139).arg(name, where);
  ctl_MessageBox(this, QMessageBox::Information, done);
  emit installFinished(r.code == TCL_OK);
}

void CtlPackagePage::ShowStep(const QString &step) {
  // Steps outside an installation are dropped, as is any step on a page whose layout lacks the
  // label.
  if (step_ && installing_) step_->setText(ctl_String(130).arg(step));
}
