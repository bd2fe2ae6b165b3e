/*
** The main window.
*/
#include "ctl_agent_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ctl_agent_values.h"
#include "ctl_message_box.h"
#include "ctl_package_page.h"
#include "ctl_resources.h"
#include "ctl_service_control.h"
#include "ctl_settings_page.h"
#include "install_places.h"

// Builds the panel's window around one Tcl interpreter owner and one service control, which the
// pages borrow as raw pointers. The hooks lead back from the interpreter to the window: a popup
// becomes a message box, a step goes to the package page. The owner is made before the pages and
// outlives them, so a page does not hold a dangling pointer. The home check needs no window and
// returns empty text when the home can be used.
QString ctl_HomeProblem() {
  std::string home = ctl_AgentHome();
  if (home.empty()) return ctl_String(137);
  if (ctl_AgentDirectory(home).missing.empty()) return {};
  /* A home the panel took from the installation: say where it was named. */
  if (os_HomeFromInstall())
    return ctl_String(144).arg(QString::fromStdString(home),
                               QString::fromStdString(os_InstallPlaces().settings));
  return ctl_String(138).arg(QString::fromStdString(home));
}

CtlAgentDialog::CtlAgentDialog(std::unique_ptr<CtlServiceControl> service, QWidget *parent)
    : QWidget(parent), service_(std::move(service)) {
  setWindowTitle(ctl_String(102));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget *root = ctl_LoadLayout("main.ui", this);
  if (root) {
    layout->addWidget(root);
    tabs_ = root->findChild<QTabWidget *>("pages");
    resize(root->size());
  }
  // When main.ui fails to load or has no tab widget named "pages", a bare one stands in, so the
  // pages below have a parent.
  if (!tabs_) {
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
  }
  CtlScriptHooks hooks;
  hooks.popup = [this](const QString &text) { return ctl_MessageBox(this, QMessageBox::Information, text, true); };
  hooks.step = [this](const QString &step) {
    // page_ is null until the page is made further down and again once the destructor has cleared
    // it; a step arriving then is dropped.
    if (page_) page_->ShowStep(step);
  };
  owner_ = std::make_unique<CtlTclOwner>(hooks);
  if (!service_) service_ = ctl_MakeServiceControl();
  page_ = new CtlPackagePage(owner_.get(), tabs_);
  settings_ = new CtlSettingsPage(owner_.get(), service_.get(), tabs_);
  tabs_->addTab(page_, ctl_String(115));
  tabs_->addTab(settings_, ctl_String(116));
  connect(page_, &CtlPackagePage::closeRequested, this, &QWidget::close);
  // Waits for the event loop, since a modal box opened here would hold up the constructor.
  if (!owner_->hasInterp())
    QTimer::singleShot(0, this, [this] { ctl_MessageBox(this, QMessageBox::Warning, ctl_String(121)); });
}

CtlAgentDialog::~CtlAgentDialog() {
  /* The pages go before the interpreter that answers them. */
  delete tabs_;
  tabs_ = nullptr;
  page_ = nullptr;
  settings_ = nullptr;
}

void CtlAgentDialog::bringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void CtlAgentDialog::closeEvent(QCloseEvent *event) {
  if (page_ && page_->installing()) {
    event->ignore();
    return;
  }
  event->accept();
}
