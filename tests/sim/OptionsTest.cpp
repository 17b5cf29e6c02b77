/*
 * Exercises ParseOptions, which turns launcher arguments into LaunchOptions or else returns an
 * error string or a help flag. LaunchOptions holds the simulator config (controllers, nodes, trace
 * path and per-controller faults), the command after "--" and the serve flag. The tests cover the
 * defaults, values given both as "--opt value" and "--opt=value", an empty controller list, help,
 * and the error messages, which are matched by substring.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorsim {
namespace {

using Args = std::vector<std::string>;

TEST(OptionsTest, DefaultsToTwoControllersAtMajor254) {
  // With no --controllers, two controllers are made at major 254, minors 0 and 1.
  const ParsedOptions parsed = ParseOptions({"--", "qorhttp", "8000"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const LaunchOptions& options = *parsed.options;
  ASSERT_EQ(options.simulator.controllers.size(), 2u);
  EXPECT_EQ(options.simulator.controllers[0].device, (DeviceNumber{254, 0}));
  EXPECT_EQ(options.simulator.controllers[1].device, (DeviceNumber{254, 1}));
  EXPECT_EQ(options.command, (Args{"qorhttp", "8000"}));
  EXPECT_FALSE(options.serve);
  EXPECT_TRUE(options.simulator.nodes.empty());
  EXPECT_TRUE(options.simulator.tracePath.empty());
}

TEST(OptionsTest, ReadsControllersNodesTraceAndFaults) {
  // Fault options name a controller by its index in the --controllers list. For example, "--busy
  // 1=3" gives the second controller (10:3) busyAnswers 3, and "--split 0=2" gives the first one
  // replyReads 2. A bare "--fail-ioctl 2" with no kinds fails every request kind on the third
  // controller.
  const ParsedOptions parsed = ParseOptions(
      {"--controllers=10:1,10:3,7:0", "--node", "4=10:3", "--node=12=1:2", "--trace", "t.log",
       "--busy", "1=3", "--split", "0=2", "--delay", "1=250", "--no-reply", "2", "--corrupt", "1",
       "--fail-ioctl", "0=write,clear-read", "--fail-ioctl", "2", "--", "prog", "--busy"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const SimulatorConfig& sim = parsed.options->simulator;
  ASSERT_EQ(sim.controllers.size(), 3u);
  EXPECT_EQ(sim.controllers[2].device, (DeviceNumber{7, 0}));
  ASSERT_EQ(sim.nodes.size(), 2u);
  // Nodes keep the order they were given in, and the number before "=" becomes the node number.
  // The node "12=1:2" is accepted although no controller is at 1:2.
  EXPECT_EQ(sim.nodes[0].number, 4u);
  EXPECT_EQ(sim.nodes[0].device, (DeviceNumber{10, 3}));
  EXPECT_EQ(sim.nodes[1].number, 12u);
  EXPECT_EQ(sim.tracePath, "t.log");

  const Faults& first = sim.controllers[0].faults;
  EXPECT_EQ(first.replyReads, 2);
  // The comma-separated kinds after "=" are ORed into one bitmask of RequestKind values.
  EXPECT_EQ(first.failingRequests,
            static_cast<unsigned>(RequestKind::kWrite) | static_cast<unsigned>(RequestKind::kClearRead));
  const Faults& second = sim.controllers[1].faults;
  EXPECT_EQ(second.busyAnswers, 3);
  EXPECT_EQ(second.replyDelay, std::chrono::milliseconds(250));
  EXPECT_TRUE(second.corruptChecksum);
  EXPECT_FALSE(second.noReply);
  const Faults& third = sim.controllers[2].faults;
  EXPECT_TRUE(third.noReply);
  EXPECT_EQ(third.failingRequests, kAllRequestKinds);
  // Everything after -- belongs to the command, options included.
  EXPECT_EQ(parsed.options->command, (Args{"prog", "--busy"}));
}

TEST(OptionsTest, AnEmptyListMakesNoControllers) {
  // An empty string for --controllers yields zero controllers rather than an error. --serve runs
  // without any command.
  const ParsedOptions parsed = ParseOptions({"--controllers", "", "--serve"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_TRUE(parsed.options->simulator.controllers.empty());
  EXPECT_TRUE(parsed.options->serve);
  EXPECT_TRUE(parsed.options->command.empty());
}

TEST(OptionsTest, HelpIsNotAnError) {
  // --help yields no options and counts as help rather than a parse error, even after valid
  // options.
  const ParsedOptions parsed = ParseOptions({"--busy", "0=1", "--help"});
  EXPECT_TRUE(parsed.help);
  EXPECT_FALSE(parsed.options);
}

TEST(OptionsTest, RejectsWhatItDoesNotUnderstand) {
  struct Case {
    Args args;
    const char* error;
  };
  // Among these, "254:0," fails on its trailing empty entry, 4096:0 fails as a major out of range,
  // and "--busy 2=1" fails because the default list has only controllers 0 and 1.
  const Case cases[] = {
      {{}, "no COMMAND"},
      {{"--trace", "t"}, "no COMMAND"},
      {{"--serve", "--", "prog"}, "--serve takes no COMMAND"},
      {{"--bogus", "--", "prog"}, "unknown option --bogus"},
      {{"--trace"}, "needs a value"},
      {{"--controllers", "254", "--", "prog"}, "is not MAJOR:MINOR"},
      {{"--controllers", "254:0,", "--", "prog"}, "is not MAJOR:MINOR"},
      {{"--controllers", "254:-1", "--", "prog"}, "is not MAJOR:MINOR"},
      {{"--controllers", "4096:0", "--", "prog"}, "is not MAJOR:MINOR"},
      {{"--controllers", "254:0,254:0", "--", "prog"}, "given twice"},
      {{"--node", "x=1:2", "--", "prog"}, "is not N=MAJOR:MINOR"},
      {{"--node", "1=1:2", "--node", "1=1:3", "--", "prog"}, "given twice"},
      {{"--busy", "2=1", "--", "prog"}, "--busy: there is no controller 2"},
      {{"--controllers", "", "--corrupt", "0", "--", "prog"}, "there is no controller 0"},
      {{"--busy", "0", "--", "prog"}, "is not CTRL=N"},
      {{"--split", "0=0", "--", "prog"}, "is not a number from 1"},
      {{"--delay", "0=-5", "--", "prog"}, "is not a number from 0"},
      {{"--no-reply", "first", "--", "prog"}, "is not a controller number"},
      {{"--fail-ioctl", "0=open", "--", "prog"}, "unknown request kind \"open\""},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_FALSE(parsed.options) << c.error;
    // A substring match lets the full message carry extra context, such as the option name.
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error << " / wanted " << c.error;
  }
}

}  // namespace
}  // namespace qorsim
