// Controller settings and maintenance commands against the scripted transport.
#include <time.h>

#include <array>
#include <chrono>
#include <string>

#include "FamilyTestSupport.h"
#include "QorFactory.h"

namespace {

using namespace familytest;
using namespace std::chrono_literals;
using Lib = CQorlib;

// Frame offset of the factory code: bytes 0-5 are the header and command, and byte 6 is the code's
// length byte.
constexpr size_t kCodeOffset = 7;

char* Text(std::string& s) { return s.data(); }

// A privileged request as the firmware expects it: the code's length byte at 6, the code
// from byte 7 (the rest of bytes 7-22 zero) and the caller's fields from payloadOffset.
Bytes PrivilegedFrame(size_t size, uint8_t command, uint8_t codeLengthByte, const char* code,
                      size_t codeSize, const Bytes& payload, size_t payloadOffset = 23) {
  // The parameters are the frame minus six header bytes and the checksum, so index i here is frame
  // byte i+6. The default payloadOffset 23 lands at index 17, after the length byte and 16 code
  // bytes. The 8-byte setting code leaves indices 9-16 zero.
  Bytes params(size - 7, 0);
  params[0] = codeLengthByte;
  std::copy(code, code + codeSize, params.begin() + 1);
  std::copy(payload.begin(), payload.end(), params.begin() + static_cast<long>(payloadOffset - 6));
  return RequestFrame(size, command, params);
}

// Setting frames carry the 8-byte setting code behind a length byte of 8.
Bytes SettingFrame(size_t size, uint8_t command, const Bytes& payload,
                   size_t payloadOffset = 23) {
  return PrivilegedFrame(size, command, 8, qor::factory::kSettingCode, 8, payload,
                         payloadOffset);
}

// A 40-byte frame for command 0x10: length byte 15, 16 code bytes, then the 16 serial bytes at
// frame bytes 23-38.
Bytes SerialFrame(const Bytes& payload) {
  return PrivilegedFrame(40, 0x10, 15, qor::factory::kSerialCode, 16, payload);
}

Bytes Repeat(size_t n, uint8_t byte) { return Bytes(n, byte); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Plain setters send short frames and offer a 7-byte capacity. The DHCP frame shows the sum
// wrapping: 06+39+01+C0+A8+0A is 0x1B2, sent as B2. The terminal port frame puts its arguments at
// bytes 6, 7 and 9, with a fixed 01 at 8 and zeros at 10-11. The clearing frame is page 0xFF with
// the four fixed bytes that lead every logo page and no data.
TEST(SettingsFrames, PlainRequestsMatchTheirLayouts) {
  static unsigned char address[4] = {192, 168, 0, 10};
  ExpectFrames<Lib>({
      {"mute beeper", [](Lib& l) { return l.QorMuteBeeper(); }, Hex("5E 01 61 01 00 30 31"), 7},
      {"beeper 1", [](Lib& l) { return l.QorSetBeeper(1); }, Hex("5E 01 61 02 00 31 01 34"), 7},
      {"host mode 2", [](Lib& l) { return l.QorSetHostMode(2); },
       Hex("5E 01 61 02 00 33 02 37"), 7},
      {"rebuild priority 3", [](Lib& l) { return l.QorSetRebuildPriority(3); },
       Hex("5E 01 61 02 00 34 03 39"), 7},
      {"max ATA mode 0xFF", [](Lib& l) { return l.QorSetMaxAtaMode(0xFF); },
       Hex("5E 01 61 02 00 35 FF 36"), 7},
      {"DHCP 1, 192.168.0.10", [](Lib& l) { return l.QorSetDhcpIp(1, address); },
       Hex("5E 01 61 06 00 39 01 C0 A8 00 0A B2"), 7},
      {"terminal port 1,7,0", [](Lib& l) { return l.QorSetTermPort(1, 7, 0); },
       Hex("5E 01 61 07 00 37 01 07 01 00 00 00 47"), 7},
      {"terminal port 1,7,1", [](Lib& l) { return l.QorSetTermPort(1, 7, 1); },
       Hex("5E 01 61 07 00 37 01 07 01 01 00 00 48"), 7},
      {"terminal port 0,0,0", [](Lib& l) { return l.QorSetTermPort(0, 0, 0); },
       Hex("5E 01 61 07 00 37 00 00 01 00 00 00 3F"), 7},
      {"clearing logo page", [](Lib& l) { return l.SetLogoPage(0xFF, nullptr, 0); },
       Hex("5E 01 61 06 00 18 FF 55 AA A5 5A 1B"), 64},
  });
}

// Each privileged call, the frame it must send and where its factory code lies.
struct PrivilegedCase {
  const char* name;
  Call<Lib> call;
  Bytes frame;
  size_t codeSize;
};

// Vendor and model text is padded with spaces to 40 and 8 bytes, and the serial with zero bytes to
// 16. "Acme" thus becomes Acme plus 36 spaces, and an empty string is all padding. Every case must
// offer a 64-byte reply capacity.
TEST(SettingsFrames, PrivilegedRequestsCarryCodeAndFilledText) {
  static std::string s40(40, 'v'), s16(16, '7'), s8(8, 'm'), empty, acme = "Acme", sn = "SN-1";
  static char mac[6] = {0x00, 0x1B, 0x4D, char(0xAA), char(0xBB), char(0xCC)};
  const std::vector<PrivilegedCase> cases = {
      {"vendor of 40", [](Lib& l) { return l.QorSetVendor(Text(s40)); },
       SettingFrame(64, 0x11, Ascii(s40)), 8},
      {"vendor Acme", [](Lib& l) { return l.QorSetVendor(Text(acme)); },
       SettingFrame(64, 0x11, Concat(Ascii("Acme"), Repeat(36, ' '))), 8},
      {"empty vendor", [](Lib& l) { return l.QorSetVendor(Text(empty)); },
       SettingFrame(64, 0x11, Repeat(40, ' ')), 8},
      {"model of 8", [](Lib& l) { return l.QorSetModel(Text(s8)); },
       SettingFrame(32, 0x12, Ascii(s8)), 8},
      {"empty model", [](Lib& l) { return l.QorSetModel(Text(empty)); },
       SettingFrame(32, 0x12, Repeat(8, ' ')), 8},
      {"serial of 16", [](Lib& l) { return l.QorSetSerial(Text(s16)); },
       SerialFrame(Ascii(s16)), 16},
      {"serial SN-1", [](Lib& l) { return l.QorSetSerial(Text(sn)); },
       SerialFrame(Concat(Ascii("SN-1"), Repeat(12, 0))), 16},
      {"empty serial", [](Lib& l) { return l.QorSetSerial(Text(empty)); },
       SerialFrame(Repeat(16, 0)), 16},
      {"MAC address", [](Lib& l) { return l.QorSetMacAddr(mac); },
       SettingFrame(30, 0x17, Hex("00 1B 4D AA BB CC")), 8},
  };
  // Each case gets a fresh attached object and one 'A' reply, so exactly one exchange must take
  // place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<Lib> a;
    a.transport->ReplyStatus('A');
    EXPECT_EQ(c.call(a.lib), RC_OK);
    ASSERT_EQ(a.transport->calls.size(), 1u);
    EXPECT_EQ(a.transport->calls[0].capacity, 64);
    ExpectFrameHidingCode(a.transport->calls[0].request, c.frame, kCodeOffset, c.codeSize);
  }
}

// The clock frame is 22 bytes: header, length byte 8 and the code at 7-14, then six time fields at
// 15-20 and the checksum at 21.
TEST(SettingsFrames, ClockFrameCarriesLocalTime) {
  Attached<Lib> a;
  a.transport->ReplyStatus('A');
  const time_t before = time(nullptr);
  ASSERT_EQ(a.lib.QorSetTime(), RC_OK);
  const time_t after = time(nullptr);
  ASSERT_EQ(a.transport->calls.size(), 1u);
  const Bytes& sent = a.transport->calls[0].request;
  EXPECT_EQ(a.transport->calls[0].capacity, 64);
  ASSERT_EQ(sent.size(), 22u);

  // The clock may tick during the call: the fields must match one second in the bracket.
  bool matched = false;
  // Each second from before to after, inclusive, is converted with localtime_r. The year byte is
  // tm_year minus 100, and the month is tm_mon plus 1, so January sends 1. Only a matching second
  // gets the full frame comparison.
  for (time_t t = before; t <= after && !matched; ++t) {
    struct tm local {};
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    const Bytes fields = {static_cast<uint8_t>(local.tm_year - 100),
                          static_cast<uint8_t>(local.tm_mon + 1),
                          static_cast<uint8_t>(local.tm_mday),
                          static_cast<uint8_t>(local.tm_hour),
                          static_cast<uint8_t>(local.tm_min),
                          static_cast<uint8_t>(local.tm_sec)};
    matched = std::equal(fields.begin(), fields.end(), sent.begin() + 15);
    if (matched) ExpectFrameHidingCode(sent, SettingFrame(22, 0x1D, fields, 15), kCodeOffset, 8);
  }
  EXPECT_TRUE(matched) << "clock fields are not the local time of the call";
}

// These cases set the limits: serial 16, vendor 40 and model 8 characters, and terminal port
// arguments of at most 1, 7 and 1. Bad arguments expect RC_NO_SESSION, while the logo length
// expects RC_BAD_PARAM, which shows the logo check comes first.
TEST(SettingsChecks, RejectedArgumentsSendNothing) {
  static std::string s41(41, 'v'), s17(17, '7'), s9(9, 'm');
  // A logo may hold at most 7998 bytes, since its 8000-byte buffer also carries a 2-byte length;
  // 7999 and -1 are refused.
  static char image[8000] = {};
  ExpectRefusals<Lib>({
      {"serial null", [](Lib& l) { return l.QorSetSerial(nullptr); }, RC_NO_SESSION},
      {"serial of 17", [](Lib& l) { return l.QorSetSerial(Text(s17)); }, RC_NO_SESSION},
      {"vendor null", [](Lib& l) { return l.QorSetVendor(nullptr); }, RC_NO_SESSION},
      {"vendor of 41", [](Lib& l) { return l.QorSetVendor(Text(s41)); }, RC_NO_SESSION},
      {"model null", [](Lib& l) { return l.QorSetModel(nullptr); }, RC_NO_SESSION},
      {"model of 9", [](Lib& l) { return l.QorSetModel(Text(s9)); }, RC_NO_SESSION},
      {"MAC null", [](Lib& l) { return l.QorSetMacAddr(nullptr); }, RC_NO_SESSION},
      {"DHCP address null", [](Lib& l) { return l.QorSetDhcpIp(1, nullptr); }, RC_NO_SESSION},
      {"terminal port 2,0,0", [](Lib& l) { return l.QorSetTermPort(2, 0, 0); }, RC_NO_SESSION},
      {"terminal port 0,8,0", [](Lib& l) { return l.QorSetTermPort(0, 8, 0); }, RC_NO_SESSION},
      {"terminal port 0,0,2", [](Lib& l) { return l.QorSetTermPort(0, 0, 2); }, RC_NO_SESSION},
      // The logo upload checks its length before any page tests the transport.
      {"logo of 7999", [](Lib& l) { return l.QorSetLogo(image, 7999); }, RC_BAD_PARAM},
      {"logo of -1", [](Lib& l) { return l.QorSetLogo(image, -1); }, RC_BAD_PARAM},
      // A page longer than one logo page would not fit the frame.
      {"page of 2001", [](Lib& l) { return l.SetLogoPage(0, nullptr, 2001); }, RC_NO_SESSION},
      {"page of -1", [](Lib& l) { return l.SetLogoPage(0, nullptr, -1); }, RC_NO_SESSION},
  });
}

// Identify is the only row whose accepted status yields 'A' itself rather than 0. The 2000-byte
// page is a full logo page, the largest SetLogoPage accepts.
TEST(SettingsStatus, EachCommandAppliesItsRule) {
  static std::string text = "x";
  static char mac[6] = {1, 2, 3, 4, 5, 6};
  static unsigned char address[4] = {10, 0, 0, 1};
  static unsigned char page[2000] = {};
  ExpectStatusHandling<Lib>({
      // No status check: any valid reply is success.
      {"serial", [](Lib& l) { return l.QorSetSerial(Text(text)); }, 0, 0, 0, 0},
      {"vendor", [](Lib& l) { return l.QorSetVendor(Text(text)); }, 0, 0, 0, 0},
      {"model", [](Lib& l) { return l.QorSetModel(Text(text)); }, 0, 0, 0, 0},
      {"logo page", [](Lib& l) { return l.SetLogoPage(0, page, 2000); }, 0, 0, 0, 0},
      // Rule A on every reply: 'M' is no code of its own.
      {"MAC", [](Lib& l) { return l.QorSetMacAddr(mac); }, 0, 'M', 'J', 'M'},
      // Rule A on 7-byte replies only: a longer reply is success whatever it holds.
      {"clock", [](Lib& l) { return l.QorSetTime(); }, 0, 'M', 'J', RC_OK},
      // Rule A/M on every reply, capacity 7: an 8-byte reply arrives cut short.
      {"mute", [](Lib& l) { return l.QorMuteBeeper(); }, 0, RC_REPLY_M, 'J', RC_BAD_REPLY},
      {"beeper", [](Lib& l) { return l.QorSetBeeper(1); }, 0, RC_REPLY_M, 'J', RC_BAD_REPLY},
      {"host mode", [](Lib& l) { return l.QorSetHostMode(1); }, 0, RC_REPLY_M, 'J',
       RC_BAD_REPLY},
      {"rebuild", [](Lib& l) { return l.QorSetRebuildPriority(1); }, 0, RC_REPLY_M, 'J',
       RC_BAD_REPLY},
      {"ATA mode", [](Lib& l) { return l.QorSetMaxAtaMode(1); }, 0, RC_REPLY_M, 'J',
       RC_BAD_REPLY},
      {"DHCP", [](Lib& l) { return l.QorSetDhcpIp(0, address); }, 0, RC_REPLY_M, 'J',
       RC_BAD_REPLY},
      {"terminal port", [](Lib& l) { return l.QorSetTermPort(1, 7, 1); }, 0, RC_REPLY_M, 'J',
       RC_BAD_REPLY},
      // Identify: a status reply gives its letter, 'A' included; anything longer is compared
      // with the identity string.
      {"identify", [](Lib& l) { return l.QorIdentify(); }, 'A', 'M', 'J', RC_NOT_IDENTIFIED},
  });
}

// Identify sends command 0x13 with no parameters (01+13 sums to 14) and offers a 2048-byte
// capacity. A payload that starts with the identity string passes, even with bytes after it. A
// payload fails when any compared byte differs.
TEST(SettingsIdentify, ComparesReplyWithIdentityString) {
  const Bytes identity = Ascii(qor::factory::kIdentityString);
  Bytes altered = identity;
  // Flipping the low bit of the last character gives a payload that differs in exactly one
  // compared byte.
  altered.back() ^= 0x01;
  const struct {
    const char* name;
    Bytes payload;
    int expected;
  } cases[] = {
      {"identity string", identity, RC_OK},
      {"identity string and more", Concat(identity, Ascii("-rev2")), RC_OK},
      {"last byte differs", altered, RC_NOT_IDENTIFIED},
      // Byte 23 is then the checksum and byte 24 lies past the reply: it compares as zero.
      {"two bytes short", Bytes(identity.begin(), identity.end() - 2), RC_NOT_IDENTIFIED},
      {"empty payload", {}, RC_NOT_IDENTIFIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<Lib> a;
    a.transport->ReplyPayload(c.payload);
    EXPECT_EQ(a.lib.QorIdentify(), c.expected);
    ASSERT_EQ(a.transport->calls.size(), 1u);
    EXPECT_EQ(a.transport->calls[0].request, Hex("5E 01 61 01 00 13 14"));
    EXPECT_EQ(a.transport->calls[0].capacity, 2048);
  }
}

// The pages the firmware must receive for an image: an 8000-byte buffer of the 16-bit
// length and the image, cut into four 2000-byte pages.
std::vector<Bytes> LogoPages(const Bytes& image) {
  // A byte-exact model of the upload: the image length sits little-endian at buffer bytes 0-1, the
  // image follows from byte 2, and zeros fill the rest. Each page's parameters are its index, four
  // fixed bytes and 2000 buffer bytes, 2005 in all. The frame is therefore 6+2005+1 = 2012 bytes,
  // with a length field of 2006.
  Bytes buffer(8000, 0);
  qor::frame::PutLE16(buffer.data(), static_cast<uint16_t>(image.size()));
  std::copy(image.begin(), image.end(), buffer.begin() + 2);
  std::vector<Bytes> pages;
  for (size_t i = 0; i < 4; ++i) {
    Bytes params = {static_cast<uint8_t>(i), 0x55, 0xAA, 0xA5, 0x5A};
    params.insert(params.end(), buffer.begin() + static_cast<long>(2000 * i),
                  buffer.begin() + static_cast<long>(2000 * (i + 1)));
    pages.push_back(RequestFrame(2012, 0x18, params));
  }
  return pages;
}

class SettingsLogo : public ::testing::Test {
 protected:
  Attached<Lib> a;
  // The member a is declared first, so it is built before this reference binds to its transport.
  // Swapping the two members would bind the reference to an object not yet built.
  RecordingTransport& transport = *a.transport;
};

TEST_F(SettingsLogo, FullImageGoesOutInFourPagesWithAWaitAfterEach) {
  Bytes image(7998);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int i = 0; i < 4; ++i) transport.ReplyStatus('A');

  EXPECT_EQ(a.lib.QorSetLogo(reinterpret_cast<char*>(image.data()), 7998), RC_OK);

  const std::vector<Bytes> expected = LogoPages(image);
  ASSERT_EQ(transport.calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Bytes& page = transport.calls[i].request;
    ASSERT_EQ(page.size(), 2012u);
    // 2006 is 0x07D6, stored low byte first as D6 07.
    EXPECT_EQ(page[3], 0xD6);
    EXPECT_EQ(page[4], 0x07);
    EXPECT_EQ(page, expected[i]);
    EXPECT_EQ(transport.calls[i].capacity, 64);
  }
  // 7998 is 0x1F3E. It follows page 0's five leading parameters at frame bytes 11-12.
  EXPECT_EQ(transport.calls[0].request[11], 0x3E);  // length 7998 leads page 0
  EXPECT_EQ(transport.calls[0].request[12], 0x1F);
  // Image byte 7997 is buffer byte 7999, the last of page 3's data. That is frame byte 6+5+1999 =
  // 2010, just before the checksum.
  EXPECT_EQ(transport.calls[3].request[2010], image.back());  // last data byte of page 3

  // A 500 ms wait follows every page, the last included, so waits and exchanges alternate.
  ASSERT_EQ(a.waits.waits.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a.waits.waits[i].duration, 500ms);
    EXPECT_EQ(a.waits.waits[i].exchangesBefore, i + 1) << "a wait follows each page";
  }
}

