/*
** The panel's main window: the interpreter's owner and the pages.
*/
#ifndef CTL_AGENT_DIALOG_H
#define CTL_AGENT_DIALOG_H

#include <QTabWidget>
#include <QWidget>
#include <memory>

#include "ctl_service_control.h"
#include "ctl_tcl_owner.h"

class CtlPackagePage;

/*
** What keeps the panel from working on its home: "" when ZULMAR_HOME names a
** home with an agent directory, else the text that says what to set.
*/
QString ctl_HomeProblem();
class CtlSettingsPage;

class CtlAgentDialog : public QWidget {
  Q_OBJECT
 public:
  /*
  ** Builds the window from "main.ui", makes the interpreter and the pages.
  ** service controls the agent (nullptr: the one that fits the machine).
  */
  explicit CtlAgentDialog(std::unique_ptr<CtlServiceControl> service = nullptr, QWidget *parent = nullptr);
  ~CtlAgentDialog() override;

  CtlTclOwner *owner() const { return owner_.get(); }
  CtlPackagePage *packagePage() const { return page_; }
  CtlSettingsPage *settingsPage() const { return settings_; }
  QTabWidget *pages() const { return tabs_; }
  /* Brings the window to the front, restoring it when minimised. */
  void bringToFront();

 protected:
  /* A running installation keeps the window open. */
  void closeEvent(QCloseEvent *event) override;

 private:
  std::unique_ptr<CtlTclOwner> owner_;
  std::unique_ptr<CtlServiceControl> service_;
  QTabWidget *tabs_ = nullptr;
  CtlPackagePage *page_ = nullptr;
  CtlSettingsPage *settings_ = nullptr;
};

#endif
