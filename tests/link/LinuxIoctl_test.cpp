/*
 * Exercises LinuxIoctlInterface against the FakeDriver singleton, which each test activates in
 * SetUp so that sleeps are recorded instead of taken. A test scripts the driver's answers, runs
 * init, the clears, send, recv or syncSend, and compares the driver's event trace and recorded
 * control blocks with exact expectations. init opens /dev/qormsrN, probes it and clears both
 * buffers. send retries busy and unexpected answers within fixed bounds. recv gathers reads until
 * the frame announced in its header is whole or an empty-read budget runs out, never storing past
 * capacity. syncSend cuts long requests into pieces of one data area.
 */
#include "LinuxIoctl.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "ControlBlock.h"
#include "FakeDriver.h"
#include "Frame.h"
#include "ScriptedTransport.h"

namespace qortest {
namespace {

namespace drv = qor::driver;
using Trace = std::vector<std::string>;

// Return codes written into a write block: kBusy makes send pause and write again, while kTaken
// ends the write with success.
constexpr uint32_t kBusy = drv::kReturnWriteBusy;
constexpr uint32_t kTaken = drv::kReturnWriteTaken;
// One driver data area, 1031 bytes in these tests: the largest single write and the data length of
// every read and clear.
constexpr int kPiece = static_cast<int>(drv::kPieceSize);

// A reply frame of exactly `size` bytes (at least 6).
Bytes FrameOfSize(size_t size) {
  // The subtraction is unsigned, so size must be at least kOverhead. Payload bytes follow i * 7 +
  // 1, so a shifted or dropped byte changes any comparison.
  Bytes payload(size - qor::frame::kOverhead);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
  return ReplyFrame(payload);
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

Trace Repeat(const Trace& part, int times) {
  Trace all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

template <typename T>
std::vector<T> Join(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const std::vector<T>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Names parameterised cases after their `name` field.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

class LinkTest : public testing::Test {
 protected:
  // Activate resets script and record before each test, and Deactivate makes sleeps real again.
  // Device paths stay answered by the driver either way.
  void SetUp() override { driver.Activate(); }
  void TearDown() override { driver.Deactivate(); }

  // Opens device 0 and forgets the traffic of the probe, so tests see only their own.
  void OpenLink() {
    // Without these clears, init's open, probe and clears would head every trace and calls list.
    ASSERT_TRUE(link.init(0));
    driver.trace.clear();
    driver.calls.clear();
  }

  // The common header every request carries.
  static void ExpectHeader(const DriverCall& call, uint32_t controlCode, uint32_t dataLength) {
    EXPECT_EQ(call.headerLength, drv::kHeaderLength);
    EXPECT_EQ(call.signature, std::string("QORMSR\0\0", 8));
    EXPECT_EQ(call.timeOut, drv::kTimeOut);
    EXPECT_EQ(call.controlCode, controlCode);
    // A nonzero value here means the transport passed stale bytes in the block.
    EXPECT_EQ(call.returnCode, 0u) << "block not zero-filled";
    EXPECT_EQ(call.dataLength, dataLength);
  }

  // The driver is one process-wide object, so anything a test leaves behind is cleared only by
  // Activate in the next SetUp.
  FakeDriver& driver = FakeDriver::Instance();
  LinuxIoctlInterface link;
};

// ---- init ----

struct ProbeCase {
  const char* name;
  Answer probe;
  bool opened;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public LinkTest, public testing::WithParamInterface<ProbeCase> {};

// The device stays open only for a call result of 0 together with return code 63. A failing probe,
// any other return code, or a call result of 1 closes it again, leaving no fake descriptor open.
TEST_P(ProbeTest, OnlyACleanProbeAnswerKeepsTheDeviceOpen) {
  driver.probe = GetParam().probe;
  const bool opened = link.init(0);
  EXPECT_EQ(opened, GetParam().opened);
  if (opened) {
    EXPECT_NE(link.nDeviceFd, -1);
    EXPECT_EQ(driver.openFds.size(), 1u);
    // The clears run only after a successful probe, write buffer first.
    EXPECT_EQ(driver.trace, (Trace{"open /dev/qormsr0", "probe", "clear-write", "clear-read"}));
  } else {
    EXPECT_EQ(link.nDeviceFd, -1);
    EXPECT_TRUE(driver.openFds.empty());
    EXPECT_EQ(driver.trace, (Trace{"open /dev/qormsr0", "probe", "close"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Link, ProbeTest,
                         testing::Values(ProbeCase{"Controller", {0, 63}, true},
                                         ProbeCase{"OtherReturnCode", {0, 62}, false},
                                         ProbeCase{"ReturnCodeZero", {0, 0}, false},
                                         ProbeCase{"CallFails", {-1, 63}, false},
                                         ProbeCase{"CallReturnsOne", {1, 63}, false}),
                         CaseName<ProbeCase>);

TEST_F(LinkTest, InitOpensTheNumberedNodeForReadingAndWriting) {
  for (int n : {0, 3, 12, 15}) {
    // Activate inside the loop resets trace and openFlags, so each iteration sees only its own
    // open.
    driver.Activate();
    driver.presentDevices = {n};
    LinuxIoctlInterface device;
    ASSERT_TRUE(device.init(n)) << n;
    EXPECT_EQ(driver.trace.front(), "open /dev/qormsr" + std::to_string(n));
    EXPECT_EQ(driver.openFlags, std::vector<int>{O_RDWR});
  }
}

TEST_F(LinkTest, ProbeBlockCarriesItsShortControlCode) {
  ASSERT_TRUE(link.init(0));
  ASSERT_EQ(driver.calls.size(), 3u);
  EXPECT_EQ(driver.calls[0].request, drv::kRequestProbe);
  // The probe is the first of three calls, before the two clears, and carries control code 0x806
  // with no data.
  ExpectHeader(driver.calls[0], 0x806, 0);
  EXPECT_EQ(driver.calls[0].fd, link.nDeviceFd);
}

TEST_F(LinkTest, MissingNodeFailsWithoutProbe) {
  // Device 5 is not in presentDevices, so open fails and init stops before any ioctl.
  EXPECT_FALSE(link.init(5));
  EXPECT_EQ(link.nDeviceFd, -1);
  EXPECT_EQ(driver.trace, Trace{"open /dev/qormsr5"});
}

TEST_F(LinkTest, ClosedObjectMayBeProbedAgain) {
  driver.presentDevices = {0, 1};
  driver.probe = {0, 62};
  // A rejected probe closes its node, so the same object can then open another device. One entry
  // in openFds shows the first descriptor is no longer open.
  EXPECT_FALSE(link.init(0));
  driver.probe = {0, 63};
  EXPECT_TRUE(link.init(1));
  EXPECT_EQ(driver.openFds.size(), 1u);
  EXPECT_EQ(driver.trace.back(), "clear-read");
}

TEST_F(LinkTest, FailingClearsDoNotSpoilInit) {
  // A failing clear-write skips clear-read, yet init still reports success and keeps the device
  // open.
  driver.clearWrite = {-1, 0};
  EXPECT_TRUE(link.init(0));
  EXPECT_EQ(driver.trace, (Trace{"open /dev/qormsr0", "probe", "clear-write"}));
}

// ---- clears ----

TEST_F(LinkTest, ClearsCarryTheirRequestNumberAndFullDataLength) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  EXPECT_TRUE(link.ClearReadBuffer());
  EXPECT_TRUE(link.ClearWriteBuffer());
  ASSERT_EQ(driver.calls.size(), 2u);
  EXPECT_EQ(driver.calls[0].request, drv::kRequestClearRead);
  // Both clears announce the full 1031-byte data area although they carry no data.
  ExpectHeader(driver.calls[0], 0x90000803, 1031);
  EXPECT_EQ(driver.calls[1].request, drv::kRequestClearWrite);
  ExpectHeader(driver.calls[1], 0x90000804, 1031);
}

TEST_F(LinkTest, ClearResultsFollowOnlyTheCall) {
  struct Case {
    Answer clearWrite;
    Answer clearRead;
    bool both;
    Trace trace;
  };
  // In case two, call results 0 and 5 with return code 99 both succeed, because only a call result
  // of -1 fails a clear. In case three, a failing clear-write stops ClearReadWriteBuffer before
  // clear-read.
  const Case cases[] = {
      {{0, 0}, {0, 0}, true, {"clear-write", "clear-read"}},
      {{0, 99}, {5, 99}, true, {"clear-write", "clear-read"}},  // return code not examined
      {{-1, 0}, {0, 0}, false, {"clear-write"}},
      {{0, 0}, {-1, 0}, false, {"clear-write", "clear-read"}},
  };
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  for (const Case& c : cases) {
    driver.clearWrite = c.clearWrite;
    driver.clearRead = c.clearRead;
    driver.trace.clear();
    EXPECT_EQ(link.ClearReadWriteBuffer(), c.both);
    EXPECT_EQ(driver.trace, c.trace);
    // Each single clear is judged the same way on its own.
    EXPECT_EQ(link.ClearWriteBuffer(), c.clearWrite.call != -1);
    EXPECT_EQ(link.ClearReadBuffer(), c.clearRead.call != -1);
  }
}

// ---- send ----

TEST_F(LinkTest, WriteBlockCarriesTheBytes) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  const Bytes request = FrameOfSize(20);
  EXPECT_EQ(link.send(reinterpret_cast<const char*>(request.data()), 20), 20);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].request, drv::kRequestWrite);
  // A write block's data length is exactly the number of bytes sent, here 20.
  ExpectHeader(driver.calls[0], 0x90000802, 20);
  EXPECT_EQ(driver.calls[0].data, request);
}

struct WriteCase {
  const char* name;
  std::vector<Answer> answers;
  bool taken;
  Trace trace;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteAnswerTest : public LinkTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteAnswerTest, BusyPausesAndOddAnswersAreBounded) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  driver.writes.assign(GetParam().answers.begin(), GetParam().answers.end());
  driver.writeDefault = {0, 0};  // beyond the script: an answer that is never taken
  const Bytes request = FrameOfSize(9);
  EXPECT_EQ(link.send(reinterpret_cast<const char*>(request.data()), 9), GetParam().taken ? 9 : 0);
  EXPECT_EQ(driver.trace, GetParam().trace);
  // Every repetition passes the same block again.
  for (const DriverCall& call : driver.calls) EXPECT_EQ(call.data, request);
}

const Trace kWrite = {"write 9"};
// A busy answer is followed by a one-second sleep before the same block is written again.
const Trace kBusyWrite = {"write 9", "sleep 1"};

std::vector<Answer> Times(int n, Answer answer) { return std::vector<Answer>(n, answer); }

// Answers that are neither busy nor taken are retried without a pause, up to kMaxOddWriteAnswers
// writes in all.
const int kOdd = LinuxIoctlInterface::kMaxOddWriteAnswers;

// Ten busy answers are retried, but the eleventh still pauses and then gives up: 11 writes and 11
// sleeps. In OddAndBusyCountedApart, kOdd - 1 odd answers followed by ten busy ones still succeed,
// so each kind has its own count.
INSTANTIATE_TEST_SUITE_P(
    Link, WriteAnswerTest,
    testing::Values(
        WriteCase{"TakenAtOnce", {{0, kTaken}}, true, kWrite},
        WriteCase{"BusyTwiceThenTaken",
                  {{0, kBusy}, {0, kBusy}, {0, kTaken}},
                  true,
                  Join({Repeat(kBusyWrite, 2), kWrite})},
        WriteCase{"BusyTenTimesThenTaken", Join({Times(10, {0, kBusy}), {{0, kTaken}}}), true,
                  Join({Repeat(kBusyWrite, 10), kWrite})},
        WriteCase{"BusyElevenTimesFailsAfterTheLastPause", Times(11, {0, kBusy}), false,
                  Repeat(kBusyWrite, 11)},
        WriteCase{"CallFails", {{-1, kTaken}}, false, kWrite},
        WriteCase{"BusyThenCallFails", {{0, kBusy}, {-1, 0}}, false, Join({kBusyWrite, kWrite})},
        WriteCase{"OddAnswersRepeatAtOnce",
                  {{0, 0}, {0, 2}, {0, 63}, {0, 0xFFFFFFFF}, {0, kTaken}},
                  true,
                  Repeat(kWrite, 5)},
        WriteCase{"OddAnswersUpToTheLimit", Join({Times(kOdd - 1, {0, 7}), {{0, kTaken}}}), true,
                  Repeat(kWrite, kOdd)},
        WriteCase{"OddAnswersBeyondTheLimitFail", Times(kOdd, {0, 7}), false, Repeat(kWrite, kOdd)},
        WriteCase{"CallReturningNonZeroStillReadsReturnCode", {{3, kTaken}}, true, kWrite},
        WriteCase{"OddAndBusyCountedApart",
                  Join({Times(kOdd - 1, {0, 7}), Times(10, {0, kBusy}), {{0, kTaken}}}), true,
                  Join({Repeat(kWrite, kOdd - 1), Repeat(kBusyWrite, 10), kWrite})}),
    CaseName<WriteCase>);

TEST_F(LinkTest, LengthOutsideOnePieceIsRefusedWithoutACall) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  const std::vector<char> data(2 * drv::kPieceSize, 'x');
  // -1, one byte past a piece and two whole pieces are all refused before any ioctl is made.
  for (int length : {-1, kPiece + 1, 2 * kPiece}) {
    EXPECT_EQ(link.send(data.data(), length), 0) << length;
  }
  EXPECT_TRUE(driver.trace.empty());
  EXPECT_EQ(link.send(data.data(), kPiece), kPiece);
  EXPECT_EQ(link.send(nullptr, 0), 0);  // taken, but there was nothing to take
  EXPECT_EQ(driver.trace, (Trace{"write 1031", "write 0"}));
}

TEST_F(LinkTest, ClosedObjectNeitherSendsNorReceives) {
  char buffer[16];
  // Without init the descriptor is -1, so each call returns 0 without reaching the driver.
  EXPECT_EQ(link.send("abc", 3), 0);
  EXPECT_EQ(link.recv(buffer, sizeof buffer), 0);
  EXPECT_EQ(link.syncSend("abc", 3, buffer, sizeof buffer), 0);
  EXPECT_TRUE(driver.trace.empty());
}

// ---- recv ----

TEST_F(LinkTest, ReadBlockAsksForAFullPieceEveryTime) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  const Bytes reply = FrameOfSize(7);
  driver.Deliver(Slice(reply, 0, 3));
  // The frame arrives in two reads, and both ask for the full 1031-byte area however many bytes
  // are still missing.
  driver.Deliver(Slice(reply, 3, 7));
  char buffer[64];
  ASSERT_EQ(link.recv(buffer, sizeof buffer), 7);
  ASSERT_EQ(driver.calls.size(), 2u);
  for (const DriverCall& call : driver.calls) {
    EXPECT_EQ(call.request, drv::kRequestRead);
    ExpectHeader(call, 0x90000801, 1031);
  }
}

struct ReadCase {
  const char* name;
  std::vector<Delivery> deliveries;  // in turn; afterwards nothing is delivered
  int timeOut;
  int expected;        // the result; the first `expected` bytes delivered are the reply
  size_t reads;        // read requests issued
  size_t emptyPauses;  // 1 ms pauses
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTest : public LinkTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, GathersUntilTheFrameIsWhole) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  const ReadCase& c = GetParam();
  Bytes delivered;
  for (const Delivery& d : c.deliveries) {
    driver.reads.push_back(d);
    // A failing read delivers nothing, so only successful deliveries make up the expected byte
    // stream.
    if (d.call != -1) delivered.insert(delivered.end(), d.bytes.begin(), d.bytes.end());
  }
  link.setTimeOut(c.timeOut);
  std::vector<char> buffer(4096);
  const int got = link.recv(buffer.data(), static_cast<int>(buffer.size()));
  ASSERT_EQ(got, c.expected);
  // The reply is the first `expected` bytes in delivery order. Extra bytes after the frame in the
  // same read stay in the result.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), Slice(delivered, 0, c.expected));
  EXPECT_EQ(driver.Count("read"), c.reads);
  EXPECT_EQ(driver.Count("usleep 1000"), c.emptyPauses);
  EXPECT_EQ(driver.trace.size(), c.reads + c.emptyPauses) << "only reads and 1 ms pauses";
}

const Bytes kSeven = FrameOfSize(7);
// 1531 = 1031 + 500, so the first read fills a whole area.
const Bytes kLong = FrameOfSize(1531);  // needs two reads
const Bytes kGarbage = {1, 2, 3, 4, 5, 6, 7};

std::vector<Delivery> ByteByByte(const Bytes& bytes) {
  std::vector<Delivery> pieces;
  for (uint8_t b : bytes) pieces.push_back({0, {b}});
  return pieces;
}

// With time-out t, recv returns what it has after the (t * 1000 + 1)th empty read and its 1 ms
// pause; for t = 2 that is 2001 of each. In SplitInsideTheLengthField, four bytes cannot announce
// a size, so two empty reads pass while waiting. Garbage never announces a size, so with t = 0
// NoLeadIn stops at its first empty read holding 14 bytes, leaving the fourth delivery unread. A
// failing read ends recv at once, without a pause.
INSTANTIATE_TEST_SUITE_P(
    Link, ReadTest,
    testing::Values(
        ReadCase{"WholeFrameInOneRead", {{0, kSeven}}, 50, 7, 1, 0},
        ReadCase{"SplitAfterTheLeadIn",
                 {{0, Slice(kSeven, 0, 3)}, {0, Slice(kSeven, 3, 7)}},
                 50,
                 7,
                 2,
                 0},
        ReadCase{"SplitInsideTheLengthField",
                 {{0, Slice(kSeven, 0, 4)}, {}, {}, {0, Slice(kSeven, 4, 7)}},
                 50,
                 7,
                 4,
                 2},
        ReadCase{"ByteByByte", ByteByByte(kSeven), 50, 7, 7, 0},
        ReadCase{"EmptyFrame", {{0, FrameOfSize(6)}}, 50, 6, 1, 0},
        ReadCase{"LongFrameInTwoReads",
                 {{0, Slice(kLong, 0, 1031)}, {0, Slice(kLong, 1031, 1531)}},
                 50,
                 1531,
                 2,
                 0},
        ReadCase{"ExtraBytesOfTheLastReadKept", {{0, Join({kSeven, {0xAA, 0xBB}})}}, 50, 9, 1, 0},
        ReadCase{"NoLeadInGathersUntilBudgetSpent",
                 {{0, kGarbage}, {0, kGarbage}, {}, {0, kGarbage}},
                 0,
                 14,
                 3,
                 1},
        ReadCase{"ReadCallFailsAtOnce", {{-1, {}}}, 50, 0, 1, 0},
        ReadCase{"ReadCallFailsMidFrame", {{0, Slice(kSeven, 0, 3)}, {-1, {}}}, 50, 3, 2, 0},
        ReadCase{"NothingWithZeroTimeOut", {}, 0, 0, 1, 1},
        ReadCase{"NothingWithTimeOutTwo", {}, 2, 0, 2001, 2001},
        ReadCase{"PartialFrameWhenBudgetSpent", {{0, Slice(kSeven, 0, 5)}}, 0, 5, 2, 1},
        // Reads that deliver bytes neither count against the budget nor reset it.
        ReadCase{"BudgetCoversTheWholeCall",
                 Join({std::vector<Delivery>(1000),
                       {{0, Slice(kSeven, 0, 3)}},
                       {{}, {0, Slice(kSeven, 3, 7)}}}),
                 1, 3, 1002, 1001},
        ReadCase{"DeliveriesDoNotSpendTheBudget", ByteByByte(kSeven), 0, 7, 7, 0}),
    CaseName<ReadCase>);

// The default of 50 gives 50 * 1000 + 1 = 50001 empty reads. The pause after the last one is still
// taken before recv returns 0.
TEST_F(LinkTest, DefaultTimeOutGivesUpAfter50001EmptyReads) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  EXPECT_EQ(link.nTimeOut, 50);
  char buffer[64];
  EXPECT_EQ(link.recv(buffer, sizeof buffer), 0);
  EXPECT_EQ(driver.Count("read"), 50001u);
  EXPECT_EQ(driver.Count("usleep 1000"), 50001u);
  EXPECT_EQ(driver.trace.size(), 2u * 50001u);
  EXPECT_EQ(driver.trace.back(), "usleep 1000");
}

TEST_F(LinkTest, NegativeTimeOutIsIgnored) {
  struct Step {
    int set;
    int after;
  };
  // -5 leaves the default 50 and -1 leaves the 7 set before it, while 0 is accepted.
  for (Step step : {Step{-5, 50}, Step{0, 0}, Step{7, 7}, Step{-1, 7}, Step{50, 50}}) {
    link.setTimeOut(step.set);
    EXPECT_EQ(link.nTimeOut, step.after) << "after setTimeOut(" << step.set << ")";
  }
}

// ---- capacity ----

// A reply buffer with a guard region behind the capacity the transport is given.
class GuardedBuffer {
 public:
  // Only the first capacity bytes are handed to the transport. Any store past capacity overwrites
  // kFill in the guard and shows in GuardIntact.
  explicit GuardedBuffer(int capacity)
      : capacity_(capacity), bytes_(static_cast<size_t>(capacity) + kGuard, kFill) {}
  char* data() { return bytes_.data(); }
  int capacity() const { return capacity_; }
  Bytes Stored(int n) const { return Bytes(bytes_.begin(), bytes_.begin() + n); }
  bool GuardIntact() const {
    for (size_t i = static_cast<size_t>(capacity_); i < bytes_.size(); ++i) {
      if (bytes_[i] != kFill) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kGuard = 2048;
  static constexpr char kFill = static_cast<char>(0xCC);
  int capacity_;
  std::vector<char> bytes_;
};

struct CapacityCase {
  const char* name;
  Bytes reply;
  std::vector<size_t> cuts;  // delivery boundaries inside the reply
  int capacity;
  size_t reads;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class CapacityTest : public LinkTest, public testing::WithParamInterface<CapacityCase> {};

// A reply too long for the buffer is stored up to the capacity and read on to its end, so
// the next exchange starts with an empty channel.
TEST_P(CapacityTest, NeverStoresPastCapacityAndDrainsTheReply) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  const CapacityCase& c = GetParam();
  size_t from = 0;
  // Each cut ends one delivery and the last delivery runs to the reply's end. The separate 7-byte
  // frame queued after it is what the second recv must return.
  for (size_t cut : c.cuts) {
    driver.Deliver(Slice(c.reply, from, cut));
    from = cut;
  }
  driver.Deliver(Slice(c.reply, from, c.reply.size()));
  const Bytes next = FrameOfSize(7);
  driver.Deliver(next);

  GuardedBuffer buffer(c.capacity);
  // recv returns the count it stored, min(capacity, reply size); for OneByteShort that is 19.
  const int expected = std::min(c.capacity, static_cast<int>(c.reply.size()));
  ASSERT_EQ(link.recv(buffer.data(), buffer.capacity()), expected);
  EXPECT_TRUE(buffer.GuardIntact());
  EXPECT_EQ(buffer.Stored(expected), Slice(c.reply, 0, static_cast<size_t>(expected)));
  EXPECT_EQ(driver.Count("read"), c.reads);
  if (static_cast<size_t>(expected) < c.reply.size()) {
    const Bytes stored = buffer.Stored(expected);
    // A truncated reply must not pass as a whole frame for a caller that validates it.
    EXPECT_FALSE(qor::frame::IsValid(stored.data(), stored.size()));
  }

  GuardedBuffer again(64);
  // Getting exactly the queued frame shows that the first recv read the oversized reply to its
  // end, instead of leaving bytes for the next exchange.
  ASSERT_EQ(link.recv(again.data(), again.capacity()), 7);
  EXPECT_EQ(again.Stored(7), next);
}

// SmallerThanTheHeader and OneByte show that recv learns the announced size from bytes it reads
// but does not store. With capacity 1 it still takes three reads to reach the end of the 7-byte
// frame.
INSTANTIATE_TEST_SUITE_P(
    Link, CapacityTest,
    testing::Values(CapacityCase{"FitsExactly", FrameOfSize(20), {}, 20, 1},
                    CapacityCase{"OneByteShort", FrameOfSize(20), {}, 19, 1},
                    CapacityCase{"SmallerThanTheHeader", FrameOfSize(7), {3}, 4, 2},
                    CapacityCase{"OneByte", FrameOfSize(7), {2, 4}, 1, 3},
                    CapacityCase{"FullAfterFirstRead", FrameOfSize(1531), {1031}, 1031, 2},
                    CapacityCase{"FullInsideFirstRead", FrameOfSize(1531), {1031}, 100, 2},
                    CapacityCase{"FullInsideSecondRead", FrameOfSize(2062), {1031}, 1500, 2}),
    CaseName<CapacityCase>);

TEST_F(LinkTest, NoCapacityReadsNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  driver.Deliver(FrameOfSize(7));
  // Capacity 0 or below returns 0 before any read, so the null buffer is not written.
  for (int capacity : {0, -1}) {
    EXPECT_EQ(link.recv(nullptr, capacity), 0);
  }
  EXPECT_TRUE(driver.trace.empty());
}

TEST_F(LinkTest, DriverClaimingMoreThanTheDataAreaIsNotBelieved) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  // One full area of 0x11 bytes arrives while the data-length field claims 5000. recv keeps only
  // the 1031 bytes the area holds, and time-out 0 ends the call at the next empty read.
  driver.reads.push_back({0, Bytes(drv::kPieceSize, 0x11), 5000});
  link.setTimeOut(0);
  GuardedBuffer buffer(4000);
  EXPECT_EQ(link.recv(buffer.data(), buffer.capacity()), kPiece);
  EXPECT_TRUE(buffer.GuardIntact());
  EXPECT_EQ(buffer.Stored(kPiece), Bytes(drv::kPieceSize, 0x11));
}

// ---- syncSend ----

struct ExchangeCase {
  int length;
  Trace trace;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class ExchangeTest : public LinkTest, public testing::WithParamInterface<ExchangeCase> {};

// A piece that is not the last: both buffers are cleared, 1031 bytes are written, then comes a 50
// ms pause.
const Trace kFullPiece = {"clear-write", "clear-read", "write 1031", "usleep 50000"};

TEST_P(ExchangeTest, CutsTheRequestIntoPieces) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  Bytes request(static_cast<size_t>(GetParam().length));
  // 1031 % 251 is 27, so the pattern shifts at each piece boundary and reordered pieces would
  // change the joined bytes.
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i % 251);
  const Bytes reply = FrameOfSize(7);
  driver.Deliver(reply);

