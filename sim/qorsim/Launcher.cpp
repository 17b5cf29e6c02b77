#include "Launcher.h"

#include <dirent.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Server.h"
#include "Simulator.h"
#include "Wire.h"

namespace qorsim {

namespace {

constexpr int kSetupFailure = 125;
constexpr int kPollMs = 100;  // also how often the firmware's clock is ticked
// How long a process told to end may take before it is killed.
constexpr auto kGrace = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;
using Variables = std::vector<std::pair<std::string, std::string>>;

void Complain(const std::string& message) { std::fprintf(stderr, "qorsim: %s\n", message.c_str()); }

// A name for the simulator's socket in the abstract namespace: nothing on disk to clean up,
// even when qorsim is killed outright.
std::string SocketName() {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  }
  char name[64];
  std::snprintf(name, sizeof name, "@qorsim.%d.%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(random));
  return name;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The signals qorsim acts on arrive through a descriptor the server's poll loop watches.
class SignalChannel {
 public:
  SignalChannel() {
    sigemptyset(&handled_);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled_, sig);
    sigprocmask(SIG_BLOCK, &handled_, &inheritedMask_);
    fd_ = signalfd(-1, &handled_, SFD_CLOEXEC | SFD_NONBLOCK);
    // A client that hangs up must not kill the simulator.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &inheritedPipe_);
  }
  ~SignalChannel() {
    close(fd_);
    RestoreInherited();
  }
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;

  bool ok() const { return fd_ != -1; }
  int fd() const { return fd_; }
  // What qorsim was started with, for the command to start with the same.
  void RestoreInherited() const {
    sigaction(SIGPIPE, &inheritedPipe_, nullptr);
    sigprocmask(SIG_SETMASK, &inheritedMask_, nullptr);
  }
  std::vector<int> Read() const {
    std::vector<int> signals;
    signalfd_siginfo info;
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      signals.push_back(static_cast<int>(info.ssi_signo));
    }
    return signals;
  }

 private:
  sigset_t handled_;
  sigset_t inheritedMask_;
  struct sigaction inheritedPipe_ {};
  int fd_ = -1;
};

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The interposer lies beside the qorsim binary in the build tree (QORSIM_INTERPOSER_RELATIVE),
// or in the same directory once both are installed together.
std::string FindInterposer(std::string& error) {
  std::vector<std::string> candidates;
  if (const char* chosen = std::getenv(kInterposerVariable); chosen != nullptr && *chosen != '\0') {
    candidates.push_back(chosen);
  } else {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      error = "cannot find the qorsim binary";
      return {};
    }
    const std::string dir = Directory(std::string(self, static_cast<size_t>(n)));
    candidates.push_back(dir + "/" + QORSIM_INTERPOSER_RELATIVE);
    candidates.push_back(dir + "/" + QORSIM_INTERPOSER_NAME);
  }
  for (const std::string& candidate : candidates) {
    char resolved[PATH_MAX];
    struct stat info {};
    if (realpath(candidate.c_str(), resolved) != nullptr && stat(resolved, &info) == 0 &&
        S_ISREG(info.st_mode)) {
      return resolved;
    }
  }
  error = "interposer library not found (looked for " + candidates.front() + "; set " +
          kInterposerVariable + " to its path)";
  return {};
}

std::string Appended(const char* variable, const std::string& item, char separator,
                     const std::string& presentWhenContains) {
  const char* existing = std::getenv(variable);
  if (existing == nullptr || *existing == '\0') return item;
  if (std::strstr(existing, presentWhenContains.c_str()) != nullptr) return existing;
  return std::string(existing) + separator + item;
}

