/*
 * Support code for end-to-end tests of the daemon under the controller simulator. DaemonRun spawns
 * a command, usually qorsim wrapping the daemon, in its own process group. Threads drain its
 * stdout and stderr into strings guarded by mutex_, and the wait helpers block on changed_ until a
 * text appears. Stop, also run by the destructor, kills the whole group and joins the readers.
 * SimServer starts qorsim --serve, turns its printed shell assignments into environment entries
 * and starts other commands with them. ReadTrace parses the trace file, Frame builds management
 * frames, and UdpClient and TcpClient talk to loopback ports.
 */
#include "DaemonHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Frame.h"

// The process environment that WithEnvironment copies into spawned commands.
extern char** environ;

namespace qortest {

namespace {

// Clamped to 0 so that a passed deadline makes poll return at once, instead of passing a negative
// timeout that poll treats as waiting forever.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A poll result above zero also covers hangup or error events, so the caller's following read sees
// end of file or the error.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, RemainingMs(deadline)) > 0;
}

// Port 0 lets the kernel choose, which UdpClient uses for its own bound address.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// The ports that have a socket bound to them (listening, for TCP) in a /proc/net table.
std::set<uint16_t> OpenPorts(const char* table, bool listening) {
  std::set<uint16_t> open;
  std::ifstream file(table);
  std::string line;
  // Skips the column header line.
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (listening && state != "0A") continue;
    open.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
  return open;
}

// The entries' storage as the argument or environment vector of posix_spawn.
std::vector<char*> NullTerminated(std::vector<std::string>& entries) {
  std::vector<char*> pointers;
  for (std::string& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The extra entries ("NAME=value"), then every entry of this process's environment whose
// name they do not set.
std::vector<std::string> WithEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> environment = extra;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an extra "PATHX=..." does not replace PATH. An extra
    // "QORSIM_INTERPOSER=/x" drops the inherited QORSIM_INTERPOSER.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& set : extra) replaced |= set.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  return environment;
}

}  // namespace

std::string SimulatorPath() { return QORSIM_PATH; }
std::string DaemonPath() { return QORHTTP_PATH; }
std::string ChannelPeerPath() { return QORHTTP_CHANNEL_PEER_PATH; }

// ---------------------------------------------------------------------------------------
// ScratchDir
// ---------------------------------------------------------------------------------------
ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // A non-empty TMPDIR is used as the base, and /tmp otherwise.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qorhttp-e2e.XXXXXX";
  // mkdtemp rewrites the X's in place. On failure path_ stays empty, and the destructor then
  // removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) {
    // Errors are ignored so that teardown cannot throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

// ---------------------------------------------------------------------------------------
// DaemonRun
// ---------------------------------------------------------------------------------------
DaemonRun::~DaemonRun() { Stop(); }

void DaemonRun::Start(const std::vector<std::string>& simArgs,
                      const std::vector<std::string>& daemonArgs,
                      const std::vector<std::string>& wrapper) {
  // Builds "qorsim SIMARGS -- WRAPPER DAEMON DAEMONARGS". For example, {"--trace","t"} and
  // {"8000"} with no wrapper give qorsim --trace t -- DAEMON 8000.
  std::vector<std::string> argv{SimulatorPath()};
  argv.insert(argv.end(), simArgs.begin(), simArgs.end());
  argv.push_back("--");
  argv.insert(argv.end(), wrapper.begin(), wrapper.end());
  argv.push_back(DaemonPath());
  argv.insert(argv.end(), daemonArgs.begin(), daemonArgs.end());
  StartCommand(argv);
}

void DaemonRun::StartReady(const std::vector<std::string>& simArgs,
                           const std::vector<std::string>& daemonArgs) {
  Start(simArgs, daemonArgs);
  AwaitReady();
}

void DaemonRun::AwaitReady() {
  // ASSERT_TRUE returns from this function on failure, so the port wait below is skipped.
  ASSERT_TRUE(WaitForOutput(kReadyLine)) << "stdout:\n" << Output() << "\nstderr:\n" << Errors();
  // The ready line follows the start of the service threads, not their binding.
  const std::string output = Output();
  std::vector<uint16_t> tcp;
  // Takes the number written right after each "port[" in the output as a TCP port to wait for.
  for (size_t at = output.find("port["); at != std::string::npos;
       at = output.find("port[", at + 1))
    tcp.push_back(static_cast<uint16_t>(std::stoi(output.substr(at + 5))));
  std::vector<uint16_t> udp;
  // The root UDP port is expected only when some TCP port was announced, followed by one monitor
  // port per TCP port, counting up from kFirstMonPort.
  if (!tcp.empty()) udp.push_back(kRootPort);
  for (size_t i = 0; i < tcp.size(); ++i) udp.push_back(static_cast<uint16_t>(kFirstMonPort + i));
  AwaitPorts(tcp, udp);  // when it fails, the test's own checks say what is missing
}

// Polls the /proc tables every 5 ms until each port is open or named in stderr as failing, and
// returns false once kPrompt has passed.
bool DaemonRun::AwaitPorts(const std::vector<uint16_t>& tcp, const std::vector<uint16_t>& udp) {
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  for (;;) {
    const std::set<uint16_t> listening = OpenPorts("/proc/net/tcp", true);
    const std::set<uint16_t> bound = OpenPorts("/proc/net/udp", false);
    const std::string errors = Errors();
    // The daemon names a port it cannot open as "TCP port N:" or "UDP port N:".
    const auto settled = [&errors](const std::set<uint16_t>& open, const std::string& protocol) {
      // Builds one predicate per protocol over that protocol's open set and the error text read in
      // this pass.
      return [&errors, &open, protocol](uint16_t port) {
        return open.count(port) != 0 ||
               errors.find(protocol + " port " + std::to_string(port) + ":") != std::string::npos;
      };
    };
    if (std::all_of(tcp.begin(), tcp.end(), settled(listening, "TCP")) &&
        std::all_of(udp.begin(), udp.end(), settled(bound, "UDP")))
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

void DaemonRun::StartCommand(const std::vector<std::string>& command,
                             const std::vector<std::string>& extraEnvironment) {
  // A copy is made because posix_spawn takes non-const char pointers into the words.
  std::vector<std::string> words = command;
  std::vector<char*> argv = NullTerminated(words);
  std::vector<std::string> environment = WithEnvironment(extraEnvironment);
  std::vector<char*> envp = NullTerminated(environment);

  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the child from inheriting the original descriptors. Only the dup2 copies onto
  // stdout and stderr survive the exec, because dup2 clears the flag on the copy.
  ASSERT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that Stop reaches every process of the run.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what kill(-pid_) in Stop relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  // posix_spawnp searches PATH, so plain names such as "stat" in Nodes work.
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write ends are closed, so the readers see end of file once every process holding
  // the pipes has exited.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    pid_ = -1;
    // FAIL returns from this function, leaving pid_ at -1 so that Stop and Running do nothing.
    FAIL() << "cannot start " << argv[0];
  }
  reaped_ = false;
  if (readConsole_)
    outReader_ = std::thread([this, fd = outPipe[0]] { Drain(fd, &out_); });
  else
    close(outPipe[0]);
  errReader_ = std::thread([this, fd = errPipe[0]] { Drain(fd, &err_); });
}

// Runs on its own thread until end of file or a read error, retrying reads that a signal
// interrupted. Each chunk is appended under mutex_ and wakes every waiter.
void DaemonRun::Drain(int fd, std::string* sink) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    sink->append(chunk, static_cast<size_t>(got));
    changed_.notify_all();
  }
  close(fd);
}

