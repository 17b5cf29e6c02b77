// The whole state of one simulated controller and the changes that both the management
// commands and the web interface make to it. Changes that the event log records go through
// here, so both ways in leave the same trace.
//
// System information record (0x23), 256 bytes:
//   0..39    vendor, space-filled          40..47  model, space-filled
//   48..63   serial number, zero-filled    64..79  firmware version   80..95 boot ROM version
//   96..101  network hardware address      102     DHCP (1) or fixed address (0)
//   103..106 IP address                    107     beeper (0 disabled, 1 enabled)
//   108      alarm sounding (1)            109     host mode          110 rebuild priority
//   111      maximum ATA mode              112..114 terminal port values
//   115      start-up logo loaded (1)      116..121 clock: year - 2000, month, day, h, m, s
//   122      drive slots                   123..126 raid sets, volume sets, hot spares and
//                                                   pass-through disks in use
//   128..131 cache memory in MiB           132..135 controller number
//   136..143 seconds since start           148..151 nTotalEvents: events held (0..64)
//   152      event index                   174     model code
// Every byte not named is zero. Numbers are little-endian.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Clock.h"
#include "EventLog.h"
#include "HardwareMonitor.h"
#include "Reply.h"
#include "Smart.h"
#include "Storage.h"

namespace qorsim {

struct Identity {
  std::array<uint8_t, 40> vendor{};
  std::array<uint8_t, 8> model{};
  std::array<uint8_t, 16> serial{};
  uint8_t modelCode = 0;
};

// Settings whose values the management commands pass through; the ranges are this
// firmware's own.
struct Settings {
  uint8_t beeper = 1;  // 0 disabled, 1 enabled
  bool alarmSounding = false;
  uint8_t hostMode = 0;                          // 0..3
  uint8_t rebuildPriority = 1;                   // 0 low, 1 normal, 2 high, 3 highest
  uint8_t maxAtaMode = 6;                        // UDMA mode 0..6
  std::array<uint8_t, 3> terminalPort{0, 7, 0};  // function 0..1, speed 0..7, flow control 0..1
  uint8_t dhcp = 0;                              // 0 fixed address, 1 DHCP
  std::array<uint8_t, 4> ipAddress{};
  std::array<uint8_t, 6> macAddress{};
};

// The start-up logo: four pages of 2000 bytes; bytes 0..1 of page 0 hold the image length.
struct Logo {
  static constexpr size_t kPageSize = 2000;
  static constexpr size_t kPages = 4;
  static constexpr size_t kMaxImage = kPageSize * kPages - 2;
  std::array<uint8_t, kPageSize * kPages> buffer{};
  uint8_t pagesLoaded = 0;  // bit i: page i arrived since the last clear

  bool Loaded() const { return pagesLoaded == (1u << kPages) - 1; }
};

class Controller {
 public:
  static constexpr size_t kSystemInfoSize = 256;
  static constexpr size_t kMaxPassword = 15;
  // The model code of controllers with even numbers; odd numbers report one less.
  static constexpr uint8_t kMainModelCode = 5;

  explicit Controller(int number);

  void Tick(std::chrono::steady_clock::time_point now);

  int Number() const { return number_; }
  Identity& identity() { return identity_; }
  const Identity& identity() const { return identity_; }
  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }
  Logo& logo() { return logo_; }
  const Logo& logo() const { return logo_; }
  SimClock& clock() { return clock_; }
  const SimClock& clock() const { return clock_; }
  EventLog& events() { return events_; }
  const EventLog& events() const { return events_; }
  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  // The management login. A wrong password logs out, records a login failure and returns
  // 'J'.
  bool LoggedIn() const { return loggedIn_; }
  Status Login(std::string_view password);
  void Logout() { loggedIn_ = false; }
  bool PasswordMatches(std::string_view password) const;
  void SetPassword(std::string_view password) { password_ = password; }
  // Logs the failure and sounds the alarm when the beeper is enabled.
  void RecordLoginFailure(EventSource source);

  void MuteAlarm() { settings_.alarmSounding = false; }
  // Restarts the controller: ends the login, silences the alarm, turns identify lights
  // off, stops a volume check and logs "Raid Powered On". Configuration stays.
  void Reset();

  // Storage changes that the event log records.
  Change CreateRaidSet(DriveMask members, const Name16& name, EventSource source);
  Change DeleteRaidSet(uint8_t raidSet, EventSource source);
  Change ExpandRaidSet(uint8_t raidSet, DriveMask added, EventSource source);
  Change CreateVolumeSet(uint8_t raidSet, const Name16& name, uint64_t sectors,
                         const std::array<uint8_t, 9>& params, EventSource source);
  Change ModifyVolumeSet(uint8_t volume, const Name16& name, uint64_t sectors,
                         std::span<const uint8_t, 8> params, EventSource source);
  Change DeleteVolumeSet(uint8_t volume, EventSource source);
  Change StartCheck(uint8_t volume, EventSource source);
  Change CreatePassThrough(std::span<const uint8_t, 7> params, EventSource source);
  Change ModifyPassThrough(std::span<const uint8_t, 7> params, EventSource source);
  Change DeletePassThrough(uint8_t slot, EventSource source);

  std::array<uint8_t, kSystemInfoSize> SystemInformation() const;
  std::array<uint8_t, Storage::kDriveRecordSize> DriveRecord(uint8_t slot) const;
  SensorReadings Sensors() const { return monitor_.Read(clock_.Uptime()); }
  uint8_t DriveTemperature(unsigned slot) const;
  SmartFigures SmartFiguresOf(unsigned slot) const;

  static std::string_view FirmwareVersion();
  static std::string_view BootRomVersion();

 private:
  Change Logged(Change change, EventCategory category, uint8_t row, EventSource source,
                std::string_view detail);
  std::string RaidSetName(uint8_t raidSet) const;
  std::string VolumeSetName(uint8_t volume) const;

  int number_;
  Identity identity_;
  Settings settings_;
  Logo logo_;
  SimClock clock_;
  EventLog events_;
  Storage storage_;
  HardwareMonitor monitor_;
  std::string password_;
  bool loggedIn_ = false;
};

}  // namespace qorsim
