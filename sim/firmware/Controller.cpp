/*
 * Builds one simulated controller from its number, advances its clock and any running volume check
 * in Tick, and passes each storage change made here through Logged, so an accepted change adds one
 * event whichever source asked for it. The login flag, the alarm flag and the event log belong to
 * the controller, so the command path and the web path see the same values. SystemInformation,
 * DriveRecord and the SMART figures are computed from the current settings, storage and clock each
 * time they are called.
 */
#include "Controller.h"

#include <algorithm>
#include <cstdio>

#include "FirmwareDefaults.h"
#include "Frame.h"
#include "Secret.h"

namespace qorsim {
namespace {

using qor::frame::PutLE32;
using qor::frame::PutLE64;

constexpr DateTime kClockAtStart{2025, 1, 1, 8, 0, 0};
constexpr uint32_t kCacheMebibytes = 256;

template <size_t N>
void Fill(std::array<uint8_t, N>& field, std::string_view text, uint8_t fill) {
  field.fill(fill);
  std::copy_n(text.begin(), std::min(N, text.size()), field.begin());
}

}  // namespace

Controller::Controller(int number)
    : number_(number),
      clock_(kClockAtStart),
      storage_(number),
      monitor_(number),
      password_(defaults::kPassword) {
  const auto low = static_cast<uint8_t>(number);
  // Even numbers get the main model code 5 and odd numbers get 4. The model text on the next line
  // follows the code.
  identity_.modelCode = number % 2 == 0 ? kMainModelCode : kMainModelCode - 1;
  Fill(identity_.vendor, "QOR Storage Systems", ' ');
  Fill(identity_.model, identity_.modelCode == kMainModelCode ? "QOR-1250" : "QOR-1240", ' ');
  char serial[32];
  // Controller 3 gets "QR-SIM-0003", and 12345 gets "QR-SIM-2345". Zero fill leaves the 16-byte
  // field's tail as zeros.
  std::snprintf(serial, sizeof serial, "QR-SIM-%04u", static_cast<unsigned>(number) % 10000);
  Fill(identity_.serial, serial, 0);
  // The last address byte is 100 plus the low byte of the number, so controller 3 answers at
  // 192.168.0.103.
  settings_.ipAddress = {192, 168, 0, static_cast<uint8_t>(100 + low)};
  settings_.macAddress = {0x02, 0x51, 0x4F, 0x52, 0x00, low};
  events_.Add(EventCategory::kHwMonitor, event_row::kRaidPoweredOn, kNoObject,
              EventSource::kFirmware, clock_.Now(), "");
}

std::string_view Controller::FirmwareVersion() { return "V1.42 2025-01-15"; }
std::string_view Controller::BootRomVersion() { return "V1.08 2024-06-03"; }

// The clock must advance first so AdvanceCheck judges the check against the new uptime. A returned
// volume number means a check finished during this tick.
void Controller::Tick(std::chrono::steady_clock::time_point now) {
  clock_.Advance(now);
  if (const auto volume = storage_.AdvanceCheck(clock_.Uptime())) {
    events_.Add(EventCategory::kVolumeSet, event_row::kCompleteCheck, *volume,
                EventSource::kFirmware, clock_.Now(), VolumeSetName(*volume));
  }
}

bool Controller::PasswordMatches(std::string_view password) const {
  return SecretsEqual(password, password_);
}

Status Controller::Login(std::string_view password) {
  loggedIn_ = PasswordMatches(password);
  if (loggedIn_) return status::kAccepted;
  // The failure is attributed to a management command. Web logins call RecordLoginFailure with
  // their own source.
  RecordLoginFailure(EventSource::kCommand);
  return status::kPasswordRejected;
}

void Controller::RecordLoginFailure(EventSource source) {
  // The detail-only row makes "Login Failed" itself the event's text.
  events_.Add(EventCategory::kHost, event_row::kDetailOnly, kNoObject, source, clock_.Now(),
              "Login Failed");
  if (settings_.beeper != 0) settings_.alarmSounding = true;
}

void Controller::Reset() {
  loggedIn_ = false;
  settings_.alarmSounding = false;
  storage_.IdentifyDisk(0, 0);
  storage_.StopCheck();
  events_.Add(EventCategory::kHwMonitor, event_row::kRaidPoweredOn, kNoObject,
              EventSource::kFirmware, clock_.Now(), "");
}

// Only accepted changes reach the log, and rejected ones come back unchanged with no event. The
// change is returned as is, so callers still get the status and object number.
Change Controller::Logged(Change change, EventCategory category, uint8_t row, EventSource source,
                          std::string_view detail) {
  if (change.status == status::kAccepted) {
    events_.Add(category, row, change.object, source, clock_.Now(), detail);
  }
  return change;
}

std::string Controller::RaidSetName(uint8_t raidSet) const {
  // The slot is bounds-checked before lookup. An absent or out-of-range set gives an empty name,
  // and so an empty detail text.
  if (raidSet >= Storage::kMaxRaidSets || !storage_.RaidSetAt(raidSet)) return {};
  return NameText(storage_.RaidSetAt(raidSet)->name);
}

std::string Controller::VolumeSetName(uint8_t volume) const {
  if (volume >= Storage::kMaxVolumeSets || !storage_.VolumeSetAt(volume)) return {};
  return NameText(storage_.VolumeSetAt(volume)->name);
}

Change Controller::CreateRaidSet(DriveMask members, const Name16& name, EventSource source) {
  // The change runs first because the new set's number is known only from change.object, which the
  // name lookup needs.
  const Change change = storage_.CreateRaidSet(members, name);
  return Logged(change, EventCategory::kRaidSet, event_row::kCreateRaidSet, source,
                RaidSetName(change.object));
}

Change Controller::DeleteRaidSet(uint8_t raidSet, EventSource source) {
  // The name is read before deleting, since afterwards the set is gone and the lookup would give
  // an empty string.
  const std::string name = RaidSetName(raidSet);
  return Logged(storage_.DeleteRaidSet(raidSet), EventCategory::kRaidSet, event_row::kDeleteRaidSet,
                source, name);
}

Change Controller::ExpandRaidSet(uint8_t raidSet, DriveMask added, EventSource source) {
  return Logged(storage_.ExpandRaidSet(raidSet, added), EventCategory::kRaidSet,
                event_row::kExpandRaidSet, source, RaidSetName(raidSet));
}

Change Controller::CreateVolumeSet(uint8_t raidSet, const Name16& name, uint64_t sectors,
                                   const std::array<uint8_t, 9>& params, EventSource source) {
  const Change change = storage_.CreateVolumeSet(raidSet, name, sectors, params);
  return Logged(change, EventCategory::kVolumeSet, event_row::kCreateVolume, source,
                VolumeSetName(change.object));
}

Change Controller::ModifyVolumeSet(uint8_t volume, const Name16& name, uint64_t sectors,
                                   std::span<const uint8_t, 8> params, EventSource source) {
  return Logged(storage_.ModifyVolumeSet(volume, name, sectors, params), EventCategory::kVolumeSet,
                event_row::kModifyVolume, source, VolumeSetName(volume));
}

Change Controller::DeleteVolumeSet(uint8_t volume, EventSource source) {
  const std::string name = VolumeSetName(volume);
  return Logged(storage_.DeleteVolumeSet(volume), EventCategory::kVolumeSet,
                event_row::kDeleteVolume, source, name);
}

Change Controller::StartCheck(uint8_t volume, EventSource source) {
  // The start uptime recorded here is what Tick later compares against in AdvanceCheck.
  return Logged(storage_.StartCheck(volume, clock_.Uptime()), EventCategory::kVolumeSet,
                event_row::kStartChecking, source, VolumeSetName(volume));
}

Change Controller::CreatePassThrough(std::span<const uint8_t, 7> params, EventSource source) {
  return Logged(storage_.CreatePassThrough(params), EventCategory::kDevice,
                event_row::kPassThroughCreated, source, "");
}

Change Controller::ModifyPassThrough(std::span<const uint8_t, 7> params, EventSource source) {
  return Logged(storage_.ModifyPassThrough(params), EventCategory::kDevice,
                event_row::kPassThroughModified, source, "");
}

Change Controller::DeletePassThrough(uint8_t slot, EventSource source) {
  return Logged(storage_.DeletePassThrough(slot), EventCategory::kDevice,
                event_row::kPassThroughDeleted, source, "");
}

uint8_t Controller::DriveTemperature(unsigned slot) const {
  return monitor_.DriveTemperature(slot, clock_.Uptime());
}

SmartFigures Controller::SmartFiguresOf(unsigned slot) const {
  // Whole hours of uptime, rounded down.
  const auto hours = std::chrono::floor<std::chrono::hours>(clock_.Uptime()).count();
  // Example: controller 2, slot 1 gives base 2*97 + 731 = 925. After 3 hours the second figure is
  // 1200 + 925 + 3 = 2128, and the third is 40 + 1*3 = 43.
  const auto base = static_cast<uint32_t>(number_) * 97u + slot * 731u;
  return {DriveTemperature(slot), 1200u + base + static_cast<uint32_t>(hours), 40u + slot * 3u};
}

std::array<uint8_t, Storage::kDriveRecordSize> Controller::DriveRecord(uint8_t slot) const {
  // The reported UDMA mode is the smaller of 6 and the maxAtaMode setting. A setting of 4 reports
  // 4, and 6 reports 6.
  constexpr uint8_t kDriveUdmaMode = 6;
  return storage_.DriveRecord(slot, DriveTemperature(slot),
                              std::min(kDriveUdmaMode, settings_.maxAtaMode));
}

std::array<uint8_t, Controller::kSystemInfoSize> Controller::SystemInformation() const {
  // Value-initialized, which keeps every unnamed byte of the layout zero.
  std::array<uint8_t, kSystemInfoSize> r{};
  auto put = [&r](size_t offset, std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), r.begin() + offset);
  };
  auto putText = [&r](size_t offset, std::string_view text) {
    // The text is copied without a length limit, so each version string must fit its 16-byte
    // field.
    std::copy(text.begin(), text.end(), r.begin() + offset);
  };
  put(0, identity_.vendor);
  put(40, identity_.model);
  put(48, identity_.serial);
  putText(64, FirmwareVersion());
  putText(80, BootRomVersion());
  put(96, settings_.macAddress);
  r[102] = settings_.dhcp;
  put(103, settings_.ipAddress);
  r[107] = settings_.beeper;
  r[108] = settings_.alarmSounding ? 1 : 0;
  r[109] = settings_.hostMode;
  r[110] = settings_.rebuildPriority;
  r[111] = settings_.maxAtaMode;
  put(112, settings_.terminalPort);
  r[115] = logo_.Loaded() ? 1 : 0;
  const DateTime now = clock_.Now();
  // The year is stored as an offset from 2000, so 2025 becomes 25 in byte 116.
  const int clockFields[] = {now.year - 2000, now.month, now.day, now.hour, now.minute, now.second};
  for (size_t i = 0; i < std::size(clockFields); ++i) {
    r[116 + i] = static_cast<uint8_t>(clockFields[i]);
  }
  r[122] = Storage::kDriveSlots;
  unsigned counts[4] = {};  // raid sets, volume sets, hot spares, pass-through disks
  for (unsigned i = 0; i < Storage::kMaxRaidSets; ++i) counts[0] += storage_.RaidSetAt(i) ? 1 : 0;
  for (unsigned i = 0; i < Storage::kMaxVolumeSets; ++i) {
    counts[1] += storage_.VolumeSetAt(i) ? 1 : 0;
  }
  // Hot spares and pass-through disks are counted from each occupied slot's use. Empty slots count
  // toward neither.
  for (unsigned slot = 0; slot < Storage::kDriveSlots; ++slot) {
    const auto& drive = storage_.DriveAt(slot);
    if (drive && drive->use == DriveUse::kHotSpare) ++counts[2];
    if (drive && drive->use == DriveUse::kPassThrough) ++counts[3];
  }
  // Each count is truncated to one byte in 123..126. Byte 127 stays zero.
  for (size_t i = 0; i < 4; ++i) r[123 + i] = static_cast<uint8_t>(counts[i]);
  PutLE32(&r[128], kCacheMebibytes);
  PutLE32(&r[132], static_cast<uint32_t>(number_));
  // Whole seconds since start, rounded down, as a 64-bit little-endian value.
  PutLE64(&r[136],
          static_cast<uint64_t>(std::chrono::floor<std::chrono::seconds>(clock_.Uptime()).count()));
  // Events currently held, 0..64, not the total ever added. The next byte is the modulo-64 index.
  PutLE32(&r[148], static_cast<uint32_t>(events_.Count()));
  r[152] = events_.Index();
  r[174] = identity_.modelCode;
  return r;
}

}  // namespace qorsim
