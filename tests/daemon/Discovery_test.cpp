// The discovery responder on UDP port 7890.
#include <gtest/gtest.h>

#include "DaemonHarness.h"

namespace qortest {
namespace {

const Bytes kQuery{0x5E, 0x01, 0x61, 0x01, 0x00, 0xF4, 0xF5};

struct ReplyCase {
  const char* name;
  std::string controllers;
  int base;
  Bytes reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryReply : public ::testing::TestWithParam<ReplyCase> {};

// The reply depends only on the count and the base port. The proxies need not be able to
// listen there (ports 80 and 81 need root): the responder answers for them all the same.
TEST_P(DiscoveryReply, CarriesCountBasePortAndFirstMonitorPort) {
  const ReplyCase& c = GetParam();
  DaemonRun run;
  run.StartReady({"--controllers", c.controllers}, {std::to_string(c.base)});
  UdpClient manager;
  manager.SendTo(kRootPort, kQuery);
  const std::optional<Bytes> reply = manager.Receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(Hex(*reply), Hex(c.reply));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DiscoveryReply,
    ::testing::Values(
        ReplyCase{"TwoControllersBase81", "254:0,254:1", 81,
                  {0x5E, 0x01, 0x61, 0x05, 0x00, 0x02, 0x51, 0x00, 0xD3, 0x1E, 0x49}},
        ReplyCase{"OneControllerBase80", "254:0", 80,
                  {0x5E, 0x01, 0x61, 0x05, 0x00, 0x01, 0x50, 0x00, 0xD3, 0x1E, 0x47}},
        // 18080 = 0x46A0; checksum 05 + 04 + A0 + 46 + D3 + 1E = 0x1E0 -> 0xE0.
        ReplyCase{"FourControllersHighBase", "254:0,254:1,254:2,254:3", kBasePort,
                  {0x5E, 0x01, 0x61, 0x05, 0x00, 0x04, 0xA0, 0x46, 0xD3, 0x1E, 0xE0}}),
    [](const auto& param) { return std::string(param.param.name); });

// The responder handles datagrams in order, so when a good query sent last is the first
// thing answered, none of those before it was answered.
TEST(Discovery, OnlyWellFormedQueriesAreAnswered) {
  DaemonRun run;
  run.StartReady({}, {std::to_string(kBasePort)});
  const Bytes unanswered[] = {
      Frame({0x23}),                       // another command
      Frame({0xF5}),                       // another command
      WithBadChecksum(kQuery),             // wrong checksum
      {0x5E, 0x01, 0x62, 0x01, 0x00, 0xF4, 0xF5},  // wrong lead-in
      {0x5E, 0x01, 0x61, 0x00},            // frame test passes, no command code
      {0x5E, 0x01, 0x61, 0x00, 0x00, 0x00},       // L = 0, command byte is not F4
      {0x5E, 0x01, 0x61},                  // too short
      {},                                  // empty
  };
  UdpClient manager;
  for (const Bytes& datagram : unanswered) manager.SendTo(kRootPort, datagram);
  // The length field says 3 but the checksum covers what was received: answered.
  const Bytes lengthMismatch = [] {
    Bytes query{0x5E, 0x01, 0x61, 0x03, 0x00, 0xF4, 0x00};
    query.back() = static_cast<uint8_t>(0x03 + 0xF4);
    return query;
  }();
  manager.SendTo(kRootPort, lengthMismatch);
  const std::optional<Bytes> reply = manager.Receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), 11u);
  EXPECT_EQ((*reply)[5], 2);
  EXPECT_FALSE(manager.Receive(300ms).has_value()) << "a second answer came";
}

TEST(Discovery, EachManagerGetsItsOwnAnswer) {
  DaemonRun run;
  run.StartReady({}, {std::to_string(kBasePort)});
  UdpClient first;
  UdpClient second;
  first.SendTo(kRootPort, kQuery);
  second.SendTo(kRootPort, kQuery);
  EXPECT_TRUE(first.Receive().has_value());
  EXPECT_TRUE(second.Receive().has_value());
}

}  // namespace
}  // namespace qortest
