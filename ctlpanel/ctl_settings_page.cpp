/*
** The agent page.
*/
#include "ctl_settings_page.h"

#include <tcl.h>

#include <QVBoxLayout>

#include "ctl_resources.h"
#include "ctl_service_control.h"
#include "ctl_settings.h"
#include "ctl_tcl_owner.h"

CtlSettingsPage::CtlSettingsPage(CtlTclOwner *owner, CtlServiceControl *service, QWidget *parent)
    : QWidget(parent), owner_(owner), service_(service) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget *root = ctl_LoadLayout("settings.ui", this);
  if (!root) return;
  layout->addWidget(root);
  struct Label {
    const char *name;
    int text;
  };
  for (Label l : {Label{"protocolLabel", 117}, Label{"versionLabel", 118}, Label{"agentDirLabel", 119},
                  Label{"packageDirLabel", 120}, Label{"consoleLabel", 122}, Label{"serviceLabel", 124}})
    if (auto *w = root->findChild<QLabel *>(l.name)) w->setText(ctl_String(l.text));
  protocol_ = root->findChild<QLineEdit *>("protocolEdit");
  version_ = root->findChild<QLineEdit *>("versionEdit");
  agent_dir_ = root->findChild<QLineEdit *>("agentDirEdit");
  package_dir_ = root->findChild<QLineEdit *>("packageDirEdit");
  console_ = root->findChild<QLineEdit *>("consoleEdit");
  state_ = root->findChild<QLabel *>("serviceState");
  save_ = root->findChild<QPushButton *>("saveButton");
  start_ = root->findChild<QPushButton *>("startButton");
  stop_ = root->findChild<QPushButton *>("stopButton");
  if (!protocol_ || !version_ || !agent_dir_ || !package_dir_ || !console_ || !state_ || !save_ || !start_ ||
      !stop_) {
    protocol_ = nullptr;
    return;
  }
  save_->setText(ctl_String(123));
  start_->setText(ctl_String(126));
  stop_->setText(ctl_String(127));
  connect(save_, &QPushButton::clicked, this, &CtlSettingsPage::Save);
  connect(start_, &QPushButton::clicked, this, &CtlSettingsPage::StartAgent);
  connect(stop_, &QPushButton::clicked, this, &CtlSettingsPage::StopAgent);
  Reload();
}

void CtlSettingsPage::Reload() {
  if (!protocol_) return;
  std::string value;
  swaauNetworkProtocol(&value);
  protocol_->setText(QString::fromStdString(value));
  swaauAgentVersion(&value);
  version_->setText(QString::fromStdString(value));
  ShowServiceState();
  /* Each value from the agent, else from the settings. */
  struct Ask {
    QLineEdit *edit;
    QStringList request;
    int (*fallback)(std::string *);
  };
  const Ask asks[] = {{agent_dir_, waauAgentDirRequest(), swaauAgentDir},
                      {package_dir_, waauPackageDirRequest(), swaauPackageDir},
                      {console_, waauConsoleAddressRequest(), swaauConsoleAddress}};
  for (const Ask &a : asks) {
    std::string fallback;
    a.fallback(&fallback);
    a.edit->setText(QString::fromStdString(fallback));
    if (!owner_ || !owner_->hasInterp()) continue;
    pending_++;
    QLineEdit *edit = a.edit;
    owner_->evaluate(a.request, this, [this, edit](CtlEvalResult r) {
      if (r.code == TCL_OK) edit->setText(r.text);
      if (--pending_ == 0) emit agentValuesShown();
    });
  }
  if (pending_ == 0) emit agentValuesShown();
}

void CtlSettingsPage::Save() {
  if (!protocol_) return;
  swaauSaveSettings(protocol_->text().toStdString(), version_->text().toStdString());
}

void CtlSettingsPage::StartAgent() {
  if (service_) service_->Start();
  ShowServiceState();
}

void CtlSettingsPage::StopAgent() {
  if (service_) service_->Stop();
  ShowServiceState();
}

void CtlSettingsPage::ShowServiceState() {
  if (!state_) return;
  bool running = service_ && service_->Running();
  state_->setText(ctl_String(running ? 128 : 129));
  start_->setEnabled(service_ && !running);
  stop_->setEnabled(service_ && running);
}
