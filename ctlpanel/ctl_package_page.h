/*
** The package-installation page: the packages registered with the
** software-management library, a response file and a record file, and the
** installation of one package on the interpreter's owner thread.
*/
#ifndef CTL_PACKAGE_PAGE_H
#define CTL_PACKAGE_PAGE_H

#include <QFileDialog>
#include <QLabel>
#include <functional>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <vector>

class CtlTclOwner;
struct CtlEvalResult;
class QDialogButtonBox;

/* Runs a file dialog the page has built and gives the chosen file ("" when cancelled). */
using CtlFileChooser = std::function<QString(QFileDialog *dialog)>;

/* One package of the list. */
struct PackageRow {
  QString name;        /* record element 1 */
  QString label;       /* record element 3 */
  QString directory;   /* record element 2 */
  QString response;    /* directory "/" first *.rsp file, or empty */
  QString item_count;  /* number of list items of record element 5 */
};

/*
** Where the page's requests go: local evaluates them in the panel's own
** interpreter; remote sends them to the agent through the script procedure
** `remote` (defined by the agent's scripts, not by the panel) and hides the
** page's Close and Help buttons.
*/
enum class CtlPageMode { remote = 0, local = 1 };

class CtlPackagePage : public QWidget {
  Q_OBJECT
 public:
  /* Builds the page from layout "page.ui"; owner may be nullptr or without interpreter. */
  CtlPackagePage(CtlTclOwner *owner, QWidget *parent = nullptr, CtlPageMode mode = CtlPageMode::local);

  /* Asks the library for the package list; the list is rebuilt when the answer comes. */
  void RefreshPackages();
  /* The install rule: enables Install when a package, response and record file fit. */
  void UpdateInstallButton();
  /* Starts the installation of the selected package. */
  void OnInstall();

  /* Shows the library step the running installation has reached. */
  void ShowStep(const QString &step);

  bool installing() const { return installing_; }
  /* Replaces how the page's file dialogs are run (nullptr: modally, by the user). */
  static void SetFileChooser(CtlFileChooser chooser) { chooser_ = std::move(chooser); }
  const std::vector<PackageRow> &rows() const { return rows_; }

  /*
  ** The command that installs package name with the response and record files,
  ** as its word list: installPackage, the one-element list of the name, the
  ** empty product list, -interactive, -respfile, response, -record, record.
  */
  static QStringList InstallCommand(const QString &name, const QString &response, const QString &record);

  /*
  ** The words that send command in mode: the command itself when local; when
  ** remote, remote, agent, with wait_forever -q forever, then the command as
  ** one word (its Tcl list text, so no name in it can become script text).
  */
  static QStringList Request(CtlPageMode mode, const QStringList &command, bool wait_forever);

 signals:
  /* The package list has been rebuilt from a library answer. */
  void packagesRefreshed();
  /* An installation has ended and its messages have been shown. */
  void installFinished(bool ok);
  /* The user closed the panel from the page. */
  void closeRequested();

 private:
  void SetInstalling(bool on);
  void FillList(int code, const QString &answer);
  void OnListSelection();
  QString ChooseFile(QFileDialog::AcceptMode mode, const QString &title, const QString &start, const QString &filter);
  static CtlFileChooser chooser_;
  /* Ends the installing view and says how the installation of name ended and where it went. */
  void FinishInstall(const QString &name, const CtlEvalResult &r, const QString &where);

  CtlTclOwner *owner_;
  CtlPageMode mode_;
  bool ready_ = false;
  bool installing_ = false;
  std::vector<PackageRow> rows_;
  QTimer timer_;
  QTreeWidget *list_ = nullptr;
  QLineEdit *response_ = nullptr, *record_ = nullptr;
  QPushButton *install_ = nullptr, *response_browse_ = nullptr, *record_browse_ = nullptr;
  QLabel *list_label_ = nullptr, *response_label_ = nullptr, *record_label_ = nullptr, *hint_ = nullptr;
  QLabel *installing_label_ = nullptr, *step_ = nullptr;
  QProgressBar *busy_ = nullptr;
  QDialogButtonBox *buttons_ = nullptr;
};

#endif