// With length 0 the buffer holds only a zero length, so four all-zero data pages go out and the
// image byte never appears.
TEST_F(SettingsLogo, EmptyImageSendsFourZeroPages) {
  char image[1] = {'x'};
  for (int i = 0; i < 4; ++i) transport.ReplyStatus('A');
  EXPECT_EQ(a.lib.QorSetLogo(image, 0), RC_OK);
  const std::vector<Bytes> expected = LogoPages({});
  ASSERT_EQ(transport.calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(transport.calls[i].request, expected[i]);
}

// Page replies are not judged by their status byte: 'M', 'J' and even 'X' still let all four pages
// go out.
TEST_F(SettingsLogo, PageReplyOfAnyStatusCountsAsSuccess) {
  char image[10] = {};
  for (uint8_t letter : {'A', 'M', 'J', 'X'}) transport.ReplyStatus(letter);
  EXPECT_EQ(a.lib.QorSetLogo(image, 10), RC_OK);
  EXPECT_EQ(transport.calls.size(), 4u);
}

// The corrupt reply to the third page ends the upload with RC_BAD_REPLY. The fourth page is never
// sent and no wait follows the failed page, leaving two waits.
TEST_F(SettingsLogo, FailedPageEndsUploadWithoutFurtherWait) {
  char image[100] = {};
  transport.ReplyStatus('A');
  transport.ReplyStatus('A');
  transport.Reply(CorruptReply(qortest::StatusReply('A')));
  EXPECT_EQ(a.lib.QorSetLogo(image, 100), RC_BAD_REPLY);
  EXPECT_EQ(transport.calls.size(), 3u);
  EXPECT_EQ(a.waits.waits.size(), 2u);
}

// A null image means clearing: the length, even 12345, is not checked. Four identical page-0xFF
// frames go out without any wait.
TEST_F(SettingsLogo, ClearingSendsFourClearingPagesWithoutWaiting) {
  for (int i = 0; i < 4; ++i) transport.ReplyStatus('A');
  EXPECT_EQ(a.lib.QorSetLogo(nullptr, 12345), RC_OK);
  ASSERT_EQ(transport.calls.size(), 4u);
  for (const auto& call : transport.calls)
    EXPECT_EQ(call.request, Hex("5E 01 61 06 00 18 FF 55 AA A5 5A 1B"));
  EXPECT_TRUE(a.waits.waits.empty());
}

// Fail(0) on the second clearing page gives RC_NO_REPLY and stops there, so only two pages were
// sent.
TEST_F(SettingsLogo, ClearingStopsAtFirstFailedPage) {
  transport.ReplyStatus('A');
  transport.Fail(0);
  EXPECT_EQ(a.lib.QorSetLogo(nullptr, 0), RC_NO_REPLY);
  EXPECT_EQ(transport.calls.size(), 2u);
}

// With a valid length, both uploading and clearing report RC_NO_SESSION when nothing is attached.
TEST(SettingsLogoNoTransport, EveryPageTestsTheTransport) {
  Lib lib;
  char image[10] = {};
  EXPECT_EQ(lib.QorSetLogo(image, 10), RC_NO_SESSION);
  EXPECT_EQ(lib.QorSetLogo(nullptr, 0), RC_NO_SESSION);
}

// The one test that sits through the library's own wait.
TEST(SettingsLogoTiming, UploadWaitsHalfASecondAfterEachPage) {
  // Unlike the Attached fixtures, this one times the waits with a steady clock: four pages at 500
  // ms each take at least 2000 ms. The library owns and deletes this transport.
  Lib lib;
  auto* transport = new ScriptedTransport;
  lib.QorInitSession(transport);
  for (int i = 0; i < 4; ++i) transport->ReplyStatus('A');
  char image[1] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lib.QorSetLogo(image, 1), RC_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
}

class SettingsReset : public ::testing::Test {
 protected:
  Attached<Lib> a;
  RecordingTransport& transport = *a.transport;
};

// Reset is a send followed by a separate receive, not an exchange. One 7-byte frame goes out
// (01+36 sums to 37), then a 15000 ms wait after the send and before any receive, then one receive
// offering 10240 bytes.
TEST_F(SettingsReset, SendsAloneWaitsThenReceives) {
  transport.ReplyStatus('A');
  EXPECT_EQ(a.lib.QorResetController(), RC_OK);
  ASSERT_EQ(transport.sends.size(), 1u);
  EXPECT_EQ(transport.sends[0], Hex("5E 01 61 01 00 36 37"));
  EXPECT_TRUE(transport.calls.empty()) << "the reset is no exchange";
  EXPECT_EQ(transport.recvCapacities, std::vector<int>{10240});
  ASSERT_EQ(a.waits.waits.size(), 1u);
  EXPECT_EQ(a.waits.waits[0].duration, 15000ms);
  EXPECT_EQ(a.waits.waits[0].sendsBefore, 1u);
  EXPECT_EQ(a.waits.waits[0].receivesBefore, 0u);
}

// Send results 0, -1 and -2 each give RC_SEND_FAILED with no wait and no receive, so a failed send
// skips the 15-second delay.
TEST_F(SettingsReset, FailedSendReturnsAtOnce) {
  for (int result : {0, -1, -2}) {
    SCOPED_TRACE(result);
    transport.FailSends(result);
    EXPECT_EQ(a.lib.QorResetController(), RC_SEND_FAILED);
  }
  EXPECT_TRUE(a.waits.waits.empty());
  EXPECT_TRUE(transport.recvCapacities.empty());
}

// A 7-byte reply is judged as a status reply under rule A/M, with 'J' returned as its letter. A
// 20-byte reply is success whatever it holds. A receive count of 0 or -1 reads as RC_NO_REPLY.
// Counts of -2 and 10241, one past the capacity, read as RC_BAD_REPLY.
TEST_F(SettingsReset, ReplyHandling) {
  const struct {
    const char* name;
    std::function<void(RecordingTransport&)> script;
    int expected;
  } cases[] = {
      {"A", [](RecordingTransport& t) { t.ReplyStatus('A'); }, RC_OK},
      {"M", [](RecordingTransport& t) { t.ReplyStatus('M'); }, RC_REPLY_M},
      {"J", [](RecordingTransport& t) { t.ReplyStatus('J'); }, 'J'},
      {"7 bytes, bad checksum",
       [](RecordingTransport& t) { t.Reply(CorruptReply(qortest::StatusReply('A'))); },
       RC_BAD_REPLY},
      {"20 bytes of anything", [](RecordingTransport& t) { t.Reply(Bytes(20, 0x99)); }, RC_OK},
      {"nothing received", [](RecordingTransport& t) { t.Fail(0); }, RC_NO_REPLY},
      {"receive failed", [](RecordingTransport& t) { t.Fail(-1); }, RC_NO_REPLY},
      // Counts no receive of 10240 bytes could give are not taken for a controller back.
      {"negative count", [](RecordingTransport& t) { t.Fail(-2); }, RC_BAD_REPLY},
      {"count beyond the buffer", [](RecordingTransport& t) { t.Fail(10241); }, RC_BAD_REPLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(transport);
    EXPECT_EQ(a.lib.QorResetController(), c.expected);
  }
}

// Commands without arguments still report RC_NO_SESSION when nothing is attached.
TEST(SettingsNoTransport, CommandsWithoutArgumentsReport) {
  Lib lib;
  EXPECT_EQ(lib.QorResetController(), RC_NO_SESSION);
  EXPECT_EQ(lib.SetLogoPage(0xFF, nullptr, 0), RC_NO_SESSION);
}

// Every frame that carried a factory code is wiped before its storage is released, whatever
// the exchange gave.
TEST(SettingsSecrets, PrivilegedFramesAreWipedOnEveryPath) {
  // The clock is listed because its frame also carries the setting code, at bytes 7-14.
  static std::string text = "abc";
  static char mac[6] = {1, 2, 3, 4, 5, 6};
  ExpectSecretFramesWiped<Lib>(
      {
          {"serial", [](Lib& l) { return l.QorSetSerial(Text(text)); }},
          {"vendor", [](Lib& l) { return l.QorSetVendor(Text(text)); }},
          {"model", [](Lib& l) { return l.QorSetModel(Text(text)); }},
          {"MAC", [](Lib& l) { return l.QorSetMacAddr(mac); }},
          {"clock", [](Lib& l) { return l.QorSetTime(); }},
      },
      {
          {"accepted", [](RecordingTransport& t) { t.ReplyStatus('A'); }},
          {"no reply", [](RecordingTransport& t) { t.Fail(0); }},
          {"bad reply",
           [](RecordingTransport& t) { t.Reply(CorruptReply(qortest::StatusReply('A'))); }},
      },
      [](const Bytes& sent) {
        // Counts the zero bytes among frame bytes 7-14; the frame passes only when fewer than all
        // eight are zero.
        EXPECT_NE(std::count(sent.begin() + 7, sent.begin() + 15, 0), 8)
            << "the request carried a code";
      });
}

}  // namespace
