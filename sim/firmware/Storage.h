// The controller's storage configuration: drives, raid sets, volume sets, hot spares and
// pass-through disks, with the checks that keep them consistent and the records the
// configuration queries return.
//
// A drive mask has bit i for the drive in slot i. A raid set's capacity is its member count
// times its smallest member; a volume set takes the same share of every member of its raid
// set. The first volume parameter byte is the raid level: 0, 1 (two members), 3 and 5 (three
// or more), 6 (four or more) or 10 (an even number, four or more); the other parameter
// bytes are kept as given.
//
// Raid set record (0x20), 128 bytes:
//   0..15 name, zero-filled        16..19 member mask        20 member count
//   21 raid set number             22 state (1 normal)       23 volume sets on it
//   24..31 capacity in sectors     32..39 free sectors       61 present (1)
// Volume set record (0x21), 64 bytes:
//   0..15 name, zero-filled        16..19 present (1)        20 volume set number
//   21 raid set number             22 raid level             23 state (0 normal, 1 checking)
//   24..31 capacity in sectors     32..40 the nine parameter bytes
//   41 check progress in percent
// Drive record (0x22), 128 bytes:
//   0..39 model, space-filled      40..59 serial, space-filled   60..67 firmware, space-filled
//   68..75 capacity in sectors     76 present (1)                77 slot
//   78 use (0 free, 1 raid set member, 2 hot spare, 3 pass-through disk)
//   79 raid set number or 0xFF     80 temperature in degrees C   81 transfer mode (UDMA 0-6)
//   82 identify light (1 blinking) 83 SMART enabled              84..89 pass-through parameters
// Every byte not named is zero. Numbers are little-endian; sectors are 512 bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "EventLog.h"
#include "Reply.h"

namespace qorsim {

using Name16 = std::array<uint8_t, 16>;
using DriveMask = uint32_t;

enum class DriveUse : uint8_t { kFree = 0, kRaidMember = 1, kHotSpare = 2, kPassThrough = 3 };

struct Drive {
  std::string model;
  std::string serial;
  std::string firmware;
  uint64_t sectors = 0;
  DriveUse use = DriveUse::kFree;
  uint8_t raidSet = kNoObject;
  bool identifying = false;
  bool smartEnabled = true;
  std::array<uint8_t, 6> passThroughParams{};
};

struct RaidSet {
  Name16 name{};
  DriveMask members = 0;
};

struct VolumeSet {
  Name16 name{};
  uint8_t raidSet = 0;
  uint64_t sectors = 0;
  uint64_t sectorsPerMember = 0;
  std::array<uint8_t, 9> params{};
  bool checking = false;
  uint8_t checkProgress = 0;  // percent
};

// What a configuration change did: the status letter and the number of the object it
// concerned (kNoObject when none).
struct Change {
  Status status = status::kAccepted;
  uint8_t object = kNoObject;
};

class Storage {
 public:
  static constexpr unsigned kDriveSlots = 8;
  static constexpr unsigned kMaxRaidSets = 8;
  static constexpr unsigned kMaxVolumeSets = 16;
  static constexpr size_t kRaidSetRecordSize = 128;
  static constexpr size_t kVolumeSetRecordSize = 64;
  static constexpr size_t kDriveRecordSize = 128;
  // Simulated time a volume check takes.
  static constexpr std::chrono::seconds kCheckDuration{30};

  explicit Storage(int controllerNumber);

  Change CreateRaidSet(DriveMask members, const Name16& name);
  Change DeleteRaidSet(uint8_t raidSet);
  Change ExpandRaidSet(uint8_t raidSet, DriveMask added);
  Change ActivateRaidSet(uint8_t raidSet);
  Change CreateHotSpares(DriveMask drives);
  Change DeleteHotSpares(DriveMask drives);
  // A sector count of 0 or a zero name leaves the volume's value unchanged when modifying.
  Change CreateVolumeSet(uint8_t raidSet, const Name16& name, uint64_t sectors,
                         const std::array<uint8_t, 9>& params);
  Change ModifyVolumeSet(uint8_t volume, const Name16& name, uint64_t sectors,
                         std::span<const uint8_t, 8> params);
  Change DeleteVolumeSet(uint8_t volume);
  // params[0] is the drive slot; the slot number is the pass-through disk's number.
  Change CreatePassThrough(std::span<const uint8_t, 7> params);
  Change ModifyPassThrough(std::span<const uint8_t, 7> params);
  Change DeletePassThrough(uint8_t slot);
  // Selector 0: every identify light off; 1: the light of drive slot `parameter`;
  // 2: the lights of the members of raid set `parameter`.
  Change IdentifyDisk(uint8_t selector, uint32_t parameter);
  Change SetSmart(uint8_t slot, bool enabled);

  // One volume check runs at a time; it completes after kCheckDuration of `uptime`.
  Change StartCheck(uint8_t volume, std::chrono::steady_clock::duration uptime);
  Change StopCheck();
  // Brings the running check's progress up to date; returns the volume whose check has just
  // completed.
  std::optional<uint8_t> AdvanceCheck(std::chrono::steady_clock::duration uptime);

  const std::optional<Drive>& DriveAt(unsigned slot) const { return drives_.at(slot); }
  const std::optional<RaidSet>& RaidSetAt(unsigned index) const { return raidSets_.at(index); }
  const std::optional<VolumeSet>& VolumeSetAt(unsigned index) const {
    return volumeSets_.at(index);
  }
  uint64_t CapacitySectors(uint8_t raidSet) const;
  uint64_t FreeSectors(uint8_t raidSet) const;
  unsigned VolumeCount(uint8_t raidSet) const;

  // Records of the configuration queries; an index without an object gives a record whose
  // presence field is zero.
  std::array<uint8_t, kRaidSetRecordSize> RaidSetRecord(uint8_t index) const;
  std::array<uint8_t, kVolumeSetRecordSize> VolumeSetRecord(uint8_t index) const;
  std::array<uint8_t, kDriveRecordSize> DriveRecord(uint8_t slot, uint8_t temperature,
                                                    uint8_t transferMode) const;

 private:
  bool AllDrivesPresent(DriveMask mask) const;
  bool AllDrivesUsedAs(DriveMask mask, DriveUse use) const;
  void SetDrivesUse(DriveMask mask, DriveUse use, uint8_t raidSet);
  uint64_t SmallestMember(DriveMask members) const;
  uint64_t UsedSectorsPerMember(uint8_t raidSet) const;
  uint64_t FreeSectorsPerMember(uint8_t raidSet) const;  // raidSet exists
  bool HasDrive(unsigned slot) const;
  bool IsRaidSet(uint8_t index) const;
  bool IsVolumeSet(uint8_t index) const;

  std::array<std::optional<Drive>, kDriveSlots> drives_;
  std::array<std::optional<RaidSet>, kMaxRaidSets> raidSets_;
  std::array<std::optional<VolumeSet>, kMaxVolumeSets> volumeSets_;
  std::optional<std::chrono::steady_clock::duration> checkStarted_;
};

// How many drives' worth of data a raid level stores on `members` drives; nullopt for a
// level this firmware does not know or cannot build on that many drives.
std::optional<unsigned> DataDrives(uint8_t raidLevel, unsigned members);
bool IsKnownRaidLevel(uint8_t raidLevel);

// The text of a 16-byte name up to its first zero byte.
std::string NameText(const Name16& name);

// A 16-byte name from text, cut to 16 bytes and zero-filled.
Name16 MakeName(std::string_view text);

}  // namespace qorsim