// What attaches a process: the simulator's socket and the interposer. A sanitized program
// would refuse to start with a library loaded ahead of its sanitizer runtime; the interposer
// is built without one and only passes calls on, so that check is turned off.
Variables AttachVariables(const std::string& interposer, const std::string& socket) {
  return {
      {wire::kSocketVariable, socket},
      {"LD_PRELOAD", Appended("LD_PRELOAD", interposer, ':', interposer)},
      {"ASAN_OPTIONS", Appended("ASAN_OPTIONS", "verify_asan_link_order=0", ':',
                                "verify_asan_link_order=")},
  };
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int ServeUntilStopped(Server& server, const SignalChannel& signals, const Variables& variables) {
  for (const auto& [name, value] : variables) {
    std::printf("%s=%s; export %s\n", name.c_str(), ShellQuoted(value).c_str(), name.c_str());
  }
  std::fflush(stdout);
  for (;;) {
    if (!server.Poll(signals.fd(), kPollMs)) continue;
    for (int sig : signals.Read()) {
      if (sig != SIGCHLD) return 0;
    }
  }
}

// The children of this process: the command, and every process orphaned below it, which
// come here because qorsim is their subreaper.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return children;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid = 0;
    while (list >> pid) children.push_back(pid);
  }
  closedir(tasks);
  return children;
}

int ExitStatusOf(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

[[noreturn]] void RunCommand(const std::vector<std::string>& command, const Variables& variables,
                             const SignalChannel& signals, pid_t parent) {
  signals.RestoreInherited();
  // Should qorsim itself be killed outright, the command goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kSetupFailure);
  for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  const int error = errno;
  std::fprintf(stderr, "qorsim: cannot run %s: %s\n", argv[0], std::strerror(error));
  _exit(error == ENOENT ? 127 : 126);
}

// Runs the command, serving the simulator until the command and every process left behind
// by it have ended. A signal to qorsim is passed on to the command.
int RunAttached(Server& server, const SignalChannel& signals, const Variables& variables,
                const std::vector<std::string>& command) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == -1) {
    Complain(std::string("fork: ") + std::strerror(errno));
    return kSetupFailure;
  }
  if (child == 0) RunCommand(command, variables, signals, parent);

  std::optional<int> status;
  std::optional<Clock::time_point> killCommandAt;  // after a signal was passed on
  std::optional<Clock::time_point> killLeftoversAt;
  std::set<pid_t> told;
  bool hurry = false;  // a second signal: no more grace

  for (;;) {
    if (server.Poll(signals.fd(), kPollMs)) {
      for (int sig : signals.Read()) {
        if (sig == SIGCHLD) continue;
        if (killCommandAt || killLeftoversAt) hurry = true;
        if (!status) {
          kill(child, sig);
          killCommandAt = Clock::now() + kGrace;
        }
      }
    }
    int raw = 0;
    for (pid_t pid; (pid = waitpid(-1, &raw, WNOHANG)) > 0;) {
      if (pid == child) status = ExitStatusOf(raw);
    }
    const auto now = Clock::now();
    if (!status) {
      if (killCommandAt && (hurry || now >= *killCommandAt)) kill(child, SIGKILL);
      continue;
    }
    // The command has ended; so must everything it left running.
    if (!killLeftoversAt) killLeftoversAt = now + kGrace;
    const std::vector<pid_t> leftovers = Children();
    if (leftovers.empty()) return *status;
    for (pid_t pid : leftovers) {
      if (hurry || now >= *killLeftoversAt) {
        kill(pid, SIGKILL);
      } else if (told.insert(pid).second) {
        kill(pid, SIGTERM);
      }
    }
  }
}

}  // namespace

int Launch(const LaunchOptions& options) {
  std::string error;
  const std::string interposer = FindInterposer(error);
  if (interposer.empty()) {
    Complain(error);
    return kSetupFailure;
  }
  File trace;
  if (!options.simulator.tracePath.empty()) {
    trace.reset(std::fopen(options.simulator.tracePath.c_str(), "w"));
    if (!trace) {
      Complain(options.simulator.tracePath + ": " + std::strerror(errno));
      return kSetupFailure;
    }
  }
  SignalChannel signals;
  if (!signals.ok()) {
    Complain(std::string("signalfd: ") + std::strerror(errno));
    return kSetupFailure;
  }

  Simulator simulator(options.simulator, trace.get());
  const std::string socket = SocketName();
  std::unique_ptr<Server> server = Server::Listen(simulator, socket, error);
  if (!server) {
    Complain(error);
    return kSetupFailure;
  }
  const Variables variables = AttachVariables(interposer, socket);
  if (options.serve) return ServeUntilStopped(*server, signals, variables);
  return RunAttached(*server, signals, variables, options.command);
}

}  // namespace qorsim
