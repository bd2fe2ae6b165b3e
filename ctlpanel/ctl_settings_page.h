/*
** The agent page: the panel's settings, the agent's directories and address,
** and the agent service's state with Start and Stop.
*/
#ifndef CTL_SETTINGS_PAGE_H
#define CTL_SETTINGS_PAGE_H

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class CtlTclOwner;
class CtlServiceControl;

class CtlSettingsPage : public QWidget {
  Q_OBJECT
 public:
  /* Builds the page from "settings.ui"; owner and service may be nullptr. */
  CtlSettingsPage(CtlTclOwner *owner, CtlServiceControl *service, QWidget *parent = nullptr);

  /* Reads the settings again and asks the agent for its values. */
  void Reload();
  /* Writes the protocol and the version to the settings. */
  void Save();
  /* Starts or stops the agent and shows its state. */
  void StartAgent();
  void StopAgent();
  void ShowServiceState();

 signals:
  /* The agent's values (or their fallbacks) have all arrived. */
  void agentValuesShown();

 private:
  CtlTclOwner *owner_;
  CtlServiceControl *service_;
  QLineEdit *protocol_ = nullptr, *version_ = nullptr, *agent_dir_ = nullptr, *package_dir_ = nullptr,
            *console_ = nullptr;
  QLabel *state_ = nullptr;
  QPushButton *save_ = nullptr, *start_ = nullptr, *stop_ = nullptr;
  int pending_ = 0;
};

#endif
