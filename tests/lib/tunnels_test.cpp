// The HTTP and SNMP tunnels: how a request is cut into frames, how each reply reaches the
// caller, the argument refusals and the buffers that cannot be obtained.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Qorlib.h"
#include "ScriptedTransport.h"

namespace {

// Size of the next nothrow array allocation to refuse; 0 refuses none. The library obtains
// its per-call buffers with nothrow new[], so this stands in for an exhausted heap.
size_t gRefusedAllocationSize = 0;

class RefuseAllocation {
 public:
  explicit RefuseAllocation(size_t size) { gRefusedAllocationSize = size; }
  ~RefuseAllocation() { gRefusedAllocationSize = 0; }
  RefuseAllocation(const RefuseAllocation&) = delete;
  RefuseAllocation& operator=(const RefuseAllocation&) = delete;
};

}  // namespace

// Delegates to the ordinary operator new[], so that the ordinary delete[] releases what it
// returns.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (gRefusedAllocationSize != 0 && size == gRefusedAllocationSize) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using qortest::Bytes;
using qortest::ReplyFrame;
using qortest::ScriptedTransport;
using qortest::StatusReply;

constexpr int kHttpCapacity = 51200;
constexpr int kSnmpCapacity = 256;

// A frame of the given command carrying data; requests and replies share the layout.
Bytes CommandFrame(uint8_t command, const Bytes& data) {
  Bytes payload = {command};
  payload.insert(payload.end(), data.begin(), data.end());
  return ReplyFrame(payload);
}

// What the firmware should receive for an HTTP request: 1024-byte data frames, then a final
// frame with the rest.
Bytes HttpFrames(const Bytes& request) {
  Bytes frames;
  size_t at = 0;
  for (;;) {
    const size_t n = std::min<size_t>(1024, request.size() - at);
    const Bytes frame =
        CommandFrame(0x16, Bytes(request.begin() + static_cast<std::ptrdiff_t>(at),
                                 request.begin() + static_cast<std::ptrdiff_t>(at + n)));
    frames.insert(frames.end(), frame.begin(), frame.end());
    at += n;
    if (n < 1024) return frames;
  }
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest() { lib.QorInitSession(transport); }

  int Http(Bytes request) {
    return lib.QorHttp(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()),
                       reinterpret_cast<char*>(reply.data()), &replyLength);
  }
  int Snmp(Bytes request) {
    return lib.QorSNMP(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()),
                       reinterpret_cast<char*>(reply.data()), &replyLength);
  }
  bool ReplyUntouched() const {
    return replyLength == kUntouchedLength &&
           std::all_of(reply.begin(), reply.end(), [](uint8_t b) { return b == kUntouched; });
  }
  Bytes Received() const {
    return Bytes(reply.begin(), reply.begin() + std::max(replyLength, 0));
  }

  static constexpr uint8_t kUntouched = 0xEE;
  static constexpr int kUntouchedLength = -7;
  CQorlib lib;
  ScriptedTransport* transport = new ScriptedTransport;  // owned by lib
  Bytes reply = Bytes(kHttpCapacity, kUntouched);
  int replyLength = kUntouchedLength;
};

TEST_F(TunnelTest, HttpCutsTheRequestIntoWholeFramesAndAFinalFrame) {
  for (size_t length : {1u, 1023u, 1024u, 1025u, 2048u, 3000u}) {
    transport->calls.clear();
    transport->ReplyPayload({'o', 'k'});
    const Bytes request = Pattern(length);
    EXPECT_EQ(Http(request), RC_OK) << length;
    ASSERT_EQ(transport->calls.size(), 1u) << length;
    const Bytes& sent = transport->calls[0].request;
    const size_t frames = length / 1024 + 1;
    EXPECT_EQ(sent.size(), 7 * frames + length) << length;
    EXPECT_EQ(sent, HttpFrames(request)) << length;
    EXPECT_EQ(transport->calls[0].capacity, kHttpCapacity) << length;
    // The transport sends 1031-byte pieces: each must begin with a frame.
    for (size_t k = 0; k < frames; ++k) {
      EXPECT_EQ(sent[k * 1031], 0x5E) << length << " frame " << k;
      EXPECT_EQ(sent[k * 1031 + 5], 0x16) << length << " frame " << k;
    }
  }
}

