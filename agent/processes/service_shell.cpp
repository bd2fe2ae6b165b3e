/*
** Service shell: stop control on a signal thread, status reports as
** service-manager notifications, the work process on a worker thread.
*/
#include "service_shell.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "service_notify.h"
#include "stop_signals.h"
#include "work_process.h"

namespace {

struct ShellState {
  std::mutex lock;             /* guards the status record */
  int current_state = 0;
  int exit_code = 0;
  int check_point = 0;
  int wait_hint = 0;
  int controls_accepted = 0;
  std::atomic<int> last_error{0};
  OsStopEvent stop = {-1, -1};
  int argc = 0;
  char **argv = nullptr;
  int worker_result = 0;
};

ShellState g_shell;

/* Service-manager text of a state. */
const char *state_text(int state, int exit_code, char *buf, size_t cap) {
  switch (state) {
    case SERVICE_START_PENDING: return "STATUS=Starting";
    case SERVICE_RUNNING: return "READY=1\nSTATUS=Running";
    case SERVICE_PAUSED: return "STATUS=Paused";
    case SERVICE_STOP_PENDING: return "STOPPING=1\nSTATUS=Stopping";
    case SERVICE_STOPPED:
      std::snprintf(buf, cap, "STATUS=Stopped\nEXIT_STATUS=%d", exit_code);
      return buf;
    default: return "STATUS=Unknown";
  }
}

/*
** Answers an outside starter's start-up handshake: when the status file
** Status_<name>.zul exists in the run directory, writes the done flag, the
** process id and the thread id into it as three 32-bit little-endian words,
** then signals the event FIFO Event_<name>.zul when it exists. Neither is
** ever created here; their absence is silently skipped.
*/
void answer_handshake(const char *service) {
  std::string dir;
  if (const char *r = std::getenv("RUNTIME_DIRECTORY"); r && *r) {
    dir = r;
  } else if (const char *h = std::getenv("ZULMAR_HOME"); h && *h) {
    dir = std::string(h) + "/network/agent/run";
  } else {
    return;
  }
  std::string status = dir + "/Status_" + service + ".zul";
  int fd = open(status.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  uint32_t pid = static_cast<uint32_t>(getpid());
  uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  unsigned char words[12];
  uint32_t vals[3] = {0, pid, tid};
  for (int i = 0; i < 3; i++)
    for (int b = 0; b < 4; b++) words[i * 4 + b] = static_cast<unsigned char>(vals[i] >> (8 * b));
  /* Process and thread ids first, then the done flag, so a reader that sees
  ** the flag also sees the ids. */
  bool ok = pwrite(fd, words + 4, 8, 4) == 8;
  words[0] = 1;
  ok = ok && pwrite(fd, words, 4, 0) == 4;
  close(fd);
  if (!ok) return;
  std::string event = dir + "/Event_" + service + ".zul";
  int ev = open(event.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (ev < 0) return;
  char c = 1;
  (void)!write(ev, &c, 1);
  close(ev);
}

void stop_signal(void *, int) { ServiceCtrlHandler(SERVICE_CONTROL_STOP); }

/* The worker thread: handshake, work process, then the stop event. */
void ServiceWorkerThread() {
  answer_handshake(SERVICE_NAME);
  int result = WorkProcessMain(g_shell.argc, g_shell.argv);
  g_shell.worker_result = result;
  ReportServiceStatus(SERVICE_STOP_PENDING, 0, 1, 4000);
  os_StopEventSet(&g_shell.stop);
}

}  // namespace

OsStopEvent *ServiceStopEvent(void) { return &g_shell.stop; }

int ServiceCurrentState(void) {
  std::lock_guard<std::mutex> guard(g_shell.lock);
  return g_shell.current_state;
}

int ReportServiceStatus(int state, int exit_code, int check_point, int wait_hint) {
  char buf[64];
  {
    std::lock_guard<std::mutex> guard(g_shell.lock);
    g_shell.controls_accepted = state == SERVICE_START_PENDING ? 0 : SERVICE_CONTROL_STOP;
    g_shell.current_state = state;
    g_shell.exit_code = exit_code;
    g_shell.check_point = check_point;
    g_shell.wait_hint = wait_hint;
  }
  if (os_Notify(state_text(state, exit_code, buf, sizeof buf)) < 0) {
    ReportServiceError("SetServiceStatus");
    return 0;
  }
  return 1;
}

void ReportServiceError(const char *text) {
  int err = errno;
  g_shell.last_error = err ? err : 1;
  char line[512];
  std::snprintf(line, sizeof line, "%s error: %d. %s", SERVICE_NAME, err, text);
  os_EventLogError(SERVICE_NAME, line);
  os_StopEventSet(&g_shell.stop);
}

void ServiceCtrlHandler(int control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      ReportServiceStatus(SERVICE_STOP_PENDING, 0, 1, 4000);
      os_StopEventSet(&g_shell.stop);
      break;
    case SERVICE_CONTROL_PAUSE:
      ReportServiceStatus(ServiceCurrentState() == SERVICE_RUNNING ? SERVICE_PAUSED
                                                                   : SERVICE_RUNNING,
                          0, 0, 0);
      break;
    default:
      ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0);
      break;
  }
}

int ServiceMain(int argc, char **argv) {
  /* The stop control: signals are blocked in every thread and taken by one. */
  if (os_BlockStopSignals() != 0 || os_StartStopSignalThread(stop_signal, nullptr) != 0) {
    std::fprintf(stderr, "%s: cannot install the stop control\n", SERVICE_NAME);
    return 1;
  }
  ReportServiceStatus(SERVICE_START_PENDING, 0, 1, 4000);
  std::thread worker;
  bool started = false;
  if (os_StopEventCreate(&g_shell.stop) == 0) {
    ReportServiceStatus(SERVICE_START_PENDING, 0, 2, 4000);
    g_shell.argc = argc;
    g_shell.argv = argv;
    try {
      worker = std::thread(ServiceWorkerThread);
      started = true;
    } catch (...) {
      ReportServiceError("CreateThread");
    }
    if (started) {
      ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0);
      os_StopEventWait(&g_shell.stop, -1);
      worker.join();
    }
  } else {
    ReportServiceError("CreateEvent");
  }
  ReportServiceStatus(SERVICE_STOPPED, g_shell.last_error, 0, 0);
  os_StopEventClose(&g_shell.stop);
  if (!started) return 1;
  return g_shell.worker_result == 0 ? 0 : 1;
}
