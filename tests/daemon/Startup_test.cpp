// Start-up: argument check, banner, device nodes, discovery and the console list.
#include <gtest/gtest.h>

#include "DaemonHarness.h"

namespace qortest {
namespace {

std::string ControllerLine(int index, int port) {
  return "\nController[" + std::to_string(index) +
         "] Http: Starting accept new client connection on port[" + std::to_string(port) + "].\n";
}

std::string ControllerList(const std::vector<int>& deviceNumbers) {
  std::string list;
  if (!deviceNumbers.empty()) {
    list += "================================\n";
    for (size_t k = 0; k < deviceNumbers.size(); ++k)
      list += std::to_string(k + 1) + "\t\t/dev/qormsr" + std::to_string(deviceNumbers[k]) + "\r\n";
    list += "================================\n";
  }
  return list + std::to_string(deviceNumbers.size()) + " controllers found.\n";
}

// Runs the daemon attached to server until it ends by itself; returns what it printed and
// fails unless it ended with status 0.
std::string RunToExit(const SimServer& server, const std::vector<std::string>& daemonArgs) {
  DaemonRun run;
  server.StartDaemon(run, daemonArgs);
  const std::optional<int> status = run.WaitForExit();
  EXPECT_EQ(status, std::optional<int>(0)) << run.Output() << run.Errors();
  return run.Output();
}

struct EarlyExitCase {
  const char* name;
  std::vector<std::string> args;
  std::string lastLine;
};

void PrintTo(const EarlyExitCase& c, std::ostream* os) { *os << c.name; }

class EarlyExit : public ::testing::TestWithParam<EarlyExitCase> {};

// Every early exit prints the banner and one line, ends with status 0 and leaves the
// nodes as they were.
TEST_P(EarlyExit, PrintsBannerAndItsLineAndLeavesNodesAlone) {
  const EarlyExitCase& c = GetParam();
  SimServer server;
  ASSERT_NO_FATAL_FAILURE(server.Start({"--node", "0=254:0", "--node", "3=254:3"}));
  EXPECT_EQ(RunToExit(server, c.args), kStartBanner + c.lastLine);
  EXPECT_EQ(server.Nodes(), (std::vector<std::string>{"0=254:0 666", "3=254:3 666"}));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, EarlyExit,
    ::testing::Values(
        EarlyExitCase{"NoArgument", {}, "Usage: qorhttp begin_of_tcp_port\r\n"},
        EarlyExitCase{"TwoArguments", {"8080", "8081"}, "Usage: qorhttp begin_of_tcp_port\r\n"},
        EarlyExitCase{"Zero", {"0"}, "Invalid TCP Port\r\n"},
        EarlyExitCase{"Negative", {"-81"}, "Invalid TCP Port\r\n"},
        EarlyExitCase{"Letters", {"http"}, "Invalid TCP Port\r\n"},
        // A base whose fourth controller port would pass 65535 is refused.
        EarlyExitCase{"PastLastPort", {"65533"}, "Invalid TCP Port\r\n"},
        EarlyExitCase{"HugeNumber", {"4294967377"}, "Invalid TCP Port\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Startup, NoDriverPrintsOnlyTheBannerAndRemovesTheFirstFourNodes) {
  SimServer server;
  ASSERT_NO_FATAL_FAILURE(server.Start(
      {"--controllers", "", "--node", "0=254:0", "--node", "3=254:3", "--node", "4=254:4"}));
  EXPECT_EQ(RunToExit(server, {std::to_string(kBasePort)}), kStartBanner);
  EXPECT_EQ(server.Nodes(), std::vector<std::string>{"4=254:4 666"});
}

TEST(Startup, TwoControllersPrintTheExactConsole) {
  DaemonRun run;
  run.StartReady({}, {std::to_string(kBasePort)});
  EXPECT_EQ(run.Output(), kStartBanner + ControllerList({0, 1}) + ControllerLine(0, kBasePort) +
                              ControllerLine(1, kBasePort + 1) + kReadyLine);
  EXPECT_EQ(run.Errors(), "");
}

// Kept nodes are numbered without gaps whatever their minors, with owner-only access; the
// nodes tried on the way are gone again, and no major below the first that answered is tried.
TEST(Startup, NodesAreMadeForTheHighestAnsweringMajorOnly) {
  struct Case {
    std::string controllers;
    std::vector<std::string> nodes;
    std::vector<int> listed;
  };
  const Case cases[] = {
      {"254:0,254:2", {"0=254:0 600", "1=254:2 600"}, {0, 1}},
      {"253:0,254:3", {"0=254:3 600"}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controllers);
    SimServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start({"--controllers", c.controllers}));
    DaemonRun run;
    server.StartDaemon(run, {std::to_string(kBasePort)});
    ASSERT_TRUE(run.WaitForOutput(kReadyLine)) << run.Output() << run.Errors();
    EXPECT_NE(run.Output().find(ControllerList(c.listed)), std::string::npos) << run.Output();
    EXPECT_EQ(server.Nodes(), c.nodes);
  }
}

TEST(Startup, FiveAnsweringNodesRegisterTheFourLowest) {
  DaemonRun run;
  run.StartReady({"--controllers", "254:0,254:1,254:2,254:3,254:4", "--node", "4=254:4"},
                 {std::to_string(kBasePort)});
  const std::string output = run.Output();
  EXPECT_NE(output.find(ControllerList({0, 1, 2, 3})), std::string::npos) << output;
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(output.find(ControllerLine(i, kBasePort + i)), std::string::npos) << output;
  EXPECT_EQ(output.find("Controller[4]"), std::string::npos) << output;
}

// A node made outside the daemon above the swept ones is found by discovery: its entry's
// index and device number differ.
TEST(Startup, EntriesKeepTheDeviceNumbersTheyWereFoundAt) {
  DaemonRun run;
  run.StartReady({"--controllers", "254:0,254:1", "--node", "6=254:1"},
                 {std::to_string(kBasePort)});
  const std::string output = run.Output();
  EXPECT_NE(output.find(ControllerList({0, 1, 6}) + ControllerLine(0, kBasePort) +
                        ControllerLine(1, kBasePort + 1) + ControllerLine(2, kBasePort + 2)),
            std::string::npos)
      << output;
  // The third entry serves on the third ports.
  EXPECT_TRUE(Ask(kFirstMonPort + 2, Frame({0x19})).has_value());
}

struct PortCase {
  const char* name;
  std::string argument;
  int firstPort;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class BasePort : public ::testing::TestWithParam<PortCase> {};

TEST_P(BasePort, ControllerLinesShowBaseAndBasePlusOne) {
  const PortCase& c = GetParam();
  DaemonRun run;
  run.StartReady({}, {c.argument});
  const std::string output = run.Output();
  EXPECT_NE(output.find(ControllerLine(0, c.firstPort) + ControllerLine(1, c.firstPort + 1) +
                        kReadyLine),
            std::string::npos)
      << output;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BasePort,
    ::testing::Values(PortCase{"TrailingLetters", "18090abc", 18090},
                      PortCase{"LeadingSpaceAndSign", " +18100", 18100},
                      PortCase{"AboveSignedShort", "40000", 40000},
                      PortCase{"HighestAccepted", "65532", 65532}),
    [](const auto& param) { return std::string(param.param.name); });

// With no room for threads every creation fails; the daemon says so for each and goes on.
TEST(Startup, ThreadCreationFailuresAreReportedAndTheDaemonGoesOn) {
  DaemonRun run;
  run.Start({"--controllers", "254:0"}, {std::to_string(kBasePort)},
            {"prlimit", "--stack=1099511627776", "--"});
  ASSERT_TRUE(run.WaitForOutput(kReadyLine)) << run.Output() << run.Errors();
  EXPECT_EQ(run.Output(), kStartBanner +
                              "Failed to create MonSrvThread for controller#00\n"
                              "Failed to create HttpSrvThread for controller#00\n" +
                              ControllerList({0}) + "Failed to create RootSrvThread.\n" +
                              ControllerLine(0, kBasePort) + kReadyLine);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(run.Running());
}

}  // namespace
}  // namespace qortest
