// Services that cannot start say so on standard error; the console stays as it is and the
// other services go on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DaemonHarness.h"

namespace qortest {
namespace {

const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
const Bytes kQuery{0x5E, 0x01, 0x61, 0x01, 0x00, 0xF4, 0xF5};

// Holds a port the way another program would.
class PortHolder {
 public:
  PortHolder(int type, uint16_t port) : fd_(socket(AF_INET, type, 0)) {
    // Earlier connections on the port may linger in TIME_WAIT; they do not hold it.
    const int reuse = 1;
    if (type == SOCK_STREAM) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             (type != SOCK_STREAM || listen(fd_, 1) == 0);
  }
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

std::string ReadyConsole() {
  DaemonRun reference;
  reference.StartReady({}, {std::to_string(kBasePort)});
  return reference.Output();
}

TEST(ServiceFaults, ATakenHttpPortIsReportedAndTheOtherControllerServes) {
  const std::string console = ReadyConsole();
  PortHolder taken(SOCK_STREAM, kBasePort + 1);
  ASSERT_TRUE(taken.bound());
  DaemonRun run;
  run.StartReady({}, {std::to_string(kBasePort)});
  EXPECT_TRUE(run.WaitForError("qorhttp: controller 1: cannot listen on TCP port " +
                               std::to_string(kBasePort + 1) + ": Address already in use\n"))
      << run.Errors();
  EXPECT_EQ(run.Output(), console);
  const std::optional<std::string> answer = Browse(kBasePort, kRequest);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->empty());
  EXPECT_TRUE(Ask(kFirstMonPort + 1, Frame({0x19})).has_value()) << "relay 1 should still run";
}

TEST(ServiceFaults, TakenUdpPortsAreReportedAndTheRestGoesOn) {
  PortHolder relay(SOCK_DGRAM, kFirstMonPort);
  PortHolder root(SOCK_DGRAM, kRootPort);
  ASSERT_TRUE(relay.bound());
  ASSERT_TRUE(root.bound());
  DaemonRun run;
  run.StartReady({}, {std::to_string(kBasePort)});
  EXPECT_TRUE(run.WaitForError(
      "qorhttp: controller 0: cannot bind UDP port 7891: Address already in use\n"))
      << run.Errors();
  EXPECT_TRUE(run.WaitForError("qorhttp: cannot bind UDP port 7890: Address already in use\n"))
      << run.Errors();
  EXPECT_TRUE(Ask(kFirstMonPort + 1, Frame({0x19})).has_value());
  const std::optional<std::string> answer = Browse(kBasePort, kRequest);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->empty());
}

// Every served connection leaves a TIME_WAIT entry on the daemon's port; a daemon started
// again at once must still be able to listen there.
TEST(ServiceFaults, ARestartedDaemonListensAgainAtOnce) {
  {
    DaemonRun first;
    first.StartReady({}, {std::to_string(kBasePort)});
    ASSERT_TRUE(Browse(kBasePort, kRequest).has_value());
  }
  DaemonRun second;
  second.StartReady({}, {std::to_string(kBasePort)});
  const std::optional<std::string> answer = Browse(kBasePort, kRequest);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->empty());
  EXPECT_EQ(second.Errors(), "");
}

// A console is often a pipe, and its reader may go away: every console line then fails
// with EPIPE, and the daemon goes on serving.
TEST(ServiceFaults, AConsoleNobodyReadsDoesNotEndTheDaemon) {
  DaemonRun run;
  run.LeaveConsoleUnread();
  run.Start({}, {std::to_string(kBasePort)});
  ASSERT_TRUE(run.AwaitPorts({kBasePort, kBasePort + 1},
                             {kRootPort, kFirstMonPort, kFirstMonPort + 1}))
      << run.Errors();
  for (int connection = 0; connection < 2; ++connection) {  // each prints console lines
    const std::optional<std::string> answer = Browse(kBasePort, kRequest);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->empty());
  }
  EXPECT_TRUE(run.Running());
}

}  // namespace
}  // namespace qortest
