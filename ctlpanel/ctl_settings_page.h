/*
** The agent page: the panel's settings, the agent's directories and address,
** and the agent service's state with Start and Stop.
*/
#ifndef CTL_SETTINGS_PAGE_H
#define CTL_SETTINGS_PAGE_H

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

struct CtlAgentValue;

class CtlTclOwner;
class CtlServiceControl;

class CtlSettingsPage : public QWidget {
  Q_OBJECT
 public:
  /* Builds the page from "settings.ui"; owner and service may be nullptr. */
  CtlSettingsPage(CtlTclOwner *owner, CtlServiceControl *service, QWidget *parent = nullptr);

  /*
  ** Shows the agent's values: each from the agent's answer, else from its
  ** home, else from the product's settings; one that none gives stays empty
  ** with the reason as its placeholder text.
  */
  void Reload();
  /* Writes the protocol and the version to the settings. */
  void Save();
  /*
  ** Starts or stops the agent and shows its state; a refused or failed start
  ** or stop says why in a message box.
  */
  void StartAgent();
  void StopAgent();
  void ShowServiceState();

 signals:
  /* The agent's values (or their fallbacks) have all arrived. */
  void agentValuesShown();

 private:
  void Show(QLineEdit *edit, const CtlAgentValue &value);

  CtlTclOwner *owner_;
  CtlServiceControl *service_;
  QLineEdit *protocol_ = nullptr, *version_ = nullptr, *agent_dir_ = nullptr, *package_dir_ = nullptr,
            *console_ = nullptr;
  QLabel *state_ = nullptr;
  QPushButton *save_ = nullptr, *start_ = nullptr, *stop_ = nullptr;
  int pending_ = 0;
  QTimer watch_; /* the state's refresh, every second */
};

#endif