TEST_F(TunnelTest, HttpFrameBytes) {
  transport->ReplyPayload({'o', 'k'});
  EXPECT_EQ(Http({0x42}), RC_OK);
  EXPECT_EQ(transport->calls[0].request, (Bytes{0x5E, 0x01, 0x61, 0x02, 0x00, 0x16, 0x42, 0x5A}));

  // A whole multiple of 1024 still ends with the empty final frame.
  transport->ReplyPayload({'o', 'k'});
  EXPECT_EQ(Http(Bytes(1024, 0x00)), RC_OK);
  const Bytes& sent = transport->calls[1].request;
  ASSERT_EQ(sent.size(), 1038u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), (Bytes{0x5E, 0x01, 0x61, 0x01, 0x04, 0x16}));
  EXPECT_EQ(sent[1030], 0x1B);  // 0x01 + 0x04 + 0x16 with zero data
  EXPECT_EQ(Bytes(sent.begin() + 1031, sent.end()),
            (Bytes{0x5E, 0x01, 0x61, 0x01, 0x00, 0x16, 0x17}));
}

TEST_F(TunnelTest, SnmpSendsOneFrameWhateverItsLength) {
  transport->ReplyStatus('A');
  EXPECT_EQ(lib.QorSNMP(nullptr, 0, reinterpret_cast<char*>(reply.data()), &replyLength), RC_OK);
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].request, (Bytes{0x5E, 0x01, 0x61, 0x01, 0x00, 0x1E, 0x1F}));
  EXPECT_EQ(transport->calls[0].capacity, kSnmpCapacity);

  for (size_t length : {3u, 1500u, 65534u}) {
    const Bytes request = Pattern(length);
    Snmp(request);
    EXPECT_EQ(transport->calls.back().request, CommandFrame(0x1E, request)) << length;
    EXPECT_EQ(transport->calls.back().capacity, kSnmpCapacity) << length;
  }
  // The longest request fills the 16-bit length field.
  const Bytes& longest = transport->calls.back().request;
  EXPECT_EQ(longest.size(), 65541u);
  EXPECT_EQ(longest[3], 0xFF);
  EXPECT_EQ(longest[4], 0xFF);
}

// How each reply reaches the caller: the two tunnels differ in their status rule and in
// what an accepting status reply carries.
TEST_F(TunnelTest, RepliesOfBothTunnels) {
  Bytes badChecksum = ReplyFrame({1, 2, 3});
  badChecksum.back() ^= 0x01;
  const Bytes untouched = {};
  struct Outcome {
    int result;
    bool copied;
    Bytes payload;
  };
  const struct {
    const char* name;
    Bytes answer;  // empty: the exchange fails with `failure`
    int failure;
    Outcome http;
    Outcome snmp;
  } cases[] = {
      {"status A", StatusReply('A'), 0, {RC_OK, true, {'A'}}, {RC_OK, false, {}}},
      {"status J", StatusReply('J'), 0, {RC_REPLY_J, false, {}}, {'J', false, {}}},
      {"status M", StatusReply('M'), 0, {'M', false, {}}, {RC_REPLY_M, false, {}}},
      {"status 0", StatusReply(0x00), 0, {0, false, {}}, {0, false, {}}},
      {"8-byte data", ReplyFrame({'J', 'M'}), 0, {RC_OK, true, {'J', 'M'}},
       {RC_OK, true, {'J', 'M'}}},
      {"empty frame", ReplyFrame({}), 0, {RC_OK, true, {}}, {RC_OK, true, {}}},
      {"bad checksum", badChecksum, 0, {RC_BAD_REPLY, false, {}}, {RC_BAD_REPLY, false, {}}},
      {"no reply", {}, 0, {RC_NO_REPLY, false, {}}, {RC_NO_REPLY, false, {}}},
      {"failed exchange", {}, -1, {RC_NO_REPLY, false, {}}, {RC_NO_REPLY, false, {}}},
  };
  for (const auto& c : cases) {
    for (bool http : {true, false}) {
      const Outcome& expected = http ? c.http : c.snmp;
      const std::string name = std::string(c.name) + (http ? " (http)" : " (snmp)");
      std::fill(reply.begin(), reply.end(), kUntouched);
      replyLength = kUntouchedLength;
      if (c.answer.empty())
        transport->Fail(c.failure);
      else
        transport->Reply(c.answer);
      EXPECT_EQ(http ? Http({'G'}) : Snmp({'G'}), expected.result) << name;
      if (expected.copied) {
        EXPECT_EQ(Received(), expected.payload) << name;
        EXPECT_EQ(reply[expected.payload.size()], kUntouched) << name;
      } else {
        EXPECT_TRUE(ReplyUntouched()) << name;
      }
    }
  }
}

