/*
 * Holds one controller's storage configuration in fixed arrays of optional slots for drives, raid
 * sets and volume sets, and applies configuration changes to them. Each change method first
 * validates its input, answering 'bad parameter' for malformed masks or levels and 'not possible'
 * for conflicts with the current state; it then mutates and reports the object number it touched.
 * A drive's use and raidSet fields record its membership, and a raid set's free space is derived
 * from its smallest member minus the per-member shares of its volume sets. The single running
 * check is tracked in checkStarted_, which StartCheck, StopCheck, AdvanceCheck and DeleteVolumeSet
 * all share.
 */
#include "Storage.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "Frame.h"

namespace qorsim {
namespace {

using qor::frame::PutLE32;
using qor::frame::PutLE64;

// 1 000 000 000 / 512 = 1 953 125 sectors per decimal gigabyte, so a 1000 GB model has 1 953 125
// 000 sectors.
constexpr uint64_t kSectorsPerGigabyte = 1000000000ull / 512;

struct DriveModel {
  const char* model;
  unsigned gigabytes;
  const char* firmware;
};

// What sits in the eight slots of every simulated controller.
constexpr DriveModel kSlots[Storage::kDriveSlots] = {
    {"QDISK QD1000-A7", 1000, "A7Q1"}, {"QDISK QD1000-A7", 1000, "A7Q1"},
    {"QDISK QD1000-A7", 1000, "A7Q1"}, {"QDISK QD1000-A7", 1000, "A7Q1"},
    {"QDISK QD2000-A7", 2000, "A7Q3"}, {"QDISK QD2000-A7", 2000, "A7Q3"},
    {"QDISK QD0500-B5", 500, "B5R2"},  {"QDISK QD4000-C7", 4000, "C7S1"},
};

constexpr bool IsZero(const Name16& name) {
  return std::all_of(name.begin(), name.end(), [](uint8_t b) { return b == 0; });
}

// A name of all zero bytes asks for a default built from the object's index; index 3 of a raid set
// gives "Raid Set # 03". Any other name is kept byte for byte.
Name16 NameOrDefault(const Name16& name, const char* prefix, unsigned number) {
  if (!IsZero(name)) return name;
  char text[32];
  std::snprintf(text, sizeof text, "%s # %02u", prefix, number);
  return MakeName(text);
}

// Returns the lowest empty index, so numbers freed by deletion are reused first. Returns nullopt
// once every slot is taken.
template <typename T, size_t N>
std::optional<uint8_t> FirstFree(const std::array<std::optional<T>, N>& slots) {
  for (size_t i = 0; i < N; ++i) {
    if (!slots[i]) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

// Fills the whole field with fill, then overlays text cut to width, so shorter text is padded and
// longer text is truncated.
void PutText(uint8_t* field, size_t width, std::string_view text, uint8_t fill) {
  std::fill_n(field, width, fill);
  std::copy_n(text.begin(), std::min(width, text.size()), field);
}

// Each member holds its share of a volume's sectors, rounded up.
uint64_t SectorsPerMember(uint64_t sectors, unsigned dataDrives) {
  // For example, 1000 sectors on 3 data drives gives 333 + 1 = 334 per member, so the data members
  // together hold at least the requested size.
  return sectors / dataDrives + (sectors % dataDrives != 0);
}

// Refusals never name an object. Done names none by default, for changes that touch several
// drives.
constexpr Change Refused(Status letter) { return Change{letter, kNoObject}; }
constexpr Change Done(uint8_t object = kNoObject) { return Change{status::kAccepted, object}; }

}  // namespace

std::optional<unsigned> DataDrives(uint8_t raidLevel, unsigned members) {
  switch (raidLevel) {
    // Raid 1 needs exactly two members and stores one drive's worth of data; raid 10 on six drives
    // stores three drives' worth.
    case 0: return members >= 1 ? std::optional(members) : std::nullopt;
    case 1: return members == 2 ? std::optional(1u) : std::nullopt;
    case 3:
    case 5: return members >= 3 ? std::optional(members - 1) : std::nullopt;
    case 6: return members >= 4 ? std::optional(members - 2) : std::nullopt;
    case 10: return members >= 4 && members % 2 == 0 ? std::optional(members / 2) : std::nullopt;
    default: return std::nullopt;
  }
}

bool IsKnownRaidLevel(uint8_t raidLevel) {
  constexpr uint8_t kLevels[] = {0, 1, 3, 5, 6, 10};
  return std::find(std::begin(kLevels), std::end(kLevels), raidLevel) != std::end(kLevels);
}

std::string NameText(const Name16& name) {
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  return std::string(name.begin(), end);
}

Name16 MakeName(std::string_view text) {
  Name16 name{};
  std::copy_n(text.begin(), std::min(text.size(), name.size()), name.begin());
  return name;
}

// Fills every slot from kSlots, with a serial derived from the controller number and the slot.
// Controller 3, slot 2 gives "QD0302X233215", since (3 × 7919 + 2 × 104729) mod 1 000 000 =
// 233215. Raid sets and volume sets start empty.
Storage::Storage(int controllerNumber) {
  for (unsigned slot = 0; slot < kDriveSlots; ++slot) {
    const DriveModel& m = kSlots[slot];
    char serial[32];
    std::snprintf(serial, sizeof serial, "QD%02u%02uX%06u",
                  static_cast<unsigned>(controllerNumber) % 100, slot,
                  (static_cast<unsigned>(controllerNumber) * 7919u + slot * 104729u) % 1000000u);
    Drive drive;
    drive.model = m.model;
    drive.serial = serial;
    drive.firmware = m.firmware;
    drive.sectors = m.gigabytes * kSectorsPerGigabyte;
    drives_[slot] = std::move(drive);
  }
}

bool Storage::AllDrivesPresent(DriveMask mask) const {
  // An empty mask, or any bit above the last slot, counts as malformed, and the change methods
  // report it as a bad parameter.
  if (mask == 0 || mask >> kDriveSlots != 0) return false;
  for (unsigned slot = 0; slot < kDriveSlots; ++slot) {
    if ((mask >> slot & 1) && !drives_[slot]) return false;
  }
  return true;
}

// Dereferences every selected slot, so callers run AllDrivesPresent on the same mask first.
bool Storage::AllDrivesUsedAs(DriveMask mask, DriveUse use) const {
  for (unsigned slot = 0; slot < kDriveSlots; ++slot) {
    if ((mask >> slot & 1) && drives_[slot]->use != use) return false;
  }
  return true;
}

// Use and raid set number are written together. Callers pass kNoObject for every use except raid
// member, so a drive outside a raid set never keeps a stale set number.
void Storage::SetDrivesUse(DriveMask mask, DriveUse use, uint8_t raidSet) {
  for (unsigned slot = 0; slot < kDriveSlots; ++slot) {
    if (mask >> slot & 1) {
      drives_[slot]->use = use;
      drives_[slot]->raidSet = raidSet;
    }
  }
}

// Returns 0 when no selected slot holds a drive. Otherwise it returns the smallest sector count,
// which bounds every member's usable share.
uint64_t Storage::SmallestMember(DriveMask members) const {
  uint64_t smallest = 0;
  for (unsigned slot = 0; slot < kDriveSlots; ++slot) {
    if ((members >> slot & 1) && drives_[slot]) {
      const uint64_t sectors = drives_[slot]->sectors;
      if (smallest == 0 || sectors < smallest) smallest = sectors;
    }
  }
  return smallest;
}

uint64_t Storage::UsedSectorsPerMember(uint8_t raidSet) const {
  uint64_t used = 0;
  for (const auto& volume : volumeSets_) {
    if (volume && volume->raidSet == raidSet) used += volume->sectorsPerMember;
  }
  return used;
}

uint64_t Storage::FreeSectorsPerMember(uint8_t raidSet) const {
  const uint64_t smallest = SmallestMember(raidSets_[raidSet]->members);
  const uint64_t used = UsedSectorsPerMember(raidSet);
  // Clamped at zero. A smallest member of 976 562 500 sectors, with volumes using 500 000 000 per
  // member, leaves 476 562 500 free per member.
  return smallest > used ? smallest - used : 0;
}

bool Storage::HasDrive(unsigned slot) const {
  return slot < kDriveSlots && drives_[slot].has_value();
}

bool Storage::IsRaidSet(uint8_t index) const {
  return index < kMaxRaidSets && raidSets_[index].has_value();
}

bool Storage::IsVolumeSet(uint8_t index) const {
  return index < kMaxVolumeSets && volumeSets_[index].has_value();
}

uint64_t Storage::CapacitySectors(uint8_t raidSet) const {
  if (!IsRaidSet(raidSet)) return 0;
  const DriveMask members = raidSets_[raidSet]->members;
  // Members in slots 0, 1 and 6 (1000, 1000 and 500 GB) give 3 × 976 562 500 sectors. The figure
  // is raw and is not reduced by the raid level of the set's volumes.
  return std::popcount(members) * SmallestMember(members);
}

uint64_t Storage::FreeSectors(uint8_t raidSet) const {
  if (!IsRaidSet(raidSet)) return 0;
  // Free space is raw in the same way: free sectors per member times the member count.
  return std::popcount(raidSets_[raidSet]->members) * FreeSectorsPerMember(raidSet);
}

unsigned Storage::VolumeCount(uint8_t raidSet) const {
  return static_cast<unsigned>(std::count_if(
      volumeSets_.begin(), volumeSets_.end(),
      [raidSet](const auto& volume) { return volume && volume->raidSet == raidSet; }));
}

Change Storage::CreateRaidSet(DriveMask members, const Name16& name) {
  if (!AllDrivesPresent(members)) return Refused(status::kBadParameter);
  // A drive that already belongs to a raid set, or is a hot spare or pass-through disk, makes the
  // request impossible rather than malformed.
  if (!AllDrivesUsedAs(members, DriveUse::kFree)) return Refused(status::kNotPossible);
  const auto index = FirstFree(raidSets_);
  if (!index) return Refused(status::kNotPossible);
  raidSets_[*index] = RaidSet{NameOrDefault(name, "Raid Set", *index), members};
  SetDrivesUse(members, DriveUse::kRaidMember, *index);
  return Done(*index);
}

Change Storage::DeleteRaidSet(uint8_t raidSet) {
  // A raid set that still carries volume sets cannot be deleted. Its members return to free use
  // before the slot is cleared.
  if (!IsRaidSet(raidSet) || VolumeCount(raidSet) != 0) return Refused(status::kNotPossible);
  SetDrivesUse(raidSets_[raidSet]->members, DriveUse::kFree, kNoObject);
  raidSets_[raidSet].reset();
  return Done(raidSet);
}

Change Storage::ExpandRaidSet(uint8_t raidSet, DriveMask added) {
  if (!AllDrivesPresent(added)) return Refused(status::kBadParameter);
  if (!IsRaidSet(raidSet) || !AllDrivesUsedAs(added, DriveUse::kFree)) {
    return Refused(status::kNotPossible);
  }
  // The added drives were checked to be free, so they cannot overlap the current members.
  const DriveMask members = raidSets_[raidSet]->members | added;
  // Added drives may be smaller than the existing members, so the new smallest member must still
  // hold the shares already allocated.
  if (SmallestMember(members) < UsedSectorsPerMember(raidSet)) {
    return Refused(status::kNotPossible);
  }
  // Every volume's raid level must still be buildable on the larger member count. A raid 1 volume
  // allows only two members, so any expansion of its raid set is refused.
  for (const auto& volume : volumeSets_) {
    if (volume && volume->raidSet == raidSet &&
        !DataDrives(volume->params[0], std::popcount(members))) {
      return Refused(status::kNotPossible);
    }
  }
  raidSets_[raidSet]->members = members;
  SetDrivesUse(added, DriveUse::kRaidMember, raidSet);
  return Done(raidSet);
}

Change Storage::ActivateRaidSet(uint8_t raidSet) {
  // Simulated drives never fail, so a raid set is always complete and activating it
  // changes nothing.
  return IsRaidSet(raidSet) ? Done(raidSet) : Refused(status::kNotPossible);
}

// Hot spares belong to no raid set, and Done names no object because several drives may change.
Change Storage::CreateHotSpares(DriveMask drives) {
  if (!AllDrivesPresent(drives)) return Refused(status::kBadParameter);
  if (!AllDrivesUsedAs(drives, DriveUse::kFree)) return Refused(status::kNotPossible);
  SetDrivesUse(drives, DriveUse::kHotSpare, kNoObject);
  return Done();
}

Change Storage::DeleteHotSpares(DriveMask drives) {
  if (!AllDrivesPresent(drives)) return Refused(status::kBadParameter);
  if (!AllDrivesUsedAs(drives, DriveUse::kHotSpare)) return Refused(status::kNotPossible);
  SetDrivesUse(drives, DriveUse::kFree, kNoObject);
  return Done();
}

Change Storage::CreateVolumeSet(uint8_t raidSet, const Name16& name, uint64_t sectors,
                                const std::array<uint8_t, 9>& params) {
  // A size of zero is malformed here, unlike in ModifyVolumeSet, where it keeps the old size.
  if (!IsKnownRaidLevel(params[0]) || sectors == 0) return Refused(status::kBadParameter);
  if (!IsRaidSet(raidSet)) return Refused(status::kNotPossible);
  const auto index = FirstFree(volumeSets_);
  const auto dataDrives = DataDrives(params[0], std::popcount(raidSets_[raidSet]->members));
  // Refused when all volume slots are taken or when the raid level cannot be built on this raid
  // set's member count.
  if (!index || !dataDrives) return Refused(status::kNotPossible);
  const uint64_t perMember = SectorsPerMember(sectors, *dataDrives);
  // The per-member share must fit in the space left on the smallest member.
  if (perMember > FreeSectorsPerMember(raidSet)) return Refused(status::kNotPossible);
  VolumeSet volume;
  volume.name = NameOrDefault(name, "Volume Set", *index);
  volume.raidSet = raidSet;
  volume.sectors = sectors;
  volume.sectorsPerMember = perMember;
  volume.params = params;
  volumeSets_[*index] = volume;
  return Done(*index);
}

Change Storage::ModifyVolumeSet(uint8_t volumeNumber, const Name16& name, uint64_t sectors,
                                std::span<const uint8_t, 8> params) {
  if (!IsKnownRaidLevel(params[0])) return Refused(status::kBadParameter);
  if (!IsVolumeSet(volumeNumber)) return Refused(status::kNotPossible);
  VolumeSet& volume = *volumeSets_[volumeNumber];
  const DriveMask members = raidSets_[volume.raidSet]->members;
  const auto dataDrives = DataDrives(params[0], std::popcount(members));
  if (!dataDrives) return Refused(status::kNotPossible);
  const uint64_t newSectors = sectors != 0 ? sectors : volume.sectors;
  const uint64_t perMember = SectorsPerMember(newSectors, *dataDrives);
  // The volume's own share is added back to the free space, because UsedSectorsPerMember still
  // counts it. Growing a volume therefore needs room only for the difference.
  if (perMember > FreeSectorsPerMember(volume.raidSet) + volume.sectorsPerMember) {
    return Refused(status::kNotPossible);
  }
  if (!IsZero(name)) volume.name = name;
  volume.sectors = newSectors;
  volume.sectorsPerMember = perMember;
  // Only the first eight parameter bytes are replaced; the ninth keeps the value given at
  // creation.
  std::copy(params.begin(), params.end(), volume.params.begin());
  return Done(volumeNumber);
}

Change Storage::DeleteVolumeSet(uint8_t volume) {
  if (!IsVolumeSet(volume)) return Refused(status::kNotPossible);
  // Deleting the volume under check also ends the check, so that a new one can start.
  if (volumeSets_[volume]->checking) checkStarted_.reset();
  volumeSets_[volume].reset();
  return Done(volume);
}

Change Storage::CreatePassThrough(std::span<const uint8_t, 7> params) {
  const uint8_t slot = params[0];
  if (!HasDrive(slot)) return Refused(status::kBadParameter);
  if (drives_[slot]->use != DriveUse::kFree) return Refused(status::kNotPossible);
  drives_[slot]->use = DriveUse::kPassThrough;
  // params[1..6] become the drive's six stored pass-through bytes.
  std::copy(params.begin() + 1, params.end(), drives_[slot]->passThroughParams.begin());
  return Done(slot);
}

Change Storage::ModifyPassThrough(std::span<const uint8_t, 7> params) {
  const uint8_t slot = params[0];
  if (!HasDrive(slot)) return Refused(status::kBadParameter);
  if (drives_[slot]->use != DriveUse::kPassThrough) return Refused(status::kNotPossible);
  std::copy(params.begin() + 1, params.end(), drives_[slot]->passThroughParams.begin());
  return Done(slot);
}

Change Storage::DeletePassThrough(uint8_t slot) {
  if (!HasDrive(slot) || drives_[slot]->use != DriveUse::kPassThrough) {
    return Refused(status::kNotPossible);
  }
  drives_[slot]->use = DriveUse::kFree;
  // Clearing the bytes makes the drive record show zeros at 84..89 while the drive is free.
  drives_[slot]->passThroughParams = {};
  return Done(slot);
}

Change Storage::IdentifyDisk(uint8_t selector, uint32_t parameter) {
  DriveMask lit = 0;
  switch (selector) {
    case 0: break;
    case 1:
      if (!HasDrive(parameter)) return Refused(status::kNotPossible);
      lit = DriveMask{1} << parameter;
      break;
    case 2:
      // The parameter is checked to fit in a byte before it is narrowed to a raid set number.
      if (parameter > 0xFF || !IsRaidSet(static_cast<uint8_t>(parameter))) {
        return Refused(status::kNotPossible);
      }
      lit = raidSets_[parameter]->members;
      break;
    default: return Refused(status::kBadParameter);
  }
  // Every present drive's light is set from lit, so selecting one drive or one raid set turns all
  // other lights off.
  for (unsigned slot = 0; slot < kDriveSlots; ++slot) {
    if (drives_[slot]) drives_[slot]->identifying = (lit >> slot & 1) != 0;
  }
  return Done();
}

Change Storage::SetSmart(uint8_t slot, bool enabled) {
  if (!HasDrive(slot)) return Refused(status::kNotPossible);
  drives_[slot]->smartEnabled = enabled;
  return Done(slot);
}

Change Storage::StartCheck(uint8_t volume, std::chrono::steady_clock::duration uptime) {
  // Refused while any check is running, even one on another volume.
  if (!IsVolumeSet(volume) || checkStarted_) return Refused(status::kNotPossible);
  volumeSets_[volume]->checking = true;
  volumeSets_[volume]->checkProgress = 0;
  checkStarted_ = uptime;
  return Done(volume);
}

Change Storage::StopCheck() {
  if (!checkStarted_) return Refused(status::kNotPossible);
  checkStarted_.reset();
  for (auto& volume : volumeSets_) {
    if (volume && volume->checking) {
      volume->checking = false;
      // The pointer difference turns the slot reference back into its volume number.
      return Done(static_cast<uint8_t>(&volume - volumeSets_.data()));
    }
  }
  // If no volume is flagged as checking, the timer is still cleared and Done names no object.
  return Done();
}

std::optional<uint8_t> Storage::AdvanceCheck(std::chrono::steady_clock::duration uptime) {
  if (!checkStarted_) return std::nullopt;
  const auto elapsed = uptime - *checkStarted_;
  for (auto& volume : volumeSets_) {
    if (!volume || !volume->checking) continue;
    // 12 s after the start, progress becomes 12 × 100 / 30 = 40 percent. The result stays nullopt
    // until the full duration has passed.
    if (elapsed < kCheckDuration) {
      volume->checkProgress = static_cast<uint8_t>(elapsed * 100 / kCheckDuration);
      return std::nullopt;
    }
    // At completion the flag, the progress and the timer are all cleared. The volume number is
    // returned only once; later calls return nullopt.
    volume->checking = false;
    volume->checkProgress = 0;
    checkStarted_.reset();
    return static_cast<uint8_t>(&volume - volumeSets_.data());
  }
  // A timer left running with no checking volume is cleared.
  checkStarted_.reset();
  return std::nullopt;
}

std::array<uint8_t, Storage::kRaidSetRecordSize> Storage::RaidSetRecord(uint8_t index) const {
  std::array<uint8_t, kRaidSetRecordSize> r{};
  // An absent index yields an all-zero record, so its presence byte at 61 is zero.
  if (!IsRaidSet(index)) return r;
  const RaidSet& set = *raidSets_[index];
  std::copy(set.name.begin(), set.name.end(), r.begin());
  PutLE32(&r[16], set.members);
  r[20] = static_cast<uint8_t>(std::popcount(set.members));
  r[21] = index;
  // The state is fixed at normal.
  r[22] = 1;
  r[23] = static_cast<uint8_t>(VolumeCount(index));
  PutLE64(&r[24], CapacitySectors(index));
  PutLE64(&r[32], FreeSectors(index));
  r[61] = 1;
  return r;
}

std::array<uint8_t, Storage::kVolumeSetRecordSize> Storage::VolumeSetRecord(uint8_t index) const {
  std::array<uint8_t, kVolumeSetRecordSize> r{};
  if (!IsVolumeSet(index)) return r;
  const VolumeSet& volume = *volumeSets_[index];
  std::copy(volume.name.begin(), volume.name.end(), r.begin());
  // Presence is written as a 32-bit 1, unlike the single-byte presence fields of the other
  // records.
  PutLE32(&r[16], 1);
  r[20] = index;
  r[21] = volume.raidSet;
  r[22] = volume.params[0];
  r[23] = volume.checking ? 1 : 0;
  PutLE64(&r[24], volume.sectors);
  std::copy(volume.params.begin(), volume.params.end(), r.begin() + 32);
  r[41] = volume.checkProgress;
  return r;
}

std::array<uint8_t, Storage::kDriveRecordSize> Storage::DriveRecord(uint8_t slot,
                                                                    uint8_t temperature,
                                                                    uint8_t transferMode) const {
  std::array<uint8_t, kDriveRecordSize> r{};
  if (!HasDrive(slot)) return r;
  const Drive& drive = *drives_[slot];
  // Text fields are space-padded: the 15-character model fills bytes 0..14, and spaces fill bytes
  // 15..39.
  PutText(&r[0], 40, drive.model, ' ');
  PutText(&r[40], 20, drive.serial, ' ');
  PutText(&r[60], 8, drive.firmware, ' ');
  PutLE64(&r[68], drive.sectors);
  r[76] = 1;
  r[77] = slot;
  r[78] = static_cast<uint8_t>(drive.use);
  r[79] = drive.raidSet;
  r[80] = temperature;
  r[81] = transferMode;
  r[82] = drive.identifying ? 1 : 0;
  r[83] = drive.smartEnabled ? 1 : 0;
  std::copy(drive.passThroughParams.begin(), drive.passThroughParams.end(), r.begin() + 84);
  return r;
}

}  // namespace qorsim
