// The steps every command shares: request forms, frame validation, the exchange and the
// status rules with their scopes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Exchange.h"
#include "Qorlib.h"
#include "ScriptedTransport.h"

namespace {

using qorlib::Rule;
using qorlib::Scope;
using qortest::Bytes;
using qortest::ReplyFrame;
using qortest::ScriptedTransport;
using qortest::StatusReply;

// Copies a fixed-size request array into a Bytes vector, so that it can be compared with the
// expected frames and with what the transport recorded.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The checksum is the low byte of the length byte plus the command. For example, 0x01 + 0x23 =
// 0x24, and 0x01 + 0xFF = 0x100 keeps only 0x00.
TEST(RequestFormTest, CommandOnlyRequestCarriesCommandPlusOne) {
  const struct {
    uint8_t command;
    Bytes expected;
  } cases[] = {
      {0x23, {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24}},
      {0x64, {0x5E, 0x01, 0x61, 0x01, 0x00, 0x64, 0x65}},
      {0xFF, {0x5E, 0x01, 0x61, 0x01, 0x00, 0xFF, 0x00}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToBytes(qorlib::CommandOnlyRequest(c.command)), c.expected) << int{c.command};
}

// With a parameter the length byte becomes 2, so the first case sums 0x02 + 0x20 + 0x03 = 0x25.
TEST(RequestFormTest, IndexRequestSumsLengthCommandAndParameter) {
  EXPECT_EQ(ToBytes(qorlib::IndexRequest(0x20, 0x03)),
            (Bytes{0x5E, 0x01, 0x61, 0x02, 0x00, 0x20, 0x03, 0x25}));
  // 2 + 0x22 + 0xFF wraps to 0x23.
  EXPECT_EQ(ToBytes(qorlib::IndexRequest(0x22, 0xFF)),
            (Bytes{0x5E, 0x01, 0x61, 0x02, 0x00, 0x22, 0xFF, 0x23}));
}

// A frame is valid only when its size matches the length byte and its last byte is the checksum.
// That is why one extra byte, or a changed lead-in, command or byte 4, makes it invalid.
TEST(FrameCheckTest, ValidationAndChecksum) {
  const Bytes good = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24};
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes longer = good;
  longer.push_back(0x00);
  const struct {
    const char* name;
    Bytes frame;
    bool valid;
  } cases[] = {
      {"status request", good, true},
      {"length one too long", longer, false},
      {"command changed", with(5, 0x22), false},
      {"length byte changed", with(4, 0x01), false},
      {"lead-in changed", with(1, 0x02), false},
      {"empty frame", {0x5E, 0x01, 0x61, 0x00, 0x00, 0x00}, true},
      {"five bytes", {0x5E, 0x01, 0x61, 0x00, 0x00}, false},
      // 0x03 + 0xFF + 0xA1 = 0x1A3: the checksum keeps the low byte.
      {"wrapping checksum", {0x5E, 0x01, 0x61, 0x03, 0x00, 0xFF, 0xA1, 0x00, 0xA3}, true},
  };
  // Frame validation and checksum calculation run on a library object that has no session or
  // transport.
  CQorlib lib;
  for (const auto& c : cases) {
    Bytes frame = c.frame;
    EXPECT_EQ(lib.QorCkFrameValid(frame.data(), static_cast<unsigned>(frame.size())), c.valid)
        << c.name;
  }
  // The checksum byte itself is not summed.
  Bytes frame = with(6, 0x99);
  // The lead-in bytes are left out of the sum as well: only 0x01 + 0x00 + 0x23 = 0x24 is counted,
  // and the altered byte 6 is ignored.
  EXPECT_EQ(lib.CalCheckSum(frame.data(), 7), 0x24);
}

// Each rule turns only its own letters into result codes and passes any other status byte through
// as its value, so under AM 'J' stays 'J' and 0x11 stays 17. NoCheck returns RC_OK for every byte.
TEST(MapStatusTest, EachRuleMapsItsOwnLetters) {
  const struct {
    Rule rule;
    uint8_t status;
    int expected;
  } cases[] = {
      {Rule::AM, 'A', RC_OK},       {Rule::AM, 'M', RC_REPLY_M}, {Rule::AM, 'J', 'J'},
      {Rule::AM, 0x11, 17},         {Rule::AJ, 'A', RC_OK},      {Rule::AJ, 'J', RC_REPLY_J},
      {Rule::AJ, 'M', 'M'},         {Rule::A, 'A', RC_OK},       {Rule::A, 'M', 'M'},
      {Rule::A, 'J', 'J'},          {Rule::A, 0xFF, 0xFF},       {Rule::NoCheck, 'M', RC_OK},
      {Rule::NoCheck, 0x02, RC_OK},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qorlib::MapStatus(c.rule, c.status), c.expected)
        << static_cast<int>(c.rule) << " " << int{c.status};
}

// A transport that claims a reply length of its choosing after storing the given bytes.
class ClaimingTransport : public ScriptedTransport {
 public:
  // Writes the stored bytes into the reply buffer whatever the capacity, then reports the claimed
  // length. This lets a test give a length that disagrees with the bytes actually written.
  ClaimingTransport(Bytes bytes, int claim) : bytes_(std::move(bytes)), claim_(claim) {}
  int syncSend(const char*, int, char* reply, int) override {
    std::copy(bytes_.begin(), bytes_.end(), reply);
    return claim_;
  }

