// The SMART command against the scripted transport.
#include "FamilyTestSupport.h"

namespace {

using namespace familytest;
using Lib = CQorlibSMART;

// Every byte of the 600-byte reply buffer starts as this value, so any byte the library writes
// beyond what a case expects shows up as a difference.
constexpr uint8_t kUntouched = 0xCC;

// Expected SMART request: command 0x1C, then the type byte, the four bytes 'SmrT', value and
// value2. The 14 is the whole frame, as the first literal frame below shows: 5 header bytes, the
// length 0x08 (command plus 7 data bytes), and one checksum byte.
Bytes SmartRequest(uint8_t type, uint8_t value, uint8_t value2) {
  return RequestFrame(14, 0x1C, {type, 'S', 'm', 'r', 'T', value, value2});
}

// Byte i is i*3+1, wrapping modulo 256, so Pattern(4) is 01 04 07 0A. Neighbouring bytes always
// differ, which makes a copy that is shifted or cut short visible.
Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  return bytes;
}

// The type reaches the frame as its low byte: 256 sends 0 and -1 sends 0xFF. value2 is sent only
// in the type 4 and type 16 cases; every other case sends 0 in its place. The 520 equals the frame
// of the 514-byte block reply below: 514 bytes plus 6 bytes of framing.
TEST(SmartFrames, TypeAndParametersReachTheRequest) {
  ExpectFrames<Lib>({
      {"type 0, value 0", [](Lib& l) { return l.QorExeSMART(0, 0, 0, nullptr); },
       Hex("5E 01 61 08 00 1C 00 53 6D 72 54 00 00 AA"), 520},
      {"type 2 drops value2", [](Lib& l) { return l.QorExeSMART(2, 7, 5, nullptr); },
       SmartRequest(2, 7, 0), 520},
      {"type 4 carries value2", [](Lib& l) { return l.QorExeSMART(4, 7, 5, nullptr); },
       SmartRequest(4, 7, 5), 520},
      {"type 16 carries value2", [](Lib& l) { return l.QorExeSMART(16, 0, 0xFF, nullptr); },
       SmartRequest(16, 0, 0xFF), 520},
      {"type 256 sends type byte 0", [](Lib& l) { return l.QorExeSMART(256, 1, 5, nullptr); },
       SmartRequest(0, 1, 0), 520},
      {"type -1 sends 0xFF", [](Lib& l) { return l.QorExeSMART(-1, 0, 5, nullptr); },
       SmartRequest(0xFF, 0, 0), 520},
  });
}

TEST(SmartReplies, HandledByTypeAndReplyLength) {
  const Bytes block = Pattern(514);  // two leading bytes, then the 512-byte block
  const Bytes table = Pattern(18);
  // One row per reply: the type passed in, the scripted reply, whether a buffer is given, the
  // return value, and the exact prefix the buffer must hold afterwards.
  const struct {
    const char* name;
    int type;
    Bytes reply;
    bool withBuffer;
    int expected;
    Bytes copied;  // what the buffer must start with; the rest stays untouched
  } cases[] = {
      {"type 1, block", 1, qortest::ReplyFrame(block), true, 0,
       Bytes(block.begin() + 2, block.end())},
      {"type 0, block", 0, qortest::ReplyFrame(block), true, 0,
       Bytes(block.begin() + 2, block.end())},
      {"type 1, one byte short", 1, qortest::ReplyFrame(Pattern(513)), true, 0, {}},
      {"type 0, block, no buffer", 0, qortest::ReplyFrame(block), false, 0, {}},
      {"type 0, status A", 0, qortest::StatusReply('A'), true, 0, {}},
      {"type 4, flags clear", 4, qortest::ReplyFrame({0, 0}), true, 0, {}},
      {"type 4, second flag", 4, qortest::ReplyFrame({0, 1}), true, 1, {}},
      {"type 4, first flag", 4, qortest::ReplyFrame({1, 0}), true, 1, {}},
      {"type 4, three bytes", 4, qortest::ReplyFrame({1, 1, 1}), true, 0, {}},
      {"type 4, status A", 4, qortest::StatusReply('A'), true, 0, {}},
      {"type 8, second flag", 8, qortest::ReplyFrame({0, 1}), true, 1, {}},
      {"type 8, flags clear", 8, qortest::ReplyFrame({0, 0}), true, 0, {}},
      {"type 9, first flag", 9, qortest::ReplyFrame({1, 0}), true, 1, {}},
      {"type 18, long table", 18, qortest::ReplyFrame(table), true, 0, table},
      {"type 18, short table", 18, qortest::ReplyFrame(Pattern(12)), true, 0, Pattern(12)},
      {"type 18, other length", 18, qortest::ReplyFrame(Pattern(14)), true, 0, {}},
      {"type 18, no buffer", 18, qortest::ReplyFrame(table), false, 0, {}},
      {"type 16, flags set", 16, qortest::ReplyFrame({1, 1}), true, 0, {}},
      {"type 256, block", 256, qortest::ReplyFrame(block), true, 0, {}},
      {"type 264, flags set", 264, qortest::ReplyFrame({1, 1}), true, 0, {}},
      {"type 2, long reply starting with M", 2, qortest::ReplyFrame({'M', 0}), true, 0, {}},
  };
  // Each case gets a fresh Attached pair, so no queued reply or session state carries over from
  // the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<Lib> a;
    a.transport->Reply(c.reply);
    Bytes buffer(600, kUntouched);
    EXPECT_EQ(a.lib.QorExeSMART(c.type, 0, 0, c.withBuffer ? buffer.data() : nullptr),
              c.expected);
    // The buffer must equal `copied` followed by untouched bytes. An empty `copied` therefore
    // asserts that the library wrote nothing at all, as in the 513-byte, 14-byte and no-buffer
    // cases.
    Bytes expected(600, kUntouched);
    std::copy(c.copied.begin(), c.copied.end(), expected.begin());
    EXPECT_EQ(buffer, expected);
  }
}

// Both types return 0 and the raw 'M' and 'J' bytes in the same columns where the storage table
// expects RC_OK, RC_REPLY_M and 'J'. The two entries differ only in their last value, 0 for type 2
// and 1 for type 4.
TEST(SmartStatus, RuleAAppliesToStatusRepliesOnly) {
  ExpectStatusHandling<Lib>({
      {"type 2", [](Lib& l) { return l.QorExeSMART(2, 0, 0, nullptr); }, 0, 'M', 'J', 0},
      {"type 4", [](Lib& l) { return l.QorExeSMART(4, 0, 0, nullptr); }, 0, 'M', 'J', 1},
  });
}

}  // namespace
