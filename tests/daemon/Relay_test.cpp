// The monitor relay on UDP port 7891 + index: frames in, the firmware's replies out.
#include <gtest/gtest.h>

#include "DaemonHarness.h"

namespace qortest {
namespace {

const Bytes kSysInfo = Frame({0x23});
const Bytes kPollEvent = Frame({0x19});

class Relay : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> simArgs = {}) {
    simArgs.insert(simArgs.end(), {"--trace", tracePath_});
    run_.StartReady(simArgs, {std::to_string(kBasePort)});
  }
  Trace Traced() { return ReadTrace(tracePath_); }

  ScratchDir scratch_;
  std::string tracePath_ = scratch_.Path("trace");
  DaemonRun run_;
};

// What reached the firmware is what the manager sent, and what came back is what the
// firmware answered, on the controller the port belongs to.
TEST_F(Relay, FramesTravelUnchangedBothWays) {
  Start();
  struct Case {
    uint16_t port;
    int controller;
    Bytes request;
  };
  const Case cases[] = {
      {kFirstMonPort, 0, kSysInfo},
      {kFirstMonPort + 1, 1, kPollEvent},
      // Frames the light test lets through although the library would reject them.
      {kFirstMonPort, 0, {0x5E, 0x01, 0x61, 0x00}},
      {kFirstMonPort, 0, {0x5E, 0x01, 0x61, 0x05, 0x00, 0x23, 0x28}},  // length says 5
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(Hex(cases[i].request));
    const std::optional<Bytes> reply = Ask(cases[i].port, cases[i].request);
    ASSERT_TRUE(reply.has_value());
    const Trace trace = Traced();
    ASSERT_EQ(trace.exchanges.size(), i + 1);
    const TracedExchange& exchange = trace.exchanges.back();
    EXPECT_EQ(exchange.controller, cases[i].controller);
    EXPECT_EQ(Hex(exchange.request), Hex(cases[i].request));
    EXPECT_EQ(Hex(exchange.reply), Hex(*reply));
    EXPECT_FALSE(reply->empty());
  }
}

// The relay takes datagrams in order and answers only after an exchange: when a good frame
// sent last is the only one exchanged, none before it reached the firmware or was answered.
TEST_F(Relay, DatagramsThatAreNoFramesAreDropped) {
  Start();
  const Bytes dropped[] = {
      WithBadChecksum(kSysInfo),
      {0x5E},
      {0x5E, 0x01},
      {0x5E, 0x01, 0x61},
      {0x5E, 0x02, 0x61, 0x01, 0x00, 0x23, 0x24},  // wrong lead-in
      {},
  };
  UdpClient manager;
  for (const Bytes& datagram : dropped) manager.SendTo(kFirstMonPort, datagram);
  manager.SendTo(kFirstMonPort, kPollEvent);
  const std::optional<Bytes> reply = manager.Receive();
  ASSERT_TRUE(reply.has_value());
  const Trace trace = Traced();
  ASSERT_EQ(trace.exchanges.size(), 1u);
  EXPECT_EQ(Hex(trace.exchanges[0].request), Hex(kPollEvent));
  EXPECT_EQ(Hex(*reply), Hex(trace.exchanges[0].reply));
}

// An exchange that returns no reply still answers the manager, with an empty datagram.
TEST_F(Relay, NoReplyFromTheControllerGivesAnEmptyDatagram) {
  Start({"--fail-ioctl", "0=read"});
  const std::optional<Bytes> reply = Ask(kFirstMonPort, kSysInfo);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->empty()) << Hex(*reply);
  // The relay goes on: the other controller answers as usual.
  const std::optional<Bytes> other = Ask(kFirstMonPort + 1, kSysInfo);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->empty());
}

TEST_F(Relay, EachManagerGetsTheAnswerToItsOwnRequest) {
  Start();
  UdpClient first;
  UdpClient second;
  first.SendTo(kFirstMonPort, kSysInfo);
  second.SendTo(kFirstMonPort, kPollEvent);
  const std::optional<Bytes> firstReply = first.Receive();
  const std::optional<Bytes> secondReply = second.Receive();
  ASSERT_TRUE(firstReply.has_value());
  ASSERT_TRUE(secondReply.has_value());
  const Trace trace = Traced();
  ASSERT_EQ(trace.exchanges.size(), 2u);
  for (const TracedExchange& exchange : trace.exchanges) {
    const Bytes& expected = exchange.request == kSysInfo ? *firstReply : *secondReply;
    EXPECT_EQ(Hex(exchange.reply), Hex(expected));
  }
}

}  // namespace
}  // namespace qortest