 private:
  Bytes bytes_;
  int claim_;
};

// A status reply is 7 bytes. Bytes 7 to 15 must be zeroed up to the capacity of 16, while the 0xCC
// fill from 16 on shows that nothing past the capacity is written.
TEST(ExchangeTest, ClearsTheReplyCapacityAndNothingBeyond) {
  ScriptedTransport transport;
  transport.ReplyStatus('A');
  std::array<uint8_t, 32> reply;
  reply.fill(0xCC);
  const auto request = qorlib::CommandOnlyRequest(0x30);
  const auto verdict = qorlib::Exchange(transport, request.data(), request.size(), reply.data(),
                                        16, Rule::AM, Scope::EveryReply);
  EXPECT_TRUE(verdict.accepted);
  EXPECT_EQ(verdict.replyLength, 7);
  ASSERT_EQ(transport.calls.size(), 1u);
  EXPECT_EQ(transport.calls[0].request, ToBytes(request));
  EXPECT_EQ(transport.calls[0].capacity, 16);
  for (size_t i = 7; i < 16; ++i) EXPECT_EQ(reply[i], 0) << i;
  for (size_t i = 16; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0xCC) << i;
}

// A claimed length of 0 or -1 counts as no reply, while -2 or 17 (over the capacity of 16) counts
// as a bad reply. A claim of 6 against a 7-byte frame fails because the frame's length field no
// longer agrees.
TEST(ExchangeTest, TransportFailuresAndCorruptReplies) {
  Bytes badChecksum = StatusReply('A');
  badChecksum.back() ^= 1;
  const struct {
    const char* name;
    Bytes bytes;
    int claim;
    int expected;
  } cases[] = {
      {"no reply", {}, 0, RC_NO_REPLY},
      {"failed", {}, -1, RC_NO_REPLY},
      {"negative length", StatusReply('A'), -2, RC_BAD_REPLY},
      {"more than the capacity", StatusReply('A'), 17, RC_BAD_REPLY},
      {"bad checksum", badChecksum, 7, RC_BAD_REPLY},
      {"length field disagrees", StatusReply('A'), 6, RC_BAD_REPLY},
  };
  for (const auto& c : cases) {
    ClaimingTransport transport(c.bytes, c.claim);
    std::array<uint8_t, 16> reply{};
    const auto request = qorlib::CommandOnlyRequest(0x30);
    const auto verdict = qorlib::Exchange(transport, request.data(), request.size(),
                                          reply.data(), 16, Rule::AM, Scope::EveryReply);
    EXPECT_FALSE(verdict.accepted) << c.name;
    EXPECT_EQ(verdict.result, c.expected) << c.name;
  }
}

// With EveryReply the rule is applied to byte 5 of any reply. With StatusReplyOnly it is applied
// only to a 7-byte status reply, so the 8-byte frame starting with 'M' is taken as data and
// accepted.
TEST(ExchangeTest, ScopeDecidesWhetherByteFiveIsStatusOrData) {
  const struct {
    const char* name;
    Rule rule;
    Scope scope;
    Bytes reply;
    bool accepted;
    int result;
  } cases[] = {
      {"status M, every reply", Rule::AM, Scope::EveryReply, StatusReply('M'), false, RC_REPLY_M},
      {"data M, every reply", Rule::AM, Scope::EveryReply, ReplyFrame({'M', 0}), false, RC_REPLY_M},
      {"status M, status only", Rule::AM, Scope::StatusReplyOnly, StatusReply('M'), false,
       RC_REPLY_M},
      {"data M, status only", Rule::AM, Scope::StatusReplyOnly, ReplyFrame({'M', 0}), true, RC_OK},
      {"status 0x11", Rule::AM, Scope::StatusReplyOnly, StatusReply(0x11), false, RC_NO_SESSION},
      // A refusing status byte 0 reads as RC_OK yet must not be taken for data.
      {"status 0, status only", Rule::AM, Scope::StatusReplyOnly, StatusReply(0), false, 0},
      {"empty frame, every reply", Rule::A, Scope::EveryReply, ReplyFrame({}), false, 0},
      {"status A, status only", Rule::A, Scope::StatusReplyOnly, StatusReply('A'), true, RC_OK},
      {"no check", Rule::NoCheck, Scope::EveryReply, StatusReply('M'), true, RC_OK},
  };
  for (const auto& c : cases) {
    ScriptedTransport transport;
    transport.Reply(c.reply);
    std::array<uint8_t, 64> reply{};
    const auto request = qorlib::CommandOnlyRequest(0x30);
    const auto verdict = qorlib::Exchange(transport, request.data(), request.size(),
                                          reply.data(), 64, c.rule, c.scope);
    EXPECT_EQ(verdict.accepted, c.accepted) << c.name;
    // Result() is compared rather than the field, because a refused status byte 0 and an empty
    // frame both give 0 while staying unaccepted.
    EXPECT_EQ(verdict.Result(), c.result) << c.name;
    if (c.accepted) {
      // The reply length is checked only for accepted replies, where it must equal the full frame
      // size.
      EXPECT_EQ(verdict.replyLength, static_cast<int>(c.reply.size())) << c.name;
    }
  }
}

// A capacity one above kMaxStatusCapacity is refused with RC_BAD_PARAM before the transport is
// called, as the empty call list shows. A capacity of 7, one status reply, goes through and makes
// exactly one call.
TEST(ExchangeTest, StatusExchangeRefusesACapacityBeyondItsBuffer) {
  ScriptedTransport transport;
  transport.ReplyStatus('A');
  const auto request = qorlib::CommandOnlyRequest(0x30);
  EXPECT_EQ(qorlib::ExchangeForStatus(transport, request.data(), request.size(),
                                      qorlib::kMaxStatusCapacity + 1, Rule::AM),
            RC_BAD_PARAM);
  EXPECT_TRUE(transport.calls.empty());
  EXPECT_EQ(qorlib::ExchangeForStatus(transport, request.data(), request.size(), 7, Rule::AM),
            RC_OK);
  EXPECT_EQ(transport.calls.size(), 1u);
}

}  // namespace
