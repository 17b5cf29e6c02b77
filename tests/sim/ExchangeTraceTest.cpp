/*
 * Checks ExchangeTrace by feeding it made-up sequences of writes, reads, clears and closes and
 * reading back the lines it prints. Trace calls the trace's On callbacks in step order with one
 * shared time point, writing into an in-memory stream, then Finish and the trace's destruction
 * close it off before the text is split into lines. The tests look for fields such as pid, tid,
 * ctrl, end and the hex request and reply, and count lines holding OVERLAP, which the cases expect
 * only when one exchange goes on after another in the same process began.
 */
#include "ExchangeTrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qorsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Used when a step gives no bytes; the tests compare them only as the lowercase hex the trace
// prints.
const Bytes kRequest = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24};
const Bytes kReply = {0x5E, 0x01, 0x61, 0x02, 0x00, 0x41, 0x42, 0x85};

// What a sequence of calls on the channel looks like to the trace.
struct Step {
  // kind chooses which trace callback Trace calls for the step.
  enum Kind { kWrite, kRead, kClear, kClose } kind;
  int pid;
  int tid;
  int controller;
  Bytes bytes;      // written or delivered
  uint64_t session = 0;  // 0: one session per thread and controller
};

// Write and Read default to kRequest and kReply; EmptyRead is a read that delivered nothing,
// passed to the trace with size 0.
Step Write(int pid, int tid, int controller, Bytes bytes = kRequest) {
  return {Step::kWrite, pid, tid, controller, std::move(bytes)};
}
Step Read(int pid, int tid, int controller, Bytes bytes = kReply) {
  return {Step::kRead, pid, tid, controller, std::move(bytes)};
}
Step EmptyRead(int pid, int tid, int controller) { return {Step::kRead, pid, tid, controller, {}}; }
Step Clear(int pid, int tid, int controller) { return {Step::kClear, pid, tid, controller, {}}; }

// Runs the steps through a trace and returns its lines, the stream closed.
std::vector<std::string> Trace(const std::vector<Step>& steps, bool finish = true) {
  char* text = nullptr;
  size_t size = 0;
  // open_memstream grows text as the trace writes; both text and size are valid after fclose.
  std::FILE* out = open_memstream(&text, &size);
  {
    // The inner scope destroys trace before fclose, so anything it writes when destroyed still
    // lands in the stream.
    ExchangeTrace trace(out);
    // One time point for all steps, so the output does not depend on how fast the test runs.
    const auto now = ExchangeTrace::Clock::now();
    for (const Step& s : steps) {
      // tid * 16 + controller: tid 2 on controller 1 gives session 33; pairs stay apart while
      // controller is below 16.
      const uint64_t session = s.session != 0 ? s.session : static_cast<uint64_t>(s.tid * 16 + s.controller);
      const Caller caller{session, s.pid, s.tid};
      switch (s.kind) {
        // Enumerators count up from zero, so each value is the minor that kLayout gives the
        // controller with that behaviour; reordering them or inserting one breaks the match with
        // the layout strings.
        case Step::kWrite: trace.OnWrite(caller, s.controller, s.bytes.data(), s.bytes.size(), now); break;
        case Step::kRead: trace.OnRead(caller, s.controller, s.bytes.data(), s.bytes.size(), now); break;
        case Step::kClear: trace.OnClear(caller, s.controller, now); break;
        case Step::kClose: trace.OnSessionClosed(session, now); break;
      }
    }
    // Finish ends whatever exchange is still open; the case with a reply cut short relies on it
    // for "end=stopped".
    if (finish) trace.Finish(now);
  }
  std::fclose(out);
  std::vector<std::string> lines;
  std::istringstream in(std::string(text, size));
  std::free(text);
  // Every controller in kLayout sits at this major; the probe tests use 253 for a device number
  // with no controller behind it.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Must agree with the "2=2" after --busy in kLayout: controller kBusy answers busy this many
  // times before it takes a write.
  return lines;
}

