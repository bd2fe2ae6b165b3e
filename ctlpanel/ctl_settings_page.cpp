/*
** The agent page.
*/
#include "ctl_settings_page.h"

#include <tcl.h>

#include <QVBoxLayout>

#include "ctl_agent_values.h"
#include "ctl_message_box.h"
#include "ctl_resources.h"
#include "ctl_service_control.h"
#include "ctl_settings.h"
#include "ctl_tcl_owner.h"

// Shows the agent's settings and service state, and lets the user save two of the values and start
// or stop the agent. The constructor binds the widgets of the layout, starts a one-second timer
// for the state and calls Reload, which fills the fields at once from local sources and then lets
// answers from the interpreter replace them. pending_ counts the requests still open, and
// agentValuesShown is emitted when it falls to 0. The owner and the service may both be null; the
// page then shows local values or disabled buttons.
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
    // A null protocol_ marks a page that was not built; Reload and Save test it and do nothing.
    // The return also comes before the connects and the timer, so no slot runs on a partial set of
    // widgets.
    protocol_ = nullptr;
    return;
  }
  save_->setText(ctl_String(123));
  start_->setText(ctl_String(126));
  stop_->setText(ctl_String(127));
  connect(save_, &QPushButton::clicked, this, &CtlSettingsPage::Save);
  connect(start_, &QPushButton::clicked, this, &CtlSettingsPage::StartAgent);
  connect(stop_, &QPushButton::clicked, this, &CtlSettingsPage::StopAgent);
  /* The state follows the agent: a child that ends, an agent started or stopped elsewhere. */
  connect(&watch_, &QTimer::timeout, this, &CtlSettingsPage::ShowServiceState);
  watch_.start(1000);
  Reload();
}

void CtlSettingsPage::Reload() {
  if (!protocol_) return;
  std::string value;
  swaauNetworkProtocol(&value);
  protocol_->setText(QString::fromStdString(value));
  ShowServiceState();
  /*
  ** Each value: the agent's own answer through `remote` when it gives one, else
  ** what the home holds (the library's answer for the package directory), else
  ** the product's setting; a value that none of them gives says why.
  */
  const std::string home = ctl_AgentHome();
  struct Ask {
    QLineEdit *edit;
    QStringList request;
    CtlAgentValue from_home;
    QStringList library_request; /* asked of the panel's own library when the home gives nothing */
    int (*setting)(std::string *);
  };
  // The empty text lets the product's setting step in below, and the reason stands in the field
  // until the library answers.
  const CtlAgentValue asking{"", "not known: the software-management library did not answer"};
  const Ask asks[] = {{version_, waauAgentVersionRequest(), ctl_AgentVersion(home), {}, swaauAgentVersion},
                      {agent_dir_, waauAgentDirRequest(), ctl_AgentDirectory(home), {}, swaauAgentDir},
                      {package_dir_, waauPackageDirRequest(), asking, {"getPackageDir"}, swaauPackageDir},
                      {console_, waauConsoleAddressRequest(), ctl_ConsoleAddress(home), {}, swaauConsoleAddress}};
  for (const Ask &a : asks) {
    CtlAgentValue v = a.from_home;
    std::string setting;
    // Only a result of 0 counts, since that means a stored value; the home's own value goes before
    // it.
    if (v.text.empty() && a.setting(&setting) == 0 && !setting.empty()) v = {setting, ""};
    Show(a.edit, v);
    // Without an interpreter the local value just shown is final.
    if (!owner_ || !owner_->hasInterp()) continue;
    QLineEdit *edit = a.edit;
    QStringList library = a.library_request;
    bool from_home = !a.from_home.text.empty();
    // Counted before the request goes out, so that its answer always finds its own count to take
    // off.
    pending_++;
    // The callback copies what it needs, because the asks array and the loop's variables may be
    // gone when the answer comes.
    owner_->evaluate(a.request, this, [this, edit, library, from_home](CtlEvalResult r) {
      // A non-empty answer of the agent replaces even a value found in the home; an error or an
      // empty answer leaves the field as it is, unless the library can be asked.
      if (r.code == TCL_OK && !r.text.isEmpty()) {
        Show(edit, {r.text.toStdString(), ""});
      } else if (!library.isEmpty() && !from_home) {
        // Raised before the outer callback lowers its own count. If this was the last open
        // request, pending_ goes 1, 2, 1 and the signal waits for the library's answer.
        pending_++;
        owner_->evaluate(library, this, [this, edit](CtlEvalResult l) {
          if (l.code == TCL_OK && !l.text.isEmpty()) Show(edit, {l.text.toStdString(), ""});
          else if (edit->text().isEmpty())
            Show(edit, {"", "not known: " + (l.text.isEmpty() ? std::string("no answer") : l.text.toStdString())});
          if (--pending_ == 0) emit agentValuesShown();
        });
      }
      if (--pending_ == 0) emit agentValuesShown();
    });
  }
  // With no interpreter nothing was counted, so the signal has to come from here.
  if (pending_ == 0) emit agentValuesShown();
}

void CtlSettingsPage::Show(QLineEdit *edit, const CtlAgentValue &value) {
  edit->setText(QString::fromStdString(value.text));
  // The reason is a placeholder and not text, so Save can't store it as a value and the field
  // still counts as empty.
  edit->setPlaceholderText(QString::fromStdString(value.missing));
  edit->setToolTip(QString::fromStdString(value.text.empty() ? value.missing : value.text));
}

void CtlSettingsPage::Save() {
  if (!protocol_) return;
  // Only the protocol and the version are stored; the other fields are for display as far as
  // saving goes. A saved version is what Reload falls back on when the home gives none.
  swaauSaveSettings(protocol_->text().toStdString(), version_->text().toStdString());
}

void CtlSettingsPage::StartAgent() {
  if (!service_) return;
  std::string reason;
  CtlServiceStatus rc = service_->Start(&reason);
  if (rc != CtlServiceStatus::ok)
    ctl_MessageBox(this, QMessageBox::Warning,
                   ctl_String(135).arg(QString::fromStdString(reason.empty() ? "the start failed" : reason)));
  // Shown after a failure too: a start is refused when another agent already serves the home, and
  // the label then names that process.
  ShowServiceState();
}

void CtlSettingsPage::StopAgent() {
  if (!service_) return;
  // For an agent started elsewhere, the foreground control polls up to 400 times at 50 ms, so this
  // call can take about 20 seconds before it reports failure.
  if (service_->Stop() != CtlServiceStatus::ok) ctl_MessageBox(this, QMessageBox::Warning, ctl_String(136));
  ShowServiceState();
}

void CtlSettingsPage::ShowServiceState() {
  if (!state_) return;
  // Without a service control the default state reads as stopped, and both buttons stay disabled
  // below.
  CtlAgentState st = service_ ? service_->State() : CtlAgentState{};
  QString text = ctl_String(st.running ? 128 : 129);
  // The most telling text wins: a running agent with a known pid, then an end with its last error
  // line, then the end alone; the plain text 128 or 129 remains when none fits.
  if (st.running && st.pid > 0) text = ctl_String(st.ours ? 132 : 133).arg(st.pid);
  else if (!st.running && !st.note.empty() && !st.last_error.empty())
    text =
        ctl_String(143).arg(QString::fromStdString(st.note), QString::fromStdString(st.last_error));
  else if (!st.running && !st.note.empty()) text = ctl_String(134).arg(QString::fromStdString(st.note));
  // The timer comes here every second, so the label is touched only when its text changes.
  if (state_->text() != text) state_->setText(text);
  start_->setEnabled(service_ && !st.running);
  stop_->setEnabled(service_ && st.running);
}
