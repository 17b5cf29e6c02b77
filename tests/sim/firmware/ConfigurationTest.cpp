// Storage configuration commands and the records that show their effect.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"
#include "Frame.h"

namespace qorsim::test {
namespace {

using qor::frame::GetLE32;

// Each drive is expected to hold 1000 of these, so 4 * 1000 * kGigabyte is the capacity of a
// four-drive raid set; 10^9 / 512 divides exactly to 1953125 sectors.
constexpr uint64_t kGigabyte = 1000000000ull / 512;  // sectors

// Reads the eight bytes from the most significant one (offset + 7) down, shifting each into the
// low end, so the bytes 01 00 00 00 00 00 00 00 give 1; at() throws if the record is shorter than
// offset + 8.
uint64_t GetLE64(const Bytes& b, size_t offset) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(offset + i);
  return v;
}

class ConfigurationTest : public FirmwareTest {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so no test here runs without
  // a successful login.
  void SetUp() override { LogIn(); }

  // Every record the configuration queries return, to show a refused change left no trace.
  Bytes Snapshot() {
    Bytes all = SystemInfo();
    // Without this, two snapshots taken at different clock readings would differ even when nothing
    // was configured.
    all.erase(all.begin() + 116, all.begin() + 122);  // the clock
    for (uint8_t i = 0; i < 8; ++i) {
      const Bytes r = RaidSetRecord(i);
      const Bytes d = DriveRecord(i);
      all.insert(all.end(), r.begin(), r.end());
      // Bytes from 80 on are left out, so a snapshot compares only the fields up to the
      // temperature.
      all.insert(all.end(), d.begin(), d.begin() + 80);  // up to the temperature
    }
    for (uint8_t i = 0; i < 16; ++i) {
      const Bytes v = VolumeSetRecord(i);
      all.insert(all.end(), v.begin(), v.end());
    }
    return all;
  }
};

// The system information reply is 256 payload bytes plus 6 framing bytes. In a drive record, byte
// 76 flags presence, byte 77 echoes the slot and the 64-bit value at 68 is the capacity.
TEST_F(ConfigurationTest, RecordsHaveTheLibrarySizesAndPresenceFields) {
  EXPECT_EQ(Ask(0x23).size(), 256u + 6);
  for (uint8_t slot = 0; slot < 8; ++slot) {
    const Bytes drive = DriveRecord(slot);
    ASSERT_EQ(drive.size(), 128u);
    EXPECT_EQ(drive[76], 1) << "slot " << int{slot};
    EXPECT_EQ(drive[77], slot);
    EXPECT_GT(GetLE64(drive, 68), 0u);
  }
  // An index with no object behind it still gets a full record, with its presence field zero, not
  // a refusal.
  for (uint8_t absent : {8, 9, 200, 255}) {
    EXPECT_EQ(DriveRecord(absent)[76], 0);
    EXPECT_EQ(RaidSetRecord(absent)[61], 0);
    EXPECT_EQ(GetLE32(VolumeSetRecord(absent).data() + 16), 0u);
  }
  EXPECT_EQ(RaidSetRecord(0).size(), 128u);
  EXPECT_EQ(VolumeSetRecord(0).size(), 64u);
}

// Mask 0x0F selects drives 0-3. At the raid set's offsets 24 and 32 both values read four drives'
// worth while the set holds no volume. Byte 78 of each member drive becomes 1 and byte 79 names
// its raid set, while 0xFF marks no set.
TEST_F(ConfigurationTest, CreatedRaidSetShowsInItsRecordTheDrivesAndTheSystemInformation) {
  ASSERT_EQ(CreateRaidSet(0x0F, "RAID0"), 'A');
  const Bytes set = RaidSetRecord(0);
  EXPECT_EQ(set[61], 1);
  EXPECT_EQ(NameText(set, 0, 16), "RAID0");
  EXPECT_EQ(GetLE32(set.data() + 16), 0x0Fu);
  EXPECT_EQ(set[20], 4);
  EXPECT_EQ(GetLE64(set, 24), 4 * 1000 * kGigabyte);
  EXPECT_EQ(GetLE64(set, 32), 4 * 1000 * kGigabyte);
  for (uint8_t slot = 0; slot < 8; ++slot) {
    const Bytes drive = DriveRecord(slot);
    EXPECT_EQ(drive[78], slot < 4 ? 1 : 0) << "slot " << int{slot};
    EXPECT_EQ(drive[79], slot < 4 ? 0 : 0xFF) << "slot " << int{slot};
  }
  EXPECT_EQ(SystemInfo()[123], 1);

  // An unnamed raid set gets a name of its own and the next number.
  ASSERT_EQ(CreateRaidSet(0x30), 'A');
  EXPECT_EQ(NameText(RaidSetRecord(1), 0, 16), "Raid Set # 01");

  ASSERT_EQ(StatusFor(0x51, {0}), 'A');
  EXPECT_EQ(RaidSetRecord(0)[61], 0);
  EXPECT_EQ(DriveRecord(0)[78], 0);
  EXPECT_EQ(SystemInfo()[123], 1);
}

// A 'P' answer marks a parameter out of range (no drives, slot 8, raid level 2, zero sectors,
// selector 7). An 'N' answer marks a well-formed request that the current set-up forbids. The
// cases run in order against one state, and every one must be refused, so the one snapshot taken
// before them stays valid.
TEST_F(ConfigurationTest, ImpossibleRequestsAreRefusedAndChangeNothing) {
  ASSERT_EQ(CreateRaidSet(0x07, "base"), 'A');  // drives 0-2, raid set 0
  ASSERT_EQ(CreateVolumeSet(0, "vol", 100 * kGigabyte, 5), 'A');
  ASSERT_EQ(StatusFor(0x54, MaskParams(0x80)), 'A');  // drive 7 hot spare
  struct Case {
    const char* what;
    uint8_t command;
    Bytes params;
    uint8_t letter;
  };
  const Case cases[] = {
      {"raid set on a member drive", 0x50, RaidSetParams(0x09, ""), 'N'},
      {"raid set on a hot spare", 0x50, RaidSetParams(0x80, ""), 'N'},
      {"raid set without drives", 0x50, RaidSetParams(0, ""), 'P'},
      {"raid set on a slot that does not exist", 0x50, RaidSetParams(0x100, ""), 'P'},
      {"delete an absent raid set", 0x51, {5}, 'N'},
      {"delete a raid set that holds a volume", 0x51, {0}, 'N'},
      {"expand with a member drive", 0x52, {0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 'N'},
      {"expand an absent raid set", 0x52, {3, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 'N'},
      {"activate an absent raid set", 0x53, {4}, 'N'},
      {"hot spare on a member", 0x54, MaskParams(0x02), 'N'},
      {"remove a hot spare that is none", 0x55, MaskParams(0x08), 'N'},
      {"volume on an absent raid set", 0x60, VolumeParams(6, "v", kGigabyte, {0}), 'N'},
      {"volume larger than the free space", 0x60, VolumeParams(0, "v", 3000 * kGigabyte, {0}), 'N'},
      {"raid 1 on three drives", 0x60, VolumeParams(0, "v", kGigabyte, {1}), 'N'},
      {"raid 6 on three drives", 0x60, VolumeParams(0, "v", kGigabyte, {6}), 'N'},
      {"unknown raid level", 0x60, VolumeParams(0, "v", kGigabyte, {2}), 'P'},
      {"volume of no sectors", 0x60, VolumeParams(0, "v", 0, {0}), 'P'},
      {"modify an absent volume", 0x61, VolumeParams(9, "v", kGigabyte, {0}), 'N'},
      {"grow a volume past the raid set", 0x61, VolumeParams(0, "", 5000 * kGigabyte, {5}), 'N'},
      {"delete an absent volume", 0x62, {3}, 'N'},
      {"check an absent volume", 0x63, {3}, 'N'},
      {"stop a check that does not run", 0x64, {}, 'N'},
      {"pass-through disk on a member", 0x40, {1, 0, 0, 0, 0, 0, 0}, 'N'},
      {"pass-through disk on no slot", 0x40, {8, 0, 0, 0, 0, 0, 0}, 'P'},
      {"modify a drive that is no pass-through disk", 0x41, {5, 0, 0, 0, 0, 0, 0}, 'N'},
      {"delete a drive that is no pass-through disk", 0x42, {5}, 'N'},
      {"identify an absent slot", 0x43, {1, 9, 0, 0, 0}, 'N'},
      {"identify with an unknown selector", 0x43, {7, 0, 0, 0, 0}, 'P'},
  };
  // Taken after the set-up above, so the raid set, volume and hot spare are part of what must stay
  // unchanged.
  const Bytes before = Snapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(StatusFor(c.command, c.params), c.letter) << c.what;
  }
  EXPECT_EQ(Snapshot(), before);
}

// The nine bytes after the size are stored verbatim at record offsets 32-40. For the free space:
// 300 GB of raid 5 on four drives uses 4 * 300/3 = 400 GB, leaving 3600 GB, and 300 * 1953125
// divides by 3 exactly.
TEST_F(ConfigurationTest, VolumeSetLifecycleShowsInTheRecords) {
  ASSERT_EQ(CreateRaidSet(0x0F, "R5"), 'A');
  const uint64_t size = 300 * kGigabyte;
  ASSERT_EQ(StatusFor(0x60, VolumeParams(0, "Data", size, {5, 3, 1, 0, 0, 0, 1, 0, 9})), 'A');
  Bytes v = VolumeSetRecord(0);
  EXPECT_NE(GetLE32(v.data() + 16), 0u);
  EXPECT_EQ(NameText(v, 0, 16), "Data");
  EXPECT_EQ(v[21], 0);  // raid set
  EXPECT_EQ(v[22], 5);  // level
  EXPECT_EQ(GetLE64(v, 24), size);
  EXPECT_EQ(Bytes(v.begin() + 32, v.begin() + 41), (Bytes{5, 3, 1, 0, 0, 0, 1, 0, 9}));
  // Raid 5 on four drives: a third of the volume's size again goes to parity.
  EXPECT_EQ(GetLE64(RaidSetRecord(0), 32), 4 * (1000 * kGigabyte - size / 3));
  EXPECT_EQ(RaidSetRecord(0)[23], 1);

  // VolumeParams zero-fills a ninth byte it is not given, yet byte 40 keeps its 9, so a modify
  // request does not touch it.
  ASSERT_EQ(StatusFor(0x61, VolumeParams(0, "Renamed", 2 * size, {5, 4, 1, 0, 0, 0, 1, 0})), 'A');
  v = VolumeSetRecord(0);
  EXPECT_EQ(NameText(v, 0, 16), "Renamed");
  EXPECT_EQ(GetLE64(v, 24), 2 * size);
  EXPECT_EQ(v[33], 4);
  EXPECT_EQ(v[40], 9) << "the ninth parameter byte belongs to creation only";

  // A zero name and a zero size keep what the volume has.
  ASSERT_EQ(StatusFor(0x61, VolumeParams(0, "", 0, {0})), 'A');
  v = VolumeSetRecord(0);
  EXPECT_EQ(NameText(v, 0, 16), "Renamed");
  EXPECT_EQ(GetLE64(v, 24), 2 * size);
  EXPECT_EQ(v[22], 0);

  // Deleting the volume gives its space, parity included, back to the raid set.
  ASSERT_EQ(StatusFor(0x62, {0}), 'A');
  EXPECT_EQ(GetLE32(VolumeSetRecord(0).data() + 16), 0u);
  EXPECT_EQ(GetLE64(RaidSetRecord(0), 32), 4 * 1000 * kGigabyte);
}

// Drives 0-1 form the set, and mask 0x0C adds drives 2 and 3, giving the mask 0x0F; activation
// 0x53 is then accepted on the grown set.
TEST_F(ConfigurationTest, ExpandingARaidSetAddsItsDrives) {
  ASSERT_EQ(CreateRaidSet(0x03, "grow"), 'A');
  ASSERT_EQ(StatusFor(0x52, {0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 'A');
  EXPECT_EQ(GetLE32(RaidSetRecord(0).data() + 16), 0x0Fu);
  EXPECT_EQ(DriveRecord(3)[78], 1);
  EXPECT_EQ(StatusFor(0x53, {0}), 'A');
}

// Role byte 78 reads 2 for a hot spare and 3 for a pass-through disk. System bytes 125 and 126
// count them. The six parameter bytes after the slot are kept at drive offsets 84-89.
TEST_F(ConfigurationTest, HotSparesAndPassThroughDisksShowInTheDriveRecords) {
  ASSERT_EQ(StatusFor(0x54, MaskParams(0x30)), 'A');
  EXPECT_EQ(DriveRecord(4)[78], 2);
  EXPECT_EQ(DriveRecord(5)[78], 2);
  EXPECT_EQ(SystemInfo()[125], 2);
  ASSERT_EQ(StatusFor(0x55, MaskParams(0x10)), 'A');
  EXPECT_EQ(DriveRecord(4)[78], 0);

  ASSERT_EQ(StatusFor(0x40, {6, 1, 2, 3, 4, 5, 6}), 'A');
  Bytes drive = DriveRecord(6);
  EXPECT_EQ(drive[78], 3);
  EXPECT_EQ(Bytes(drive.begin() + 84, drive.begin() + 90), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(SystemInfo()[126], 1);
  ASSERT_EQ(StatusFor(0x41, {6, 9, 9, 9, 9, 9, 9}), 'A');
  EXPECT_EQ(DriveRecord(6)[84], 9);
  ASSERT_EQ(StatusFor(0x42, {6}), 'A');
  EXPECT_EQ(DriveRecord(6)[78], 0);
}

// The first identify byte chooses what to light: 1 lights the slot in the second byte, 2 lights
// the drives of the raid set it names, and 0 lights none. Each request replaces the lit drives
// rather than adding to them, so slot 3 goes dark when raid set 0 (slots 5 and 6) is chosen.
TEST_F(ConfigurationTest, IdentifyDiskLightsTheChosenDrives) {
  ASSERT_EQ(StatusFor(0x43, {1, 3, 0, 0, 0}), 'A');
  EXPECT_EQ(DriveRecord(3)[82], 1);
  EXPECT_EQ(DriveRecord(2)[82], 0);
  ASSERT_EQ(CreateRaidSet(0x60), 'A');
  ASSERT_EQ(StatusFor(0x43, {2, 0, 0, 0, 0}), 'A');
  EXPECT_EQ(DriveRecord(3)[82], 0);
  EXPECT_EQ(DriveRecord(5)[82], 1);
  EXPECT_EQ(DriveRecord(6)[82], 1);
  ASSERT_EQ(StatusFor(0x43, {0, 0, 0, 0, 0}), 'A');
  EXPECT_EQ(DriveRecord(5)[82], 0);
}

// After 15 seconds the check is still running (byte 23 is 1) and byte 41 reads 50; by 30 seconds
// it has ended, so stopping it is refused. A check started again can be stopped at once.
TEST_F(ConfigurationTest, VolumeCheckRunsForAWhileAndCompletes) {
  ASSERT_EQ(CreateRaidSet(0x03), 'A');
  ASSERT_EQ(CreateVolumeSet(0, "chk", kGigabyte, 1), 'A');
  AdvanceBy(std::chrono::seconds(1));
  ASSERT_EQ(StatusFor(0x63, {0}), 'A');
  EXPECT_EQ(StatusFor(0x63, {0}), 'N') << "one check at a time";
  AdvanceBy(std::chrono::seconds(15));
  Bytes v = VolumeSetRecord(0);
  EXPECT_EQ(v[23], 1);
  EXPECT_EQ(v[41], 50);
  AdvanceBy(std::chrono::seconds(15));
  v = VolumeSetRecord(0);
  EXPECT_EQ(v[23], 0);
  EXPECT_EQ(StatusFor(0x64), 'N');

  ASSERT_EQ(StatusFor(0x63, {0}), 'A');
  EXPECT_EQ(StatusFor(0x64), 'A');
  EXPECT_EQ(VolumeSetRecord(0)[23], 0);
}

}  // namespace
}  // namespace qorsim::test
