// End-to-end harness: runs the real qorhttp under the controller simulator and talks to it
// over loopback like a browser and a management program would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qortest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The first lines every start prints: clear sequence, rights notice, banner, empty line.
inline const std::string kStartBanner =
    "\033[2J\033[1;1H"
    "Copyright (c) Qorex. All rights reserved.\n"
    "Qorex HTTP proxy server V1.2 for QOR-1XXX series RAID controllers.\n\n";
inline const std::string kReadyLine = "Press CTRL-C to exit program!!\n";
inline constexpr uint16_t kRootPort = 7890;
inline constexpr uint16_t kFirstMonPort = 7891;

// A base TCP port for the proxies that no other service on the machine is likely to use.
inline constexpr int kBasePort = 18080;

// Generous bound for anything that should happen at once.
inline constexpr auto kPrompt = 10s;

// A directory for one test's files, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A process in its own process group whose standard output and standard error are drained
// continuously, so that it never blocks on its console.
class DaemonRun {
 public:
  DaemonRun() = default;
  ~DaemonRun();
  DaemonRun(const DaemonRun&) = delete;
  DaemonRun& operator=(const DaemonRun&) = delete;

  // Runs `qorsim SIMARGS -- qorhttp DAEMONARGS`; wrapper, when given, goes before the
  // daemon's path (e.g. prlimit and its options).
  void Start(const std::vector<std::string>& simArgs, const std::vector<std::string>& daemonArgs,
             const std::vector<std::string>& wrapper = {});
  // Starts and waits until the daemon is ready (AwaitReady).
  void StartReady(const std::vector<std::string>& simArgs,
                  const std::vector<std::string>& daemonArgs);
  // Waits for the ready line, then until every port the console announces is open or the
  // daemon has said on standard error that it cannot open it. Fails the test when the
  // ready line does not come.
  void AwaitReady();
  // Waits until each port is open (TCP: listening) or reported as one the daemon cannot
  // open; false when that has not happened within kPrompt.
  bool AwaitPorts(const std::vector<uint16_t>& tcp, const std::vector<uint16_t>& udp);
  // The next start gives the process a standard output that nobody reads: a pipe whose
  // reading end is closed, so that every console line fails with EPIPE.
  void LeaveConsoleUnread() { readConsole_ = false; }
  // Runs any command with extra environment entries ("NAME=value").
  void StartCommand(const std::vector<std::string>& argv,
                    const std::vector<std::string>& extraEnvironment = {});

  // Waits until standard output contains text at or after position from.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kPrompt,
                     size_t from = 0);
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout = kPrompt);
  std::string Output();
  std::string Errors();

  // Waits for the process to end; its exit status, or nullopt on time-out or a signal.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kPrompt);
  bool Running();
  // Kills the whole process group and reaps the process.
  void Stop();

  pid_t pid() const { return pid_; }
  // The pid of the qorhttp process itself: the process or one of its children.
  pid_t DaemonPid();

 private:
  void Drain(int fd, std::string* sink);
  bool WaitFor(const std::string* sink, const std::string& text,
               std::chrono::milliseconds timeout, size_t from);

  pid_t pid_ = -1;
  bool readConsole_ = true;
  bool reaped_ = false;
  int status_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::thread outReader_;
  std::thread errReader_;
};

// `qorsim --serve SIMARGS`: simulated controllers that several processes attach to in turn,
// so that the nodes a daemon leaves can be inspected by another program.
class SimServer {
 public:
  void Start(const std::vector<std::string>& simArgs);
  // The entries that attach a process ("NAME=value").
  const std::vector<std::string>& Attachment() const { return attachment_; }
  // Runs the daemon attached to this simulator.
  void StartDaemon(DaemonRun& run, const std::vector<std::string>& daemonArgs) const;
  // The nodes /dev/qormsr0..last as the simulator has them: "N=MAJOR:MINOR mode" with the
  // permission bits in octal, for each node that exists.
  std::vector<std::string> Nodes(int last = 7) const;

 private:
  DaemonRun server_;
  std::vector<std::string> attachment_;
};

// Paths of the built programs.
std::string SimulatorPath();
std::string DaemonPath();
std::string ChannelPeerPath();

// One exchange of the simulator's trace.
struct TracedExchange {
  int pid = 0;
  int tid = 0;
  int controller = -1;
  std::string end;  // reply, no-reply, closed, stopped
  Bytes request;
  Bytes reply;
};

struct Trace {
  std::vector<TracedExchange> exchanges;
  std::vector<std::string> overlaps;  // the OVERLAP lines
};

Trace ReadTrace(const std::string& path);

// ---------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------
// A well-formed frame: lead-in, length field, body, checksum.
Bytes Frame(const Bytes& body);
// The same bytes with a wrong last byte.
Bytes WithBadChecksum(Bytes frame);
std::string Hex(const Bytes& bytes);

// ---------------------------------------------------------------------------------------
// Loopback clients
// ---------------------------------------------------------------------------------------
class UdpClient {
 public:
  UdpClient();
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  void SendTo(uint16_t port, const Bytes& datagram);
  // The next datagram, or nullopt when none arrives within timeout.
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout = kPrompt);
  uint16_t LocalPort() const;

 private:
  int fd_ = -1;
};

// Sends one datagram and returns the answer, if any comes within timeout.
std::optional<Bytes> Ask(uint16_t port, const Bytes& datagram,
                         std::chrono::milliseconds timeout = kPrompt);

class TcpClient {
 public:
  explicit TcpClient(uint16_t port);  // connects to 127.0.0.1:port
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(const std::string& data);
  void ShutdownWrite();
  // Closes with a reset instead of an orderly close.
  void Reset();
  // Reads until the peer closes; nullopt when it has not closed within timeout.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds timeout = kPrompt);
  // True when the peer has closed (or reset) within timeout without sending anything.
  bool ClosedWithoutBytes(std::chrono::milliseconds timeout = kPrompt);

 private:
  int fd_ = -1;
};

// One browser request and the whole answer up to the daemon's close.
std::optional<std::string> Browse(uint16_t port, const std::string& request,
                                  std::chrono::milliseconds timeout = kPrompt);

}  // namespace qortest
