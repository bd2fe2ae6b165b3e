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

/* Results of the service operations; refused: an agent already serves the home. */
enum class CtlServiceStatus { ok = 0, failed = 1, unavailable = 2, refused = 3 };

/* The agent's state as the panel shows it. */
struct CtlAgentState {
  bool running = false; /* an agent serves the home (or the unit is active) */
  pid_t pid = 0;        /* the serving process, when known */
  bool ours = false;    /* it is the panel's own child */
  std::string note;     /* stopped: how the panel's last child ended ("exit status 1"), else "" */
  std::string last_error; /* ended by itself: its last line on its standard error, or "" */
};

class CtlServiceControl {
 public:
  virtual ~CtlServiceControl() = default;
  /*
  ** Starts the agent. Refused, with *reason naming the serving process, while
  ** an agent serves the home, whoever started it.
  */
  virtual CtlServiceStatus Start(std::string *reason = nullptr) = 0;
  /* Stops the agent and waits for its end. */
  virtual CtlServiceStatus Stop() = 0;
  /* The agent's state now. */
  virtual CtlAgentState State() = 0;
  /* True while the agent runs. */
  bool Running() { return State().running; }
};

/*
** The home the controls look after: ZULMAR_HOME without a trailing '/', or ""
** when it is not set.
*/
std::string ctl_AgentHome();

/*
** The agent as a foreground child of the panel: program is the zulmaragent
** file, home the home it serves (its instance lock tells whether an agent
** started elsewhere serves it). When program is an installed zulmaragent and
** home its service's home, the child gets the service's key file and ipc
** directory, as the unit gives them.
** A child that ends is reaped at the next look at the state, which then tells
** how it ended and the last line it wrote to its standard error. What the
** child writes there is passed on to the panel's own standard error at each
** look at the state.
*/
class CtlForegroundAgent : public CtlServiceControl {
 public:
  explicit CtlForegroundAgent(std::string program, std::string home = ctl_AgentHome());
  ~CtlForegroundAgent() override; /* stops a child it still has */
  CtlServiceStatus Start(std::string *reason = nullptr) override;
  /* Stops the panel's child; an agent started elsewhere gets SIGTERM through its pid. */
  CtlServiceStatus Stop() override;
  CtlAgentState State() override;
  pid_t pid() const { return pid_; }

 private:
  /* Passes on what the child wrote to its standard error since the last look. */
  void TakeChildErrors();

  std::string program_, home_;
  pid_t pid_ = 0;
  std::string last_end_;   /* how the last child ended */
  std::string last_error_; /* the last line the last child wrote to its standard error */
  int errors_fd_ = -1;     /* the child's standard error: an unlinked file of the panel's */
  off_t errors_seen_ = 0;  /* how much of it has been passed on */
  std::string partial_;    /* a line begun and not yet ended */
};

/*
** The agent's systemd unit, driven through systemctl (the program file is
** /bin/systemctl unless another is named). A systemctl that cannot be run
** gives unavailable; one that fails gives failed.
*/
class CtlSystemdAgent : public CtlServiceControl {
 public:
  explicit CtlSystemdAgent(std::string systemctl = "/bin/systemctl", std::string home = ctl_AgentHome());
  CtlServiceStatus Start(std::string *reason = nullptr) override;
  CtlServiceStatus Stop() override;
  /* The unit's state; an agent started by hand on the home shows as running too. */
  CtlAgentState State() override;

 private:
  std::string systemctl_, home_;
};

/*
** The control that fits the machine: the systemd unit when systemd runs
** (/run/systemd/system exists) and the unit is installed, else a foreground
** zulmaragent from the panel's own directory. ZULMAR_SERVICE_CONTROL set to
** "foreground" or "systemd" chooses one.
*/
std::unique_ptr<CtlServiceControl> ctl_MakeServiceControl();

#endif