TEST_F(TunnelTest, LargestRepliesArriveWhole) {
  const Bytes page = Pattern(kHttpCapacity - 6);
  transport->ReplyPayload(page);
  EXPECT_EQ(Http({'G'}), RC_OK);
  EXPECT_EQ(Received(), page);

  const Bytes answer = Pattern(kSnmpCapacity - 6);
  transport->ReplyPayload(answer);
  EXPECT_EQ(Snmp({'G'}), RC_OK);
  EXPECT_EQ(Received(), answer);
}

TEST_F(TunnelTest, RefusedArgumentsSendNothing) {
  char byte = 'G';
  char* out = reinterpret_cast<char*>(reply.data());
  const struct {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"http null request", [&] { return lib.QorHttp(nullptr, 1, out, &replyLength); }},
      {"http length 0", [&] { return lib.QorHttp(&byte, 0, out, &replyLength); }},
      {"http negative length", [&] { return lib.QorHttp(&byte, -1, out, &replyLength); }},
      {"http null reply", [&] { return lib.QorHttp(&byte, 1, nullptr, &replyLength); }},
      {"http null reply length", [&] { return lib.QorHttp(&byte, 1, out, nullptr); }},
      // Framed, the request would not fit the exchange's int length; the one byte behind the
      // pointer is never read.
      {"http unframeable length", [&] { return lib.QorHttp(&byte, INT_MAX, out, &replyLength); }},
      {"snmp negative length", [&] { return lib.QorSNMP(&byte, -1, out, &replyLength); }},
      {"snmp length 65535", [&] { return lib.QorSNMP(&byte, 65535, out, &replyLength); }},
      {"snmp null request", [&] { return lib.QorSNMP(nullptr, 1, out, &replyLength); }},
      {"snmp null reply", [&] { return lib.QorSNMP(&byte, 1, nullptr, &replyLength); }},
      {"snmp null reply length", [&] { return lib.QorSNMP(&byte, 1, out, nullptr); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), RC_BAD_PARAM) << c.name;
    EXPECT_TRUE(ReplyUntouched()) << c.name;
  }
  EXPECT_TRUE(transport->calls.empty());
}

TEST_F(TunnelTest, BufferThatCannotBeObtainedSendsNothing) {
  const struct {
    const char* name;
    size_t refused;
    bool http;
  } cases[] = {
      {"http reply buffer", 51200, true},
      {"http request buffer", 1031, true},  // one frame's worth for a short request
      {"snmp request buffer", 10 + 7, false},
  };
  for (const auto& c : cases) {
    RefuseAllocation refuse(c.refused);
    EXPECT_EQ(c.http ? Http(Pattern(10)) : Snmp(Pattern(10)), RC_NO_MEMORY) << c.name;
    EXPECT_TRUE(ReplyUntouched()) << c.name;
  }
  EXPECT_TRUE(transport->calls.empty());
}

}  // namespace
