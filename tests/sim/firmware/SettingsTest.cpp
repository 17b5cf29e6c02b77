// Identity, privileged frames, settings, clock, logo, hardware monitor, SMART and SNMP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "FirmwareTestSupport.h"
#include "Frame.h"
#include "QorFactory.h"

namespace qorsim::test {
namespace {

using qor::factory::kIdentityString;
using qor::factory::kSerialCode;
using qor::factory::kSettingCode;

// Raw characters as bytes, without a terminating zero.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

class SettingsTest : public FirmwareTest {};

// The 20-byte identity string sits at offset 5 of the whole reply frame, so the reply must reach
// at least 26 bytes before it is compared.
TEST_F(SettingsTest, IdentifyAnswersWithTheIdentityString) {
  const Bytes reply = Ask(0x13);
  ASSERT_GE(reply.size(), 26u);
  EXPECT_EQ(std::memcmp(reply.data() + 5, kIdentityString, 20), 0);
}

// Controller 1 reports model byte 5 at offset 174 and controller 0 reports 4. Their serials (bytes
// 48–63) differ, while both show the version text at bytes 64–79.
TEST_F(SettingsTest, ControllersDifferAndReportTheirModel) {
  Firmware second(1);
  const auto otherInfo = PayloadOf(*Exchange(second, MakeFrame(0x23)));
  const Bytes info = SystemInfo();
  EXPECT_EQ(info[174], 5);
  EXPECT_EQ(otherInfo[174], 4);
  EXPECT_NE(Bytes(info.begin() + 48, info.begin() + 64),
            Bytes(otherInfo.begin() + 48, otherInfo.begin() + 64));
  EXPECT_NE(NameText(info, 48, 16), "");
  EXPECT_EQ(NameText(info, 64, 16), "V1.42 2025-01-15");
}

// One privileged write: the command, the length byte it expects, the factory code, and the
// payload, which is zero-padded to payloadSize when it lands in the system information.
struct PrivilegedCase {
  const char* what;
  uint8_t command;
  uint8_t lengthByte;
  std::string_view code;
  Bytes payload;
  size_t payloadSize;
  size_t infoOffset;  // where the payload shows in the system information
};

// Each case is tried with three parameter sets. The factory code with the low bit of its fourth
// character flipped must answer 'K'. The right code with a length byte one too high must answer
// 'P'. Neither may change the system information. Only then does the correct frame answer 'A'. For
// example, "SN-NEW-0001" (11 bytes) must appear at offset 48 followed by five zeros.
TEST_F(SettingsTest, PrivilegedFramesNeedTheFactoryCode) {
  const PrivilegedCase cases[] = {
      {"serial", 0x10, 15, kSerialCode, Text("SN-NEW-0001"), 16, 48},
      {"vendor", 0x11, 8, kSettingCode, Text("Another Vendor Ltd"), 40, 0},
      {"model", 0x12, 8, kSettingCode, Text("QOR-1999"), 8, 40},
      {"network address", 0x17, 8, kSettingCode, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 6, 96},
  };
  for (const PrivilegedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = SystemInfo();
    std::string wrong(c.code);
    wrong[3] ^= 0x01;
    EXPECT_EQ(StatusFor(c.command, PrivilegedParams(c.lengthByte, wrong, c.payload, c.payloadSize)),
              'K');
    EXPECT_EQ(StatusFor(c.command, PrivilegedParams(static_cast<uint8_t>(c.lengthByte + 1), c.code,
                                                    c.payload, c.payloadSize)),
              'P');
    EXPECT_EQ(SystemInfo(), before);
    EXPECT_EQ(
        StatusFor(c.command, PrivilegedParams(c.lengthByte, c.code, c.payload, c.payloadSize)),
        'A');
    const Bytes after = SystemInfo();
    Bytes expected = c.payload;
    expected.resize(c.payloadSize, 0);
    EXPECT_EQ(Bytes(after.begin() + c.infoOffset, after.begin() + c.infoOffset + c.payloadSize),
              expected);
  }
}

// Feb 30, month 13 and hour 24 are refused with 'P'. Setting 23:59:30 on 2026-02-28 and advancing
// 45 s must roll into March (2026 is no leap year), giving 00:00:15 on 03-01. The 32-bit value at
// offset 136 then reads 45.
TEST_F(SettingsTest, ClockIsSetByItsPrivilegedFrameAndRunsWithSimulatedTime) {
  const Bytes when{26, 2, 28, 23, 59, 30};  // 2026-02-28 23:59:30
  EXPECT_EQ(StatusFor(0x1D, ClockParams("wrongcod", when)), 'K');
  EXPECT_EQ(StatusFor(0x1D, ClockParams(kSettingCode, {26, 2, 30, 0, 0, 0})), 'P');
  EXPECT_EQ(StatusFor(0x1D, ClockParams(kSettingCode, {26, 13, 1, 0, 0, 0})), 'P');
  EXPECT_EQ(StatusFor(0x1D, ClockParams(kSettingCode, {26, 1, 1, 24, 0, 0})), 'P');
  ASSERT_EQ(StatusFor(0x1D, ClockParams(kSettingCode, when)), 'A');
  Bytes info = SystemInfo();
  EXPECT_EQ(Bytes(info.begin() + 116, info.begin() + 122), when);
  AdvanceBy(std::chrono::seconds(45));
  info = SystemInfo();
  EXPECT_EQ(Bytes(info.begin() + 116, info.begin() + 122), (Bytes{26, 3, 1, 0, 0, 15}));
  EXPECT_EQ(qor::frame::GetLE32(&info[136]), 45u);
}

// A setting command with one accepted and one refused parameter list, and the bytes the accepted
// one must show at offset.
struct SettingCase {
  uint8_t command;
  Bytes accepted;
  size_t offset;
  Bytes shown;
  Bytes refused;
};

// Each accepted value must appear at its offset. The refused value must answer 'P' and leave the
// whole system information byte for byte as it was. For 0x37, only the first three of its six
// bytes are shown.
TEST_F(SettingsTest, SettingsShowInTheSystemInformationAndRefuseValuesOutOfRange) {
  LogIn();
  const SettingCase cases[] = {
      {0x31, {0}, 107, {0}, {2}},
      {0x33, {3}, 109, {3}, {4}},
      {0x34, {0}, 110, {0}, {4}},
      {0x35, {2}, 111, {2}, {7}},
      {0x37, {1, 3, 1, 1, 0, 0}, 112, {1, 3, 1}, {0, 8, 1, 0, 0, 0}},
      {0x39, {1, 10, 1, 2, 3}, 102, {1, 10, 1, 2, 3}, {2, 10, 1, 2, 3}},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(int{c.command});
    EXPECT_EQ(StatusFor(c.command, c.accepted), 'A');
    const Bytes info = SystemInfo();
    EXPECT_EQ(Bytes(info.begin() + c.offset, info.begin() + c.offset + c.shown.size()), c.shown);
    EXPECT_EQ(StatusFor(c.command, c.refused), 'P');
    EXPECT_EQ(SystemInfo(), info);
  }
  EXPECT_EQ(StatusFor(0x37, {0, 3, 0, 0, 0, 0}), 'P') << "the third byte is always 1";
  // The transfer mode of the drives follows the maximum ATA mode.
  EXPECT_EQ(DriveRecord(0)[81], 2);
}

// Login with the one-character password "x" fails with 'J' and raises the alarm byte 108; mute
// 0x30 clears it.
TEST_F(SettingsTest, MuteSilencesTheAlarmAFailedLoginSounds) {
  ASSERT_EQ(StatusFor(0x14, {1, 'x'}), 'J');
  EXPECT_EQ(SystemInfo()[108], 1);
  EXPECT_EQ(StatusFor(0x30), 'A');
  EXPECT_EQ(SystemInfo()[108], 0);
}

// A page is its number, four marker bytes, then size bytes of fill. Byte 115 stays 0 until all
// four pages 0–3 arrive. The first two data bytes of page 0 hold the image length low byte first,
// so 0x10, 0x00 means 16. A damaged marker, page 4, a page one byte short, and length 0xFFFF are
// all refused without clearing the logo. Page 255 with no data clears it.
TEST_F(SettingsTest, LogoLoadsFromFourPagesAndClearsWithPage255) {
  auto page = [](uint8_t number, size_t size, uint8_t fill) {
    Bytes p{number, 0x55, 0xAA, 0xA5, 0x5A};
    p.resize(5 + size, fill);
    return p;
  };
  Bytes first = page(0, 2000, 0x11);
  first[5] = 0x10;  // image length 16
  first[6] = 0x00;
  for (uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(SystemInfo()[115], 0);
    EXPECT_EQ(StatusFor(0x18, i == 0 ? first : page(i, 2000, i)), 'A');
  }
  EXPECT_EQ(SystemInfo()[115], 1);
  Bytes badMarker = page(255, 0, 0);
  badMarker[2] = 0;
  EXPECT_EQ(StatusFor(0x18, badMarker), 'P');
  EXPECT_EQ(StatusFor(0x18, page(4, 2000, 0)), 'P');
  EXPECT_EQ(StatusFor(0x18, page(1, 1999, 0)), 'P');
  Bytes tooLong = page(0, 2000, 0);
  tooLong[5] = 0xFF;
  tooLong[6] = 0xFF;
  EXPECT_EQ(StatusFor(0x18, tooLong), 'P');
  EXPECT_EQ(SystemInfo()[115], 1);
  EXPECT_EQ(StatusFor(0x18, page(255, 0, 0)), 'A');
  EXPECT_EQ(SystemInfo()[115], 0);
}

// The payload starts with counts of fans, voltages and temperatures and a power-supply count.
// These are followed by 2 bytes per fan, 4 per voltage (reading then nominal), 1 per temperature
// and 2 more bytes. With 2 fans, 3 voltages and 1 temperature that is 4+4+12+1+2 = 23 bytes.
// Readings must stay within 1% of nominal, and the supply byte must have one bit set per supply (2
// supplies give 3). Twenty reads 5 s apart must produce more than five distinct payloads.
TEST_F(SettingsTest, HardwareMonitorReplyIsCompleteAndItsReadingsWander) {
  std::set<Bytes> seen;
  for (int i = 0; i < 20; ++i) {
    const Bytes reply = Ask(0x1B);
    ASSERT_LE(reply.size(), 100u);
    const Bytes p = PayloadOf(reply);
    const size_t fans = p[0], volts = p[1], temps = p[2];
    ASSERT_EQ(p.size(), 4 + 2 * fans + 4 * volts + temps + 2);
    for (size_t f = 0; f < fans; ++f) {
      const int rpm = qor::frame::GetLE16(&p[4 + 2 * f]);
      EXPECT_GT(rpm, 2500);
      EXPECT_LT(rpm, 3500);
    }
    for (size_t v = 0; v < volts; ++v) {
      const int reading = qor::frame::GetLE16(&p[4 + 2 * fans + 4 * v]);
      const int nominal = qor::frame::GetLE16(&p[6 + 2 * fans + 4 * v]);
      EXPECT_LE(std::abs(reading - nominal), nominal / 100);
    }
    EXPECT_LT(p[4 + 2 * fans + 4 * volts], 0x80) << "temperature";
    EXPECT_EQ(p[4 + 2 * fans + 4 * volts + temps], (1u << p[3]) - 1) << "power supplies";
    seen.insert(p);
    AdvanceBy(std::chrono::seconds(5));
  }
  EXPECT_GT(seen.size(), 5u);
}

// Listed types answer with fixed reply sizes, and unlisted types still answer 'A'. A data read
// echoes the drive number in byte 0, and its bytes from index 2 on sum to a multiple of 256. Drive
// 8 answers 'N', and a broken tag byte answers 'P'.
TEST_F(SettingsTest, SmartTypesAnswerWithTheirReplyForms) {
  struct Case {
    uint8_t type;
    size_t replySize;
  };
  for (const Case& c :
       {Case{0, 520}, Case{1, 520}, Case{4, 8}, Case{8, 8}, Case{9, 8}, Case{18, 24}}) {
    const Bytes reply = Ask(0x1C, SmartParams(c.type, 2, 1));
    EXPECT_EQ(reply.size(), c.replySize) << "type " << int{c.type};
  }
  for (uint8_t other : {2, 3, 16, 17, 19, 255}) {
    EXPECT_EQ(StatusFor(0x1C, SmartParams(other, 2)), 'A') << "type " << int{other};
  }
  const Bytes data = PayloadOf(Ask(0x1C, SmartParams(0, 2)));
  EXPECT_EQ(data[0], 2);
  unsigned sum = 0;
  for (size_t i = 2; i < data.size(); ++i) sum += data[i];
  EXPECT_EQ(sum % 256, 0u) << "the block's checksum";
  EXPECT_EQ(StatusFor(0x1C, SmartParams(0, 8)), 'N');
  Bytes badTag = SmartParams(0, 2);
  badTag[1] = 's';
  EXPECT_EQ(StatusFor(0x1C, badTag), 'P');

  // Type 4 switches SMART off; data reads are then refused and type 9 shows it.
  EXPECT_EQ(PayloadOf(Ask(0x1C, SmartParams(4, 3, 0))), (Bytes{0, 0}));
  EXPECT_EQ(PayloadOf(Ask(0x1C, SmartParams(9, 3))), (Bytes{0, 1}));
  EXPECT_EQ(StatusFor(0x1C, SmartParams(0, 3)), 'N');
  EXPECT_EQ(DriveRecord(3)[83], 0);
}

// SNMP answers 'A' with no parameters. With two parameter bytes it returns the model and version
// text within 256 bytes.
TEST_F(SettingsTest, SnmpAnswersBriefly) {
  EXPECT_EQ(StatusFor(0x1E), 'A');
  const Bytes reply = Ask(0x1E, {0x30, 0x26});
  EXPECT_LE(reply.size(), 256u);
  const Bytes p = PayloadOf(reply);
  EXPECT_EQ(std::string(p.begin(), p.end()), "QOR-1250 V1.42 2025-01-15");
}

}  // namespace
}  // namespace qorsim::test
