// How driver writes become requests, and that each request gets exactly one reply.
#include <gtest/gtest.h>

#include <string>

#include "FirmwareTestSupport.h"

namespace qorsim::test {
namespace {

constexpr size_t kPiece = 1031;

const Bytes kPoll = MakeFrame(0x19);

// The first 1031 bytes of a frame announcing more than fit in them.
Bytes FirstPieceOfLongFrame() {
  Bytes f = MakeFrame(0x1E, Bytes(2000, 0x11));
  f.resize(kPiece);
  return f;
}

class AssemblyTest : public FirmwareTest {};

TEST_F(AssemblyTest, SmallRequestIsAnsweredByOneFrame) {
  const auto reply = firmware.Write(kPoll.data(), kPoll.size());
  ASSERT_TRUE(reply);
  EXPECT_TRUE(IsValidFrame(*reply));
  EXPECT_EQ(reply->size(), 7u);
}

TEST_F(AssemblyTest, FrameLongerThanOneWriteIsAnsweredAfterItsLastPiece) {
  // A logo page is 2012 bytes: one full piece, then the rest.
  Bytes params{0, 0x55, 0xAA, 0xA5, 0x5A};
  params.resize(5 + 2000, 0);
  const Bytes page = MakeFrame(0x18, params);
  ASSERT_EQ(page.size(), 2012u);
  EXPECT_FALSE(firmware.Write(page.data(), kPiece));
  EXPECT_EQ(StatusLetter(firmware.Write(page.data() + kPiece, page.size() - kPiece)), 'A');
}

TEST_F(AssemblyTest, FrameOfExactlyOneFullPieceIsAnsweredAtOnce) {
  const Bytes snmp = MakeFrame(0x1E, Bytes(1024, 0x30));
  ASSERT_EQ(snmp.size(), kPiece);
  const auto reply = firmware.Write(snmp.data(), snmp.size());
  ASSERT_TRUE(reply);
  EXPECT_TRUE(IsValidFrame(*reply));
}

TEST_F(AssemblyTest, InputThatIsNoValidFrameIsAnsweredWithF) {
  Bytes badChecksum = kPoll;
  badChecksum.back() ^= 1;
  Bytes badLeadIn = kPoll;
  badLeadIn[1] = 0x02;
  Bytes truncated = MakeFrame(0x20, {1});
  truncated.pop_back();
  const Bytes cases[] = {
      {0x5E, 0x01, 0x61, 0x00},              // the datagram a remote manager may send
      {0x5E, 0x01, 0x61, 0x00, 0x00, 0x00},  // length 0: no command code
      {0x5E},
      badChecksum,
      badLeadIn,
      truncated,
      Bytes(1030, 0xAB),
  };
  for (const Bytes& input : cases) {
    SCOPED_TRACE(::testing::PrintToString(input));
    EXPECT_EQ(StatusLetter(firmware.Write(input.data(), input.size())), 'F');
    // Nothing of the broken request lingers.
    EXPECT_EQ(firmware.Write(kPoll.data(), kPoll.size())->size(), 7u);
  }
}

TEST_F(AssemblyTest, UnknownCommandAndWrongSizeHaveTheirOwnLetters) {
  EXPECT_EQ(StatusFor(0x38), 'U');
  EXPECT_EQ(StatusFor(0xFF, {1, 2}), 'U');
  EXPECT_EQ(StatusFor(0x23, {0}), 'P');       // the system information takes no parameter
  EXPECT_EQ(StatusFor(0x20), 'P');            // a record query needs its index
  EXPECT_EQ(StatusFor(0x14, {5, 'a'}), 'P');  // login length byte disagrees
}

TEST_F(AssemblyTest, BrokenFullPieceIsAnsweredOnceAndItsRestIsDropped) {
  const Bytes garbage(kPiece, 0xC3);
  EXPECT_EQ(StatusLetter(firmware.Write(garbage.data(), garbage.size())), 'F');
  EXPECT_FALSE(firmware.Write(garbage.data(), garbage.size()));
  EXPECT_FALSE(firmware.Write(garbage.data(), 100));
  // The broken request has ended; the next one is served normally.
  const auto reply = firmware.Write(kPoll.data(), kPoll.size());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 7u);
}

TEST_F(AssemblyTest, NewRequestAfterBrokenFullPieceIsServed) {
  const Bytes garbage(kPiece, 0xC3);
  EXPECT_EQ(StatusLetter(firmware.Write(garbage.data(), garbage.size())), 'F');
  const auto reply = firmware.Write(kPoll.data(), kPoll.size());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 7u);
}

TEST_F(AssemblyTest, BytesAfterACompleteFrameAreDropped) {
  Bytes input = kPoll;
  input.insert(input.end(), {0x5E, 0x01, 0x61});
  const auto reply = firmware.Write(input.data(), input.size());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 7u);
  EXPECT_EQ(firmware.Write(kPoll.data(), kPoll.size())->size(), 7u);
}

TEST_F(AssemblyTest, EmptyWriteAsksNothing) {
  EXPECT_FALSE(firmware.Write(nullptr, 0));
  EXPECT_FALSE(firmware.Write(kPoll.data(), 0));
}

TEST_F(AssemblyTest, ShortWriteEndsAPartlyReceivedRequest) {
  const Bytes first = FirstPieceOfLongFrame();
  EXPECT_FALSE(firmware.Write(first.data(), first.size()));
  EXPECT_EQ(StatusLetter(firmware.Write(kPoll.data(), kPoll.size())), 'F');
}

TEST_F(AssemblyTest, ClearInputDropsAPartlyReceivedRequest) {
  const Bytes first = FirstPieceOfLongFrame();
  EXPECT_FALSE(firmware.Write(first.data(), first.size()));
  firmware.ClearInput();
  EXPECT_EQ(firmware.Write(kPoll.data(), kPoll.size())->size(), 7u);

  // HTTP data frames already taken go too: the next request starts afresh.
  const Bytes abandoned = HttpTunnelRequest(std::string(1500, 'x'));
  EXPECT_FALSE(firmware.Write(abandoned.data(), kPiece));
  firmware.ClearInput();
  const HttpReply r = RawHttp("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.status, 401) << "a whole request, not one glued to the abandoned one";
}

TEST_F(AssemblyTest, AbandonedPartialRequestIsDroppedAfterItWaitedTooLong) {
  AdvanceBy(std::chrono::seconds(1));
  const Bytes first = FirstPieceOfLongFrame();
  EXPECT_FALSE(firmware.Write(first.data(), first.size()));
  AdvanceBy(std::chrono::seconds(60));
  EXPECT_EQ(firmware.Write(kPoll.data(), kPoll.size())->size(), 7u);
}

TEST_F(AssemblyTest, OtherFrameAfterHttpDataFramesIsAnsweredAndTheHttpRequestDropped) {
  const Bytes http = HttpTunnelRequest(std::string(1500, 'x'));
  EXPECT_FALSE(firmware.Write(http.data(), kPiece));
  EXPECT_EQ(firmware.Write(kPoll.data(), kPoll.size())->size(), 7u);
  // The remaining HTTP frame alone is a request of its own.
  const auto reply = firmware.Write(http.data() + kPiece, http.size() - kPiece);
  ASSERT_TRUE(reply);
  EXPECT_GT(reply->size(), 7u);
}

}  // namespace
}  // namespace qorsim::test
