// Password and session commands against the scripted transport.
#include <algorithm>
#include <string>

#include "FamilyTestSupport.h"

namespace {

using namespace familytest;
using Lib = CQorlib;

// Hands the library a writable pointer into the string, since its calls take char*; the strings
// are static so lambdas that capture nothing can still reach them.
char* Text(std::string& s) { return s.data(); }

// Builds the parameter bytes that follow the command byte: the password's length, then its
// characters, so "abc" gives 03 61 62 63. The cast keeps only the low 8 bits of the size.
Bytes WithLengthByte(const std::string& password) {
  Bytes params(password.size() + 1);
  params[0] = static_cast<uint8_t>(password.size());
  std::copy(password.begin(), password.end(), params.begin() + 1);
  return params;
}

// Each frame is 5E 01 61, a little-endian length counting the command and its parameters, the
// command, the parameters, and an 8-bit sum of every byte from the length on. For "login abc",
// 05+00+14+03+61+62+63 is 0x142, sent as 42. Login sends only the password's own bytes, while set
// always fills 15 bytes after the length byte, so its length field is 0x11.
TEST(PasswordFrames, RequestsMatchTheirLayouts) {
  static std::string abc = "abc", empty, p15 = "ABCDEFGHIJKLMNO";
  ExpectFrames<Lib>({
      {"login abc", [](Lib& l) { return l.QorChkPassword(Text(abc)); },
       Hex("5E 01 61 05 00 14 03 61 62 63 42"), 64},
      {"login empty", [](Lib& l) { return l.QorChkPassword(Text(empty)); },
       Hex("5E 01 61 02 00 14 00 16"), 64},
      {"login of 15", [](Lib& l) { return l.QorChkPassword(Text(p15)); },
       RequestFrame(23, 0x14, WithLengthByte(p15)), 64},
      {"set abc", [](Lib& l) { return l.QorSetPassword(Text(abc)); },
       Hex("5E 01 61 11 00 32 03 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 6C"), 64},
      {"set empty", [](Lib& l) { return l.QorSetPassword(Text(empty)); },
       Hex("5E 01 61 11 00 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 43"), 64},
      {"set of 15", [](Lib& l) { return l.QorSetPassword(Text(p15)); },
       RequestFrame(23, 0x32, WithLengthByte(p15)), 64},
      {"logout", [](Lib& l) { return l.QorLogOut(); }, Hex("5E 01 61 01 00 15 16"), 7},
  });
}

// Fifteen characters go out above, but sixteen are refused here. The expected code for bad
// arguments is RC_NO_SESSION, not a parameter error.
TEST(PasswordChecks, MissingOrLongPasswordIsRefusedAfterTransportTest) {
  static std::string p16 = "ABCDEFGHIJKLMNOP";
  ExpectRefusals<Lib>({
      {"login null", [](Lib& l) { return l.QorChkPassword(nullptr); }, RC_NO_SESSION},
      {"login of 16", [](Lib& l) { return l.QorChkPassword(Text(p16)); }, RC_NO_SESSION},
      {"set null", [](Lib& l) { return l.QorSetPassword(nullptr); }, RC_NO_SESSION},
      {"set of 16", [](Lib& l) { return l.QorSetPassword(Text(p16)); }, RC_NO_SESSION},
  });
}

// Login and set return RC_REPLY_J where logout returns the letter 'J'. They give 'M' back as a
// plain letter where logout returns RC_REPLY_M.
TEST(PasswordStatus, EachCommandAppliesItsRule) {
  static std::string pw = "pw";
  ExpectStatusHandling<Lib>({
      // Rule A/J on every reply: 'M' is not special.
      {"login", [](Lib& l) { return l.QorChkPassword(Text(pw)); }, 0, 'M', RC_REPLY_J, 'M'},
      {"set", [](Lib& l) { return l.QorSetPassword(Text(pw)); }, 0, 'M', RC_REPLY_J, 'M'},
      // Rule A/M with capacity 7: 'J' is not special, a longer reply arrives cut short.
      {"logout", [](Lib& l) { return l.QorLogOut(); }, 0, RC_REPLY_M, 'J', RC_BAD_REPLY},
  });
}

// The password reaches the transport and nowhere else: its frame is wiped before release,
// whatever the exchange gave.
TEST(PasswordSecrets, FrameIsWipedOnEveryPath) {
  // The check expects the password's bytes at offset 7 of a sent frame, after the six header bytes
  // and the length byte.
  static std::string pw = "s3cret";
  ExpectSecretFramesWiped<Lib>(
      {
          {"login", [](Lib& l) { return l.QorChkPassword(Text(pw)); }},
          {"set", [](Lib& l) { return l.QorSetPassword(Text(pw)); }},
      },
      {
          {"accepted", [](RecordingTransport& t) { t.ReplyStatus('A'); }},
          {"refused", [](RecordingTransport& t) { t.ReplyStatus('J'); }},
          {"no reply", [](RecordingTransport& t) { t.Fail(-1); }},
          {"bad reply",
           [](RecordingTransport& t) { t.Reply(CorruptReply(qortest::StatusReply('A'))); }},
      },
      [](const Bytes& sent) { EXPECT_TRUE(std::equal(pw.begin(), pw.end(), sent.begin() + 7)); });
}

}  // namespace
