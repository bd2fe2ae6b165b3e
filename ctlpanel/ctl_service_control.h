/*
** Control of the agent's service. Where systemd runs, the unit
** "zulmaragent.service" is started and stopped through systemctl; elsewhere
** (containers, tests) the panel starts a foreground zulmaragent of its own and
** stops it with SIGTERM.
*/
#ifndef CTL_SERVICE_CONTROL_H
#define CTL_SERVICE_CONTROL_H

#include <sys/types.h>

#include <memory>
#include <string>

/* Results of the service operations. */
enum class CtlServiceStatus { ok = 0, failed = 1, unavailable = 2 };

class CtlServiceControl {
 public:
  virtual ~CtlServiceControl() = default;
  /* Starts the agent (a running one is left as it is). */
  virtual CtlServiceStatus Start() = 0;
  /* Stops the agent and waits for its end. */
  virtual CtlServiceStatus Stop() = 0;
  /* True while the agent runs. */
  virtual bool Running() = 0;
};

/* The agent as a foreground child of the panel: program is the zulmaragent file. */
class CtlForegroundAgent : public CtlServiceControl {
 public:
  explicit CtlForegroundAgent(std::string program);
  ~CtlForegroundAgent() override; /* stops a child it still has */
  CtlServiceStatus Start() override;
  CtlServiceStatus Stop() override;
  bool Running() override;
  pid_t pid() const { return pid_; }

 private:
  std::string program_;
  pid_t pid_ = 0;
};

/*
** The agent's systemd unit, driven through systemctl (the program file is
** /bin/systemctl unless another is named). A systemctl that cannot be run
** gives unavailable; one that fails gives failed.
*/
class CtlSystemdAgent : public CtlServiceControl {
 public:
  explicit CtlSystemdAgent(std::string systemctl = "/bin/systemctl");
  CtlServiceStatus Start() override;
  CtlServiceStatus Stop() override;
  bool Running() override;

 private:
  std::string systemctl_;
};

/*
** The control that fits the machine: the systemd unit when systemd runs
** (/run/systemd/system exists) and the unit is installed, else a foreground
** zulmaragent from the panel's own directory. ZULMAR_SERVICE_CONTROL set to
** "foreground" or "systemd" chooses one.
*/
std::unique_ptr<CtlServiceControl> ctl_MakeServiceControl();

#endif