// The predicate is checked before the first wait and on each wake, under mutex_. `from` limits the
// search to text past an offset, so a caller can take Output().size() before an action and wait
// only for new text. Returns false on timeout.
bool DaemonRun::WaitFor(const std::string* sink, const std::string& text,
                        std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return sink->size() >= from && sink->find(text, from) != std::string::npos;
  });
}

bool DaemonRun::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                              size_t from) {
  return WaitFor(&out_, text, timeout, from);
}

bool DaemonRun::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(&err_, text, timeout, 0);
}

// Returns a copy under the lock, because the reader threads append concurrently.
std::string DaemonRun::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string DaemonRun::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

// Polls waitpid every 10 ms. It returns nullopt when nothing was started, on timeout (leaving the
// process running), or when a signal ended the process. Otherwise it returns the exit code.
std::optional<int> DaemonRun::WaitForExit(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  // The readers end once every writer of the pipes has gone.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  if (!WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

// Reaps an exited process here, so a later WaitForExit finds reaped_ set and status_ filled in.
bool DaemonRun::Running() {
  if (pid_ < 0 || reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void DaemonRun::Stop() {
  if (pid_ < 0) return;
  // The negative pid sends SIGKILL to the whole process group, reaching qorsim and the daemon it
  // started.
  kill(-pid_, SIGKILL);
  if (!reaped_) waitpid(pid_, &status_, 0);
  reaped_ = true;
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  // Setting pid_ to -1 makes further calls, including the one from the destructor, do nothing.
  pid_ = -1;
}

// Looks at pid_ itself (the daemon started directly) and at the children of its main thread (the
// daemon under qorsim). It matches their executable link against the daemon's canonical path and
// retries about 2 s, since the child may not have run exec yet. Returns -1 if no match is found.
pid_t DaemonRun::DaemonPid() {
  const std::string wanted = std::filesystem::canonical(DaemonPath()).string();
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::vector<pid_t> candidates{pid_};
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                           "/children");
    for (pid_t child; children >> child;) candidates.push_back(child);
    for (pid_t candidate : candidates) {
      std::error_code error;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(candidate) + "/exe", error);
      if (!error && exe.string() == wanted) return candidate;
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------
// SimServer
// ---------------------------------------------------------------------------------------
namespace {

// Undoes the single quoting of the server's shell assignments ('a'\''b' -> a'b).
std::string Unquoted(const std::string& quoted) {
  std::string text;
  bool inside = false;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\'') {
      inside = !inside;
    } else if (!inside && quoted[i] == '\\' && i + 1 < quoted.size()) {
      text += quoted[++i];
    } else {
      text += quoted[i];
    }
  }
  return text;
}

}  // namespace

void SimServer::Start(const std::vector<std::string>& simArgs) {
  std::vector<std::string> argv{SimulatorPath()};
  argv.insert(argv.end(), simArgs.begin(), simArgs.end());
  argv.push_back("--serve");
  server_.StartCommand(argv);
  // The assignments come as NAME='value'; export NAME, one per line; ASAN_OPTIONS is last.
  ASSERT_TRUE(server_.WaitForOutput("export ASAN_OPTIONS\n")) << server_.Errors();
  std::istringstream lines(server_.Output());
  for (std::string line; std::getline(lines, line);) {
    const size_t end = line.find("; export ");
    if (end == std::string::npos) continue;
    const std::string assignment = line.substr(0, end);
    const size_t equals = assignment.find('=');
    // Keeps "NAME=" and unquotes the value, turning NAME='v' into NAME=v for use as an environment
    // entry.
    attachment_.push_back(assignment.substr(0, equals + 1) + Unquoted(assignment.substr(equals + 1)));
  }
}

void SimServer::StartDaemon(DaemonRun& run, const std::vector<std::string>& daemonArgs) const {
  std::vector<std::string> argv{DaemonPath()};
  argv.insert(argv.end(), daemonArgs.begin(), daemonArgs.end());
  // The daemon runs without the qorsim wrapper, and the attachment environment connects it to the
  // served simulator.
  run.StartCommand(argv, attachment_);
}

// Runs stat under the attachment so it sees the simulated /dev/qormsr0 to /dev/qormsrLAST. %t and
// %T are hex device numbers and %a is the octal mode. "/dev/qormsr3 fe 0 666" becomes "3=254:0
// 666", and a node that is missing gives no parsed line.
std::vector<std::string> SimServer::Nodes(int last) const {
  std::vector<std::string> argv{"stat", "-c", "%n %t %T %a"};
  for (int n = 0; n <= last; ++n) argv.push_back("/dev/qormsr" + std::to_string(n));
  DaemonRun stat;
  stat.StartCommand(argv, attachment_);
  stat.WaitForExit();  // exits 1 when some node is missing, which is the usual case
  std::vector<std::string> nodes;
  std::istringstream lines(stat.Output());
  for (std::string line; std::getline(lines, line);) {
    char path[64] = {};
    unsigned major = 0, minor = 0, mode = 0;
    if (sscanf(line.c_str(), "%63s %x %x %o", path, &major, &minor, &mode) != 4) continue;
    char node[96];
    snprintf(node, sizeof(node), "%s=%u:%u %o", path + strlen("/dev/qormsr"), major, minor, mode);
    nodes.push_back(node);
  }
  return nodes;
}

// ---------------------------------------------------------------------------------------
// Trace
// ---------------------------------------------------------------------------------------
namespace {

// "-" means no bytes. Each pair of hex digits becomes one byte, so "0A1B" gives {0x0A, 0x1B}, and
// an odd last digit is ignored.
Bytes FromHex(const std::string& text) {
  Bytes bytes;
  if (text == "-") return bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

// A missing file gives an empty trace. Every line that is not an OVERLAP line, even a blank one,
// adds an exchange built from its key=value fields. Unknown keys and words without '=' are
// ignored.
Trace ReadTrace(const std::string& path) {
  Trace trace;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("OVERLAP", 0) == 0) {
      trace.overlaps.push_back(line);
      continue;
    }
    TracedExchange exchange;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      const size_t equals = field.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = field.substr(0, equals);
      const std::string value = field.substr(equals + 1);
      if (key == "pid") exchange.pid = std::stoi(value);
      if (key == "tid") exchange.tid = std::stoi(value);
      if (key == "ctrl") exchange.controller = std::stoi(value);
      if (key == "end") exchange.end = value;
      if (key == "request") exchange.request = FromHex(value);
      if (key == "reply") exchange.reply = FromHex(value);
    }
    trace.exchanges.push_back(exchange);
  }
  return trace;
}

