// RAID set, hot-spare, volume set and pass-through disk commands against the scripted
// transport.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "FamilyTestSupport.h"

namespace {

using namespace familytest;
using Lib = CQorlib;

// The commands take a mutable char*. The pointer is only valid while `s` lives, which is why the
// frame tables keep their strings static.
char* Text(std::string& s) { return s.data(); }

// `a` is taken by value, so the caller's bytes stay unchanged and the copy is returned with `b`
// appended.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes 01 to 07 are the only part of the record that the expected frames carry.
_PASS_DISK_CAP PassDisk(uint32_t size) {
  _PASS_DISK_CAP record;
  std::memset(&record, 0xEE, sizeof(record));  // gap bytes must not travel
  // The library checks nSize before sending: 12 is accepted, while 11 and 13 are refused with
  // RC_BAD_PARAM.
  record.nSize = size;
  for (uint8_t i = 0; i < 7; ++i) record.bParam[i] = static_cast<uint8_t>(i + 1);
  return record;
}

// Both volume set records, every gap byte set to 0xEE (which must not travel), parameter
// bytes counting up from firstParam.
template <typename Record>
Record Volume(uint32_t size, uint8_t setNo, const char* name, double capacity,
              uint8_t firstParam) {
  Record record;
  std::memset(&record, 0xEE, sizeof(record));
  record.nSize = size;
  record.bSetNo = setNo;
  // Exactly sizeof(cName) bytes are copied, with no terminator added. Each literal passed in holds
  // 16 characters ("renamed" is padded with NULs), which matches the 16 name bytes the expected
  // frames take from cName.
  std::memcpy(record.cName, name, sizeof(record.cName));
  record.dCapacity = capacity;
  // Each record's own parameter count applies: create's nine bytes run 01 to 09, and modify's
  // eight run 10 to 17.
  for (uint8_t i = 0; i < sizeof(record.bParam); ++i)
    record.bParam[i] = static_cast<uint8_t>(firstParam + i);
  return record;
}

// Set 3 with size 44, the only size the create command accepts. A 40-byte create record is
// refused.
_VOLUMESET_CAP NewVolume(uint32_t size, double capacity) {
  return Volume<_VOLUMESET_CAP>(size, 3, "VOLUME-NAME-0016", capacity, 1);
}

// Set 4 with size 40. Modify refuses 44, so the two records cannot stand in for each other through
// nSize.
_NEW_VOLUMESET_CAP ChangedVolume(uint32_t size, double capacity) {
  return Volume<_NEW_VOLUMESET_CAP>(size, 4, "renamed\0\0\0\0\0\0\0\0\0", capacity, 0x10);
}

TEST(StorageFrames, RequestsMatchTheirLayouts) {
  // The table's lambdas capture nothing, so everything they use must have static storage.
  static std::string raid0 = "RAID0", name16 = "0123456789ABCDEF", name17 = "0123456789ABCDEFG";
  static _PASS_DISK_CAP disk = PassDisk(12);
  static _VOLUMESET_CAP volume = NewVolume(44, 1.0);
  static _NEW_VOLUMESET_CAP changed = ChangedVolume(40, 3000.0);
  const Bytes name16Bytes(name16.begin(), name16.end());
  // RequestFrame pads its data with zeros up to the frame length given. The 17-character name and
  // the null name both send only the four mask bytes, followed by zeros. In the RAID0 frame, the
  // length 0x15 = 21 is the command, 4 mask bytes and a 16-byte name. The checksum C4 is the low
  // byte of 15+00+50+0F+52+41+49+44+30 = 0x1C4. Multi-byte values travel least significant byte
  // first: 0xA1B2C3D4 goes as D4 C3 B2 A1.
  ExpectFrames<Lib>({
      {"delete raid set 3", [](Lib& l) { return l.QorDelRaidSet(3); },
       Hex("5E 01 61 02 00 51 03 56"), 64},
      {"activate raid set 1", [](Lib& l) { return l.QorActiveRaidSet(1); },
       Hex("5E 01 61 02 00 53 01 56"), 64},
      {"delete volume set 2", [](Lib& l) { return l.QorDelVolSet(2); },
       Hex("5E 01 61 02 00 62 02 66"), 64},
      {"check volume set 0", [](Lib& l) { return l.QorStartCheckVolume(0); },
       Hex("5E 01 61 02 00 63 00 65"), 64},
      {"delete pass-through disk 0x80",
       [](Lib& l) { return l.QorDelPassthroughDisk(static_cast<char>(0x80)); },
       Hex("5E 01 61 02 00 42 80 C4"), 64},
      {"stop volume check", [](Lib& l) { return l.QorStopCheckVolume(); },
       Hex("5E 01 61 01 00 64 65"), 64},
      {"create raid set RAID0", [](Lib& l) { return l.QorCreateRaidSet(0x0F, Text(raid0)); },
       Hex("5E 01 61 15 00 50 0F 00 00 00 52 41 49 44 30 00 00 00 00 00 00 00 00 00 00 00 C4"),
       64},
      {"create raid set, name of 16",
       [](Lib& l) { return l.QorCreateRaidSet(0x01020304, Text(name16)); },
       RequestFrame(27, 0x50, Concat(Hex("04 03 02 01"), name16Bytes)), 64},
      {"create raid set, name of 17",
       [](Lib& l) { return l.QorCreateRaidSet(0x01020304, Text(name17)); },
       RequestFrame(27, 0x50, Hex("04 03 02 01")), 64},
      {"create raid set, no name", [](Lib& l) { return l.QorCreateRaidSet(0xFFFFFFFF, nullptr); },
       RequestFrame(27, 0x50, Hex("FF FF FF FF")), 64},
      {"expand raid set", [](Lib& l) { return l.QorExpandRaidSet(2, 0xA1B2C3D4); },
       RequestFrame(18, 0x52, Hex("02 D4 C3 B2 A1")), 64},
      {"create hot spare", [](Lib& l) { return l.QorCreateHotSpare(0x80000001); },
       RequestFrame(11, 0x54, Hex("01 00 00 80")), 64},
      {"delete hot spare 5", [](Lib& l) { return l.QorDeleteHotSpare(5); },
       Hex("5E 01 61 05 00 55 05 00 00 00 5F"), 64},
      {"create pass-through disk", [](Lib& l) { return l.QorCreatePassthroughDisk(&disk); },
       RequestFrame(14, 0x40, Hex("01 02 03 04 05 06 07")), 64},
      {"modify pass-through disk", [](Lib& l) { return l.QorModifyPassthroughDisk(&disk); },
       Hex("5E 01 61 08 00 41 01 02 03 04 05 06 07 65"), 64},
      {"identify disk 2, 1", [](Lib& l) { return l.QorIdentifyDisk(2, 1); },
       Hex("5E 01 61 06 00 43 02 01 00 00 00 4C"), 64},
      {"create volume set", [](Lib& l) { return l.QorCreateVolSet(&volume); },
       RequestFrame(42, 0x60,
                    Concat(Concat(Hex("03"), Bytes(volume.cName, volume.cName + 16)),
                           Hex("65 CD 1D 00 00 00 00 00 01 02 03 04 05 06 07 08 09"))),
       64},
      // The modify record has no ninth parameter byte: frame byte 39 stays zero.
      {"modify volume set", [](Lib& l) { return l.QorModifyVolSet(&changed); },
       RequestFrame(42, 0x61,
                    Concat(Concat(Hex("04"), Bytes(changed.cName, changed.cName + 16)),
                           Hex("98 F7 3E 5D 01 00 00 00 10 11 12 13 14 15 16 17"))),
       64},
  });
}

// The sector count is trunc(capacity * 1953125), written as 8 little-endian bytes. For 1.0 that
// gives 0x1DCD65 = 1953125. For 0.1 it gives 195312.5, truncated to 0x02FAF0. For 3000 it gives
// 5859375000 = 0x15D3EF798. Anything below one sector, zero, negative values and NaN give 0.
TEST(StorageFrames, CapacityBecomesTruncatedSectorCount) {
  const struct {
    double capacity;
    const char* sectors;
  } cases[] = {
      {1.0, "65 CD 1D 00 00 00 00 00"},
      {0.1, "F0 FA 02 00 00 00 00 00"},
      {3000.0, "98 F7 3E 5D 01 00 00 00"},
      {0.0000001, "00 00 00 00 00 00 00 00"},
      {0.0, "00 00 00 00 00 00 00 00"},
      {-5.0, "00 00 00 00 00 00 00 00"},
      // Values no sector count can hold: NaN gives 0, too large saturates.
      {std::nan(""), "00 00 00 00 00 00 00 00"},
      {1e30, "FF FF FF FF FF FF FF FF"},
      {std::numeric_limits<double>::infinity(), "FF FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    Attached<Lib> a;
    // One status A reply per command: each exchange consumes one queued reply.
    a.transport->ReplyStatus('A');
    a.transport->ReplyStatus('A');
    _VOLUMESET_CAP created = NewVolume(44, c.capacity);
    _NEW_VOLUMESET_CAP changed = ChangedVolume(40, c.capacity);
    // Both calls must succeed, or the frames examined below would not all have been sent.
    ASSERT_EQ(a.lib.QorCreateVolSet(&created), RC_OK);
    ASSERT_EQ(a.lib.QorModifyVolSet(&changed), RC_OK);
    for (const auto& call : a.transport->calls) {
      // Bytes 23 to 30 follow the 5-byte header, the command (byte 5), the set number (byte 6) and
      // the 16 name bytes (7 to 22). Both record layouts place the count there.
      const Bytes sectors(call.request.begin() + 23, call.request.begin() + 31);
      EXPECT_EQ(sectors, Hex(c.sectors));
    }
  }
}

// Every case here also asserts that the transport saw no call. A null record and a wrong nSize are
// refused the same way, with RC_BAD_PARAM.
TEST(StorageChecks, RecordsAreCheckedBeforeTheTransport) {
  static _VOLUMESET_CAP volume40 = NewVolume(40, 1.0);
  static _NEW_VOLUMESET_CAP changed44 = ChangedVolume(44, 1.0);
  static _PASS_DISK_CAP disk11 = PassDisk(11), disk13 = PassDisk(13);
  ExpectRefusals<Lib>({
      {"create volume, null", [](Lib& l) { return l.QorCreateVolSet(nullptr); }, RC_BAD_PARAM},
      {"create volume, size 40", [](Lib& l) { return l.QorCreateVolSet(&volume40); },
       RC_BAD_PARAM},
      {"modify volume, null", [](Lib& l) { return l.QorModifyVolSet(nullptr); }, RC_BAD_PARAM},
      {"modify volume, size 44", [](Lib& l) { return l.QorModifyVolSet(&changed44); },
       RC_BAD_PARAM},
      {"create disk, null", [](Lib& l) { return l.QorCreatePassthroughDisk(nullptr); },
       RC_BAD_PARAM},
      {"create disk, size 11", [](Lib& l) { return l.QorCreatePassthroughDisk(&disk11); },
       RC_BAD_PARAM},
      {"create disk, size 13", [](Lib& l) { return l.QorCreatePassthroughDisk(&disk13); },
       RC_BAD_PARAM},
      {"modify disk, null", [](Lib& l) { return l.QorModifyPassthroughDisk(nullptr); },
       RC_BAD_PARAM},
      {"modify disk, size 11", [](Lib& l) { return l.QorModifyPassthroughDisk(&disk11); },
       RC_BAD_PARAM},
  });
}

// The columns are the same for all fifteen commands: status 'A' gives RC_OK, 'M' gives RC_REPLY_M,
// 'J' comes back as the raw byte, and the last column is RC_REPLY_M.
TEST(StorageStatus, EveryCommandMapsEveryReplyByRuleAM) {
  static _PASS_DISK_CAP disk = PassDisk(12);
  static _VOLUMESET_CAP volume = NewVolume(44, 1.0);
  static _NEW_VOLUMESET_CAP changed = ChangedVolume(40, 1.0);
  static std::string name = "R";
  const int A = RC_OK, M = RC_REPLY_M, J = 'J';
  ExpectStatusHandling<Lib>({
      {"create raid set", [](Lib& l) { return l.QorCreateRaidSet(1, Text(name)); }, A, M, J, M},
      {"delete raid set", [](Lib& l) { return l.QorDelRaidSet(0); }, A, M, J, M},
      {"expand raid set", [](Lib& l) { return l.QorExpandRaidSet(0, 2); }, A, M, J, M},
      {"activate raid set", [](Lib& l) { return l.QorActiveRaidSet(0); }, A, M, J, M},
      {"create hot spare", [](Lib& l) { return l.QorCreateHotSpare(4); }, A, M, J, M},
      {"delete hot spare", [](Lib& l) { return l.QorDeleteHotSpare(4); }, A, M, J, M},
      {"create volume set", [](Lib& l) { return l.QorCreateVolSet(&volume); }, A, M, J, M},
      {"modify volume set", [](Lib& l) { return l.QorModifyVolSet(&changed); }, A, M, J, M},
      {"delete volume set", [](Lib& l) { return l.QorDelVolSet(0); }, A, M, J, M},
      {"start check", [](Lib& l) { return l.QorStartCheckVolume(0); }, A, M, J, M},
      {"stop check", [](Lib& l) { return l.QorStopCheckVolume(); }, A, M, J, M},
      {"create disk", [](Lib& l) { return l.QorCreatePassthroughDisk(&disk); }, A, M, J, M},
      {"modify disk", [](Lib& l) { return l.QorModifyPassthroughDisk(&disk); }, A, M, J, M},
      {"delete disk", [](Lib& l) { return l.QorDelPassthroughDisk(0); }, A, M, J, M},
      {"identify disk", [](Lib& l) { return l.QorIdentifyDisk(0, 0); }, A, M, J, M},
  });
}

// Any other leading byte is returned as the result unchanged, whether it comes from a status reply
// or from the first byte of a data reply.
TEST(StorageStatus, OtherStatusBytesPassThroughUnchanged) {
  Attached<Lib> a;
  a.transport->ReplyStatus(0x11);
  EXPECT_EQ(a.lib.QorDelRaidSet(1), 0x11) << "reads as RC_NO_SESSION";
  a.transport->ReplyPayload({0x02, 0x00, 0x00});
  EXPECT_EQ(a.lib.QorDelVolSet(1), 0x02) << "reads as RC_BAD_REPLY";
}

}  // namespace