// Counts lines that contain part, each line once however often part appears in it.
size_t Count(const std::vector<std::string>& lines, const std::string& part) {
  // Handed to qorsim by main as flag and value pairs; a value m=n sets n for the controller at
  // minor m, so "10=11" gives kAlwaysBusy eleven busy answers, and a bare number such as "5" picks
  // a controller with no setting.
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

TEST(ExchangeTraceTest, OneLinePerExchangeWithRequestAndReply) {
  const auto lines = Trace({Write(100, 101, 0), Read(100, 101, 0)});
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_NE(line.find(" pid=100 tid=101 ctrl=0 end=reply "), std::string::npos) << line;
  EXPECT_NE(line.find(" request=5e016101002324 reply=5e01610200414285"), std::string::npos) << line;
  EXPECT_EQ(line.find("OVERLAP"), std::string::npos);
}

TEST(ExchangeTraceTest, GathersPiecesAndSplitReplies) {
  const Bytes first(1031, 0xAA), last = {0xBB};
  // Two clears, a piece, two clears, the last piece, then an empty read and a reply split across
  // two reads.
  const auto lines = Trace({Clear(1, 1, 0), Clear(1, 1, 0), Write(1, 1, 0, first), Clear(1, 1, 0),
                            Clear(1, 1, 0), Write(1, 1, 0, last), EmptyRead(1, 1, 0),
                            Read(1, 1, 0, Bytes(kReply.begin(), kReply.begin() + 3)),
                            Read(1, 1, 0, Bytes(kReply.begin() + 3, kReply.end()))});
  ASSERT_EQ(lines.size(), 1u);
  // Built once and shared by many tests; kSysInfo draws a reply longer than a status reply,
  // kPollEvent one exactly kStatusReplySize long, as ACommandGetsItsReplyFrame checks.
  EXPECT_NE(lines[0].find("end=reply"), std::string::npos);
  // 1031 bytes of 0xAA and one of 0xBB print as 2062 'a' then "bb", so both pieces join into one
  // request.
  EXPECT_NE(lines[0].find("request=" + std::string(2062, 'a') + "bb "), std::string::npos);
  EXPECT_NE(lines[0].find("reply=5e01610200414285"), std::string::npos);
}

TEST(ExchangeTraceTest, ExchangesThatEndWithoutAWholeReplySayHow) {
  // Removes whatever was at the path first, so a test can give an existing path a new device
  // number without tripping over EEXIST.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* end;
  };
  // In "the simulator stopped" only the reply's first byte arrives before Finish.
  const Case cases[] = {
      {"a new request after giving up", {Write(1, 1, 0), EmptyRead(1, 1, 0), Write(1, 1, 0), Read(1, 1, 0)}, "end=no-reply"},
      {"a clear after reading", {Write(1, 1, 0), EmptyRead(1, 1, 0), Clear(1, 1, 0)}, "end=no-reply"},
      {"the descriptor closed", {Write(1, 1, 0), {Step::kClose, 1, 1, 0, {}}}, "end=closed"},
      {"the simulator stopped", {Write(1, 1, 0), Read(1, 1, 0, {0x5E})}, "end=stopped"},
  };
  for (const Case& c : cases) {
    // Clears errno first and keeps it only on a -1 result, so error is 0 whenever the call
    // succeeded, even if errno still held an older value.
    const auto lines = Trace(c.steps);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_NE(lines[0].find(c.end), std::string::npos) << c.what << ": " << lines[0];
    EXPECT_EQ(Count(lines, "OVERLAP"), 0u) << c.what;
  }
}

TEST(ExchangeTraceTest, ReportsOverlapOnlyWhenAnExchangeGoesOnAfterAnotherBegan) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    size_t overlaps;
  };
  const Case cases[] = {
      {"one after the other, two threads, two controllers",
       {Write(1, 1, 0), Read(1, 1, 0), Write(1, 2, 1), Read(1, 2, 1), Write(1, 1, 0), Read(1, 1, 0)}, 0},
      {"the second made whole between write and read of the first",
       {Write(1, 1, 0), Write(1, 2, 1), Read(1, 2, 1), Read(1, 1, 0)}, 1},
      {"both under way, each goes on",
       {Write(1, 1, 0), Write(1, 2, 1), EmptyRead(1, 1, 0), EmptyRead(1, 2, 1), Read(1, 2, 1), Read(1, 1, 0)}, 1},
      {"two threads on one controller",
       {Write(1, 1, 0), Write(1, 2, 0), Read(1, 2, 0), EmptyRead(1, 1, 0)}, 1},
      {"a piece of a long request after another began",
       {Clear(1, 1, 0), Write(1, 1, 0, Bytes(1031, 1)), Write(1, 2, 1), Read(1, 2, 1), Clear(1, 1, 0)}, 1},
      {"one thread, two controllers at once",
       {Write(1, 1, 0), Write(1, 1, 1), Read(1, 1, 1), Read(1, 1, 0)}, 1},
      {"one thread gives up on one controller and turns to another",
       {Write(1, 1, 0), EmptyRead(1, 1, 0), Write(1, 1, 1), Read(1, 1, 1)}, 0},
      {"an exchange given up, then another thread",
       {Write(1, 1, 0), EmptyRead(1, 1, 0), Write(1, 2, 0), Read(1, 2, 0), Write(1, 1, 0), Read(1, 1, 0)}, 0},
      {"different processes",
       {Write(1, 1, 0), Write(2, 2, 1), Read(2, 2, 1), Read(1, 1, 0)}, 0},
  };
  for (const Case& c : cases) {
    const auto lines = Trace(c.steps);
    EXPECT_EQ(Count(lines, "OVERLAP"), c.overlaps) << c.what;
    for (const std::string& line : lines) {
      // OVERLAP lines begin with that word, and each must name pid 1, the process in every
      // overlapping case.
      if (line.rfind("OVERLAP", 0) == 0) {
        EXPECT_NE(line.find(" pid=1 "), std::string::npos) << line;
      }
    }
  }
}

TEST(ExchangeTraceTest, OneOverlapLinePerExchangeThatWentOn) {
  std::vector<Step> steps = {Write(1, 1, 0), Write(1, 2, 1), Read(1, 2, 1)};
  // Fifty empty reads by the overlapped exchange still yield only one OVERLAP line.
  for (int i = 0; i < 50; ++i) steps.push_back(EmptyRead(1, 1, 0));
  EXPECT_EQ(Count(Trace(steps), "OVERLAP"), 1u);
}

}  // namespace
}  // namespace qorsim