// ---------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------
Bytes Frame(const Bytes& body) {
  // Three lead-in bytes and the little-endian body length are written, then the body at
  // kPayloadOffset. Seal runs last, once every other byte is in place.
  Bytes frame(body.size() + qor::frame::kOverhead);
  frame[0] = qor::frame::kLeadIn0;
  frame[1] = qor::frame::kLeadIn1;
  frame[2] = qor::frame::kLeadIn2;
  qor::frame::PutLE16(&frame[qor::frame::kLengthOffset], static_cast<uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), frame.begin() + qor::frame::kPayloadOffset);
  qor::frame::Seal(frame.data(), frame.size());
  return frame;
}

Bytes WithBadChecksum(Bytes frame) {
  // Changes only the last byte, by one, so 0xFF wraps to 0x00.
  frame.back() = static_cast<uint8_t>(frame.back() + 1);
  return frame;
}

std::string Hex(const Bytes& bytes) {
  // Gives uppercase byte pairs separated by single spaces: {0x0A, 0x1B} gives "0A 1B". digits
  // holds two digits plus the terminator.
  std::string text;
  char digits[4];
  for (uint8_t b : bytes) {
    snprintf(digits, sizeof(digits), "%02X", b);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Clients
// ---------------------------------------------------------------------------------------
UdpClient::UdpClient() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
  sockaddr_in local = Loopback(0);
  // Binding before any send fixes the local port, which LocalPort reports and replies come back
  // to.
  bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
}

UdpClient::~UdpClient() {
  if (fd_ >= 0) close(fd_);
}

void UdpClient::SendTo(uint16_t port, const Bytes& datagram) {
  sockaddr_in to = Loopback(port);
  sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Returns one datagram, or nullopt on timeout or a receive error. The buffer is larger than any
// UDP payload and is then cut to the received size.
std::optional<Bytes> UdpClient::Receive(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!WaitReadable(fd_, deadline)) return std::nullopt;
  Bytes datagram(65536);
  const ssize_t got = recv(fd_, datagram.data(), datagram.size(), 0);
  if (got < 0) return std::nullopt;
  datagram.resize(static_cast<size_t>(got));
  return datagram;
}

uint16_t UdpClient::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// A fresh socket per call means a late reply to an earlier Ask is never taken as this one's reply.
std::optional<Bytes> Ask(uint16_t port, const Bytes& datagram, std::chrono::milliseconds timeout) {
  UdpClient client;
  client.SendTo(port, datagram);
  return client.Receive(timeout);
}

TcpClient::TcpClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in to = Loopback(port);
  // On a failed connect fd_ becomes -1 and the socket is closed, so the destructor skips it.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) close(fd_);
}

