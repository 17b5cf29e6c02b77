/*
 * Turns the category and row numbers of an event record into display text. The category value
 * indexes kCategories, and Table picks the per-category table whose positions are the row numbers
 * named in event_row. Both lookups return an empty view instead of reading past a table, so any
 * byte pair is accepted.
 */
#include "EventText.h"

#include <array>
#include <span>

namespace qorsim {
namespace {

// Positions follow the EventCategory values 0 to 5, so EventCategoryText(5) gives "H/W MONITOR"
// and 6 gives "". Each array's declared count must match its texts: extra texts fail to compile,
// while a count larger than the list leaves empty views that read as "".
constexpr std::array<std::string_view, 6> kCategories = {"NO_EVENT", "RAIDSET", "VOLUMESET",
                                                         "DEVICE",   "HOST",    "H/W MONITOR"};

constexpr std::array<std::string_view, 5> kRaidEvents = {
    "Create RaidSet", "Delete RaidSet", "Expand RaidSet", "Rebuild RaidSet", "RaidSet Degraded"};

// Row numbers are positions, and event_row::kCreateVolume is 8 here, so inserting a text anywhere
// but the end shifts every recorded row after it.
constexpr std::array<std::string_view, 14> kVolumeEvents = {
    "Start Initialize", "Start Rebuilding",     "Start Migrating",  "Start Checking",
    "Complete Init",    "Complete Rebuild",     "Complete Migrate", "Complete Check",
    "Create Volume",    "Delete Volume",        "Modify Volume",    "Volume Degraded",
    "Volume Failed",    "Failed Volume Revived"};

constexpr std::array<std::string_view, 13> kDeviceEvents = {"Device Inserted",
                                                            "Device Removed",
                                                            "Reading Error",
                                                            "Writing Error",
                                                            "ATA Ecc Error",
                                                            "Change ATA Mode",
                                                            "Time Out Error",
                                                            "Device Failed",
                                                            "PCI Parity Error",
                                                            "Dev Fail (SMART)",
                                                            "PassThrough Disk Created",
                                                            "PassThrough Disk Modified",
                                                            "PassThrough Disk Deleted"};

constexpr std::array<std::string_view, 3> kScsiHostEvents = {"SCSI Bus Reset", "SCSI Bus Parity",
                                                             "SCSI Bus SE<>LVD"};

// event_row::kRaidPoweredOn names position 38 of this table. The recovery texts follow the whole
// block of failure texts rather than alternating with them.
constexpr std::array<std::string_view, 40> kHwMonitorEvents = {
    "DRAM 1-Bit ECC",
    "DRAM Fatal Error",
    "Controller Over Temperature",
    "Backplane Over Temperature",
    "1.5V Abnormal",
    "3.3V Abnormal",
    "5V Abnormal",
    "12V Abnormal",
    "1.3V Abnormal",
    "2.5V Abnormal",
    "1.25V Abnormal",
    "Power#1 Failed  ",
    "Fan#1 Failed    ",
    "Power#2 Failed  ",
    "Fan#2 Failed    ",
    "Power#3 Failed  ",
    "Fan#3 Failed    ",
    "Power#4 Failed  ",
    "Fan#4 Failed    ",
    "UPS ACPower Loss",
    "Controller Over Temperature Recovered",
    "Backplane Over Temperature Recovered",
    "1.5V Abnormal Recovered",
    "3.3V Abnormal Recovered",
    "5V Abnormal Recovered",
    "12V Abnormal Recovered",
    "1.3V Abnormal Recovered",
    "2.5V Abnormal Recovered",
    "1.25V Abnormal Recovered",
    "Power#1 Failed Recovered",
    "Fan#1 Failed Recovered",
    "Power#2 Failed Recovered",
    "Fan#2 Failed Recovered",
    "Power#3 Failed Recovered",
    "Fan#3 Failed Recovered",
    "Power#4 Failed Recovered",
    "Fan#4 Failed Recovered",
    "UPS ACPower Loss Recovered",
    "Raid Powered On",
    "Test Event"};

// Any value without a case falls through to an empty span, including kNone and numbers above 5.
// The cast of such a byte is well defined because the enum's underlying type is uint8_t.
std::span<const std::string_view> Table(uint8_t category) {
  switch (static_cast<EventCategory>(category)) {
    case EventCategory::kRaidSet: return kRaidEvents;
    case EventCategory::kVolumeSet: return kVolumeEvents;
    case EventCategory::kDevice: return kDeviceEvents;
    case EventCategory::kHost: return kScsiHostEvents;
    case EventCategory::kHwMonitor: return kHwMonitorEvents;
    case EventCategory::kNone: break;
  }
  return {};
}

}  // namespace

std::string_view EventCategoryText(uint8_t category) {
  return category < kCategories.size() ? kCategories[category] : std::string_view{};
}

// With an empty table every row misses, so EventRowText(0, 0) is "", while EventRowText(2, 8)
// gives "Create Volume".
std::string_view EventRowText(uint8_t category, uint8_t row) {
  const auto table = Table(category);
  return row < table.size() ? table[row] : std::string_view{};
}

}  // namespace qorsim