  GuardedBuffer buffer(64);
  EXPECT_EQ(link.syncSend(reinterpret_cast<const char*>(request.data()), GetParam().length,
                          buffer.data(), buffer.capacity()),
            7);
  EXPECT_EQ(driver.trace, GetParam().trace);
  EXPECT_EQ(buffer.Stored(7), reply);

  Bytes written;
  for (const DriverCall& call : driver.calls) {
    if (call.request == drv::kRequestWrite) {
      // Joining the write payloads in order must reproduce the request exactly.
      written.insert(written.end(), call.data.begin(), call.data.end());
    }
  }
  EXPECT_EQ(written, request);
}

// Up to 1031 bytes is one piece with no clears. Longer requests send full pieces first and then
// the remainder of 1 to 1031 bytes, followed by one read. 2062 is one full piece plus a final
// 1031-byte write, not a third cleared piece.
INSTANTIATE_TEST_SUITE_P(
    Link, ExchangeTest,
    testing::Values(ExchangeCase{1, {"write 1", "read"}}, ExchangeCase{7, {"write 7", "read"}},
                    ExchangeCase{1030, {"write 1030", "read"}},
                    ExchangeCase{1031, {"write 1031", "read"}},
                    ExchangeCase{1032, Join({kFullPiece, {"write 1", "read"}})},
                    ExchangeCase{2061, Join({kFullPiece, {"write 1030", "read"}})},
                    ExchangeCase{2062, Join({kFullPiece, {"write 1031", "read"}})},
                    ExchangeCase{2063, Join({Repeat(kFullPiece, 2), {"write 1", "read"}})}),
    [](const testing::TestParamInfo<ExchangeCase>& param) {
      return std::to_string(param.param.length);
    });

TEST_F(LinkTest, EmptyRequestIsOneEmptyWriteAndNoRead) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  driver.Deliver(FrameOfSize(7));
  char buffer[64];
  // A zero length still issues one empty write, but syncSend returns 0 without reading, so the
  // queued frame stays unread.
  EXPECT_EQ(link.syncSend(nullptr, 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(driver.trace, Trace{"write 0"});
}

TEST_F(LinkTest, FailedFinalPieceEndsTheExchangeWithoutARead) {
  struct Case {
    int length;
    std::vector<Answer> writes;
    Trace trace;
  };
  // In case two the first piece is taken and the one-byte final piece fails. In case three eleven
  // busy answers use up send's retries. Every case returns 0 without a read.
  const Case cases[] = {
      {7, {{-1, 0}}, {"write 7"}},
      {1032, {{0, kTaken}, {-1, 0}}, Join({kFullPiece, {"write 1"}})},
      {7, Times(11, {0, kBusy}), Repeat({"write 7", "sleep 1"}, 11)},
  };
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  const std::vector<char> request(2 * drv::kPieceSize, 'r');
  for (const Case& c : cases) {
    driver.trace.clear();
    driver.writes.assign(c.writes.begin(), c.writes.end());
    driver.Deliver(FrameOfSize(7));
    char buffer[64];
    EXPECT_EQ(link.syncSend(request.data(), c.length, buffer, sizeof buffer), 0) << c.length;
    EXPECT_EQ(driver.trace, c.trace) << c.length;
    // Drops the frame that no case read, so it does not carry into the next case.
    driver.reads.clear();
  }
}

TEST_F(LinkTest, FailuresOfFullPiecesGoUnnoticed) {
  ASSERT_NO_FATAL_FAILURE(OpenLink());
  driver.clearWrite = {-1, 0};
  // The failing clear-write skips clear-read and the failing first write is passed over. Only the
  // final piece and the read decide the result of 7.
  driver.writes = {{-1, 0}, {0, kTaken}};
  driver.Deliver(FrameOfSize(7));
  const std::vector<char> request(1032, 'r');
  char buffer[64];
  EXPECT_EQ(link.syncSend(request.data(), 1032, buffer, sizeof buffer), 7);
  EXPECT_EQ(driver.trace, (Trace{"clear-write", "write 1031", "usleep 50000", "write 1", "read"}));
}

// syncSend reaches send and recv through the virtual slots, so a derived transport that
// overrides them takes part in every exchange.
class CountingLink : public LinuxIoctlInterface {
 public:
  int send(const char* data, int length) override {
    sendLengths.push_back(length);
    return LinuxIoctlInterface::send(data, length);
  }
  int recv(char* buffer, int capacity) override {
    recvCapacities.push_back(capacity);
    return LinuxIoctlInterface::recv(buffer, capacity);
  }
  std::vector<int> sendLengths;
  std::vector<int> recvCapacities;
};

TEST_F(LinkTest, ExchangeUsesTheVirtualSlots) {
  CountingLink counting;
  ASSERT_TRUE(counting.init(0));
  driver.Deliver(FrameOfSize(7));
  const std::vector<char> request(1032, 'r');
  char buffer[64];
  // Calling through a base reference shows that dispatch reaches the overrides.
  QorInterface& transport = counting;
  EXPECT_EQ(transport.syncSend(request.data(), 1032, buffer, sizeof buffer), 7);
  // 1031 then 1 are the two pieces of the 1032-byte request, and recv receives the caller's
  // capacity unchanged.
  EXPECT_EQ(counting.sendLengths, (std::vector<int>{1031, 1}));
  EXPECT_EQ(counting.recvCapacities, std::vector<int>{64});
}

// ---- lifetime ----

TEST_F(LinkTest, DestructionClosesAnOpenDevice) {
  {
    LinuxIoctlInterface device;
    ASSERT_TRUE(device.init(0));
    // Only the destructor's close remains in the trace.
    driver.trace.clear();
  }
  EXPECT_EQ(driver.trace, Trace{"close"});
  EXPECT_TRUE(driver.openFds.empty());

  driver.trace.clear();
  { LinuxIoctlInterface never; }
  EXPECT_TRUE(driver.trace.empty());
}

}  // namespace
}  // namespace qortest