bool TcpClient::Send(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. The loop covers partial sends.
    const ssize_t sent = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

void TcpClient::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

void TcpClient::Reset() {
  // Linger on with zero time makes close send a reset instead of a normal close.
  const linger abort{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  close(fd_);
  fd_ = -1;
}

// The deadline covers the whole read, not each chunk. It returns nullopt if the peer has not
// closed in time, even when bytes already arrived.
std::optional<std::string> TcpClient::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string answer;
  char chunk[65536];
  for (;;) {
    if (!WaitReadable(fd_, deadline)) return std::nullopt;
    const ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
    if (got <= 0) return answer;  // closed, or reset after the answer
    answer.append(chunk, static_cast<size_t>(got));
  }
}

bool TcpClient::ClosedWithoutBytes(std::chrono::milliseconds timeout) {
  const std::optional<std::string> answer = ReadToEnd(timeout);
  // True only when the peer closed within the timeout having sent nothing.
  return answer && answer->empty();
}

std::optional<std::string> Browse(uint16_t port, const std::string& request,
                                  std::chrono::milliseconds timeout) {
  TcpClient client(port);
  // Gives nullopt when it cannot connect or send, or when the answer does not end in time.
  if (!client.connected() || !client.Send(request)) return std::nullopt;
  return client.ReadToEnd(timeout);
}

}  // namespace qortest
