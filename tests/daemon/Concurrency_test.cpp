// Exchanges never overlap, whichever services and controllers make them.
#include <atomic>

#include <gtest/gtest.h>

#include "DaemonHarness.h"

namespace qortest {
namespace {

const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

// Browsers on both controllers and managers on both relays at once, for a few seconds.
// The simulator writes an OVERLAP line whenever two exchanges of the daemon interleave.
TEST(Concurrency, HttpAndRelayLoadOnTwoControllersNeverOverlaps) {
  ScratchDir scratch;
  const std::string tracePath = scratch.Path("trace");
  DaemonRun run;
  // Replies that take a while widen the window in which an unguarded exchange would overlap.
  run.StartReady({"--trace", tracePath, "--delay", "0=5", "--delay", "1=5", "--split", "0=3"},
                 {std::to_string(kBasePort)});

  const auto until = std::chrono::steady_clock::now() + 3s;
  std::atomic<int> pages{0}, emptyPages{0}, sent{0}, answered{0};
  std::vector<std::thread> clients;
  for (int controller = 0; controller < 2; ++controller) {
    clients.emplace_back([&, controller] {
      while (std::chrono::steady_clock::now() < until) {
        const std::optional<std::string> page =
            Browse(static_cast<uint16_t>(kBasePort + controller), kRequest);
        ++(page && !page->empty() ? pages : emptyPages);
      }
    });
    for (const Bytes& frame : {Frame({0x23}), Frame({0x19})}) {
      clients.emplace_back([&, controller, frame] {
        UdpClient manager;
        while (std::chrono::steady_clock::now() < until) {
          manager.SendTo(static_cast<uint16_t>(kFirstMonPort + controller), frame);
          ++sent;
          const std::optional<Bytes> reply = manager.Receive();
          if (reply && !reply->empty()) ++answered;
        }
      });
    }
  }
  for (std::thread& client : clients) client.join();

  const Trace trace = ReadTrace(tracePath);
  EXPECT_TRUE(trace.overlaps.empty()) << trace.overlaps.front();
  EXPECT_EQ(answered.load(), sent.load());
  EXPECT_GT(sent.load(), 20);
  EXPECT_GT(pages.load(), 4);
  EXPECT_EQ(emptyPages.load(), 0);
  int perController[2] = {0, 0};
  for (const TracedExchange& exchange : trace.exchanges) {
    EXPECT_EQ(exchange.end, "reply");
    if (exchange.controller == 0 || exchange.controller == 1) ++perController[exchange.controller];
  }
  EXPECT_GT(perController[0], 0);
  EXPECT_GT(perController[1], 0);
  EXPECT_TRUE(run.Running());
}

}  // namespace
}  // namespace qortest
