// The qorsim launcher as a user sees it: exit status, nodes, attaching, signals, the trace.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Wire.h"

namespace {

using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// kQorsim goes straight to execv, which does not search PATH, so it must be a path.
const std::string kQorsim = QORSIM_BINARY;
const std::string kClient = QORSIM_CLIENT;

// A process started with its output on a pipe, killed if the test leaves it running.
class Process {
 public:
  explicit Process(const Args& args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only stdout goes to the pipe; stderr stays with the test's own. Both pipe ends are then
      // closed, so the child keeps the write end only as its stdout.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      // execv does not search PATH. If it fails, the child leaves with 127 through _exit, which
      // skips the exit handlers of the forked test binary.
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Closing the parent's write end lets read see end of file once every process that holds the
    // pipe as its output has closed it.
    close(out[1]);
    out_ = out[0];
  }
  ~Process() {
    // Only a process that Wait has not reaped is killed and reaped here, so none outlives the test
    // as a zombie or keeps running.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != -1) close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of output, or nullopt when none comes within the time.
  std::optional<std::string> Line(std::chrono::milliseconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      // Buffered lines come first. A trailing partial line stays buffered: "a\nb" returns "a" and
      // keeps "b".
      if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      // The time left is worked out again on every round, so the total wait never passes the
      // deadline, however many chunks arrive.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The rest of the output and the exit status (128 + signal when killed); nullopt when
  // the process does not end within the time.
  std::optional<int> Wait(std::chrono::milliseconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      // WNOHANG with a 10 ms sleep lets the loop give up at the deadline instead of blocking in
      // waitpid.
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        // Follows the shell convention: a process killed by SIGTERM (15) gives 143. Setting
        // status_ also tells the destructor there is nothing left to kill.
        status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
        char chunk[4096];
        // Reads until end of file, so output() holds everything the process wrote.
        for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;) buffered_.append(chunk, static_cast<size_t>(n));
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  const std::string& output() const { return buffered_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

struct Outcome {
  std::optional<int> status;
  std::string output;
};

Outcome RunQorsim(Args args) {
  args.insert(args.begin(), kQorsim);
  Process process(args);
  Outcome outcome;
  // A nullopt status means the launcher ran past the 30 s default; the destructor of process then
  // kills it.
  outcome.status = process.Wait();
  outcome.output = process.output();
  return outcome;
}

// Signal 0 only checks whether the process exists. ESRCH means there is no such process, so a
// zombie that has not been reaped still counts as present.
bool Gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

bool Exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link or a device node counts as it stands.
  return lstat(path.c_str(), &info) == 0;
}

// Whether a simulator answers on the socket named as QORSIM_SOCKET names it.
bool Listening(const std::string& name) {
  sockaddr_un address;
  const socklen_t length = qorsim::wire::SocketAddress(name.c_str(), address);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const bool connected = length != 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return connected;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  // rfind from position 0 compares only at the start, so this is a starts-with test.
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

class TempFile {
 public:
  TempFile() {
    char pattern[] = "/tmp/qorsim-test.XXXXXX";
    // mkstemp replaces the X's and creates the file empty. It is closed at once so the launcher
    // can write to it by name.
    const int fd = mkstemp(pattern);
    if (fd != -1) close(fd);
    path_ = pattern;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(LauncherTest, ExitsWithTheCommandsStatus) {
  struct Case {
    Args command;
    int status;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
      {{"/nonexistent/command"}, 127},
      {{"true"}, 0},  // found on PATH
  };
  for (const Case& c : cases) {
    // "--" ends the launcher's own options; what follows is the command it runs.
    Args args = {"--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    EXPECT_EQ(RunQorsim(args).status, c.status) << c.command.back();
  }
}

TEST(LauncherTest, RefusesALineItDoesNotUnderstand) {
  // Each of these counts as a usage error with status 2: an empty line, an unknown option, a bad
  // --busy value, and --serve together with a command. A trace file that cannot be created gives
  // 125.
  const Args lines[] = {{}, {"--bogus", "--", "true"}, {"--busy", "5=1", "--", "true"}, {"--serve", "--", "true"}};
  for (const Args& args : lines) EXPECT_EQ(RunQorsim(args).status, 2);
  EXPECT_EQ(RunQorsim({"--help"}).status, 0);
  EXPECT_EQ(RunQorsim({"--trace", "/nonexistent/dir/trace", "--", "true"}).status, 125);
}

TEST(LauncherTest, TheCommandSeesTheControllersOfTheList) {
  struct Case {
    Args options;
    const char* probes;
  };
  const Case cases[] = {
      {{"--node", "0=254:0", "--node", "1=254:1", "--node", "2=254:2", "--node", "3=253:0"}, "0:1 1:1 2:0 3:0 4:0"},
      {{"--controllers", "", "--node", "0=254:0"}, "0:0 1:0 2:0 3:0 4:0"},
      {{"--controllers", "10:3,254:0", "--node", "2=10:3", "--node", "4=254:0"}, "0:0 1:0 2:1 3:0 4:1"},
  };
  for (const Case& c : cases) {
    Args args = c.options;
    // probe prints one node:answer pair per node number, with 1 where a controller answered. An
    // empty --controllers list leaves every node silent, even one that exists.
    for (const char* arg : {"--", kClient.c_str(), "probe", "0", "1", "2", "3", "4"}) args.push_back(arg);
    const Outcome outcome = RunQorsim(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, std::string(c.probes) + "\n");
  }
}

TEST(LauncherTest, ANodeOneProcessMakesIsSeenByTheNext) {
  const Outcome outcome = RunQorsim(
      {"--", "/bin/sh", "-c", kClient + " mknod 0 254 1 && " + kClient + " probe 0 && test -c /dev/qormsr0"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "0:1\n");
  EXPECT_FALSE(Exists("/dev/qormsr0"));  // the real /dev is never touched
}

// We run as root here: a call that slipped past the interposer would make a real node.
TEST(LauncherTest, WithoutASimulatorNothingReachesTheRealDev) {
  ASSERT_FALSE(Exists("/dev/qormsr0"));
  // env drops QORSIM_SOCKET and loads the interposer itself. verify_asan_link_order=0 keeps
  // AddressSanitizer from aborting when a library is preloaded ahead of its runtime.
  Process preloaded({"/usr/bin/env", "-u", "QORSIM_SOCKET", "LD_PRELOAD=" QORSIM_INTERPOSER,
                     "ASAN_OPTIONS=verify_asan_link_order=0", kClient, "mknod", "0", "254", "0"});
  EXPECT_EQ(preloaded.Wait(), 1);
  EXPECT_FALSE(Exists("/dev/qormsr0"));
}

TEST(LauncherTest, ASignalEndsTheCommandWhatItLeftRunningAndTheSimulator) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // The shell prints the socket name and the background sleeper's pid, then waits, so both lines
    // come before the signal.
    Process qorsim({kQorsim, "--", "/bin/sh", "-c", "echo $QORSIM_SOCKET; sleep 300 & echo $!; wait"});
    const std::optional<std::string> socket = qorsim.Line();
    const std::optional<std::string> sleeper = qorsim.Line();
    ASSERT_TRUE(socket && sleeper);
    ASSERT_TRUE(Listening(*socket));
    kill(qorsim.pid(), sig);
    EXPECT_EQ(qorsim.Wait(), 128 + sig);
    EXPECT_TRUE(Gone(std::stoi(*sleeper)));
    EXPECT_FALSE(Listening(*socket));
  }
}

TEST(LauncherTest, WhatTheCommandLeavesRunningEndsWithIt) {
  // setsid puts the sleeper in a session of its own, outside the shell's process group, yet it
  // must still end when the command does.
  Process qorsim({kQorsim, "--", "/bin/sh", "-c", "setsid sleep 300 & echo $!"});
  const std::optional<std::string> sleeper = qorsim.Line();
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(qorsim.Wait(), 0);
  EXPECT_TRUE(Gone(std::stoi(*sleeper)));
}

TEST(LauncherTest, ServeTellsHowToAttachOtherProcesses) {
  TempFile trace;
  Process qorsim({kQorsim, "--serve", "--controllers", "254:0", "--trace", trace.path()});
  std::string assignments, socket;
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::string> line = qorsim.Line();
    ASSERT_TRUE(line);
    assignments += *line + "\n";
    // Offset 15 is the length of the prefix QORSIM_SOCKET=' so the name runs from there to the
    // closing quote.
    if (line->rfind("QORSIM_SOCKET='", 0) == 0) socket = line->substr(15, line->find('\'', 15) - 15);
  }
  ASSERT_TRUE(Listening(socket));

  // A shell that takes the assignments attaches the programs it starts.
  auto attached = [&](const std::string& script) {
    // The assignments come before the script, so every program it starts sees the socket and is
    // attached.
    Process shell({"/bin/sh", "-c", assignments + script});
    Outcome outcome;
    outcome.status = shell.Wait();
    outcome.output = shell.output();
    return outcome;
  };
  EXPECT_EQ(attached(kClient + " mknod 5 254 0").status, 0);
  const Outcome probe = attached(kClient + " probe 5 && " + kClient + " exchange 5");
  EXPECT_EQ(probe.status, 0);
  // The node made in one shell is still there for the next one. exchange prints nothing, so only
  // the probe's line shows.
  EXPECT_EQ(probe.output, "5:1\n");

  kill(qorsim.pid(), SIGTERM);
  // In serve mode a SIGTERM ends the launcher with status 0, unlike a command run, which reports
  // 128 plus the signal.
  EXPECT_EQ(qorsim.Wait(), 0);
  EXPECT_FALSE(Listening(socket));
  EXPECT_EQ(CountStarting(Lines(trace.path()), "OVERLAP"), 0u);
  // The trace holds exactly the one exchange and no OVERLAP line.
  EXPECT_EQ(Lines(trace.path()).size(), 1u);
}

TEST(LauncherTest, TheTraceHasALinePerExchange) {
  TempFile trace;
  const Outcome outcome = RunQorsim({"--trace", trace.path(), "--node", "0=254:0", "--", kClient, "exchange", "0"});
  ASSERT_EQ(outcome.status, 0);
  const std::vector<std::string> lines = Lines(trace.path());
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_NE(line.find(" ctrl=0 end=reply "), std::string::npos) << line;
  // The hex fields are matched as fragments and pid only by its name, since the process id differs
  // on each run.
  EXPECT_NE(line.find(" request=5e016101002324 reply=5e0161"), std::string::npos) << line;
  EXPECT_NE(line.find(" pid="), std::string::npos) << line;
}

TEST(LauncherTest, TheTraceTellsOverlappingExchangesOfOneProcess) {
  struct Case {
    const char* mode;
    size_t overlaps;
    size_t exchanges;
  };
  const Case cases[] = {{"serial", 0, 40}, {"overlap", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempFile trace;
    const Outcome outcome = RunQorsim(
        {"--trace", trace.path(), "--node", "0=254:0", "--node", "1=254:1", "--", kClient, c.mode});
    ASSERT_EQ(outcome.status, 0);
    const std::vector<std::string> lines = Lines(trace.path());
    EXPECT_EQ(CountStarting(lines, "OVERLAP"), c.overlaps);
    // Each trace line that is not an OVERLAP line is one exchange.
    EXPECT_EQ(lines.size() - c.overlaps, c.exchanges);
  }
}

}  // namespace
