// The event vocabulary: the category names and the texts of each category's events. An
// event record names a category row and a text row of these tables.
#pragma once

#include <cstdint>
#include <string_view>

namespace qorsim {

enum class EventCategory : uint8_t {
  kNone = 0,
  kRaidSet = 1,
  kVolumeSet = 2,
  kDevice = 3,
  kHost = 4,
  kHwMonitor = 5,
};

// Text rows this firmware records.
namespace event_row {
inline constexpr uint8_t kCreateRaidSet = 0;
inline constexpr uint8_t kDeleteRaidSet = 1;
inline constexpr uint8_t kExpandRaidSet = 2;
inline constexpr uint8_t kStartChecking = 3;
inline constexpr uint8_t kCompleteCheck = 7;
inline constexpr uint8_t kCreateVolume = 8;
inline constexpr uint8_t kDeleteVolume = 9;
inline constexpr uint8_t kModifyVolume = 10;
inline constexpr uint8_t kPassThroughCreated = 10;
inline constexpr uint8_t kPassThroughModified = 11;
inline constexpr uint8_t kPassThroughDeleted = 12;
inline constexpr uint8_t kRaidPoweredOn = 38;
// No row of the category's table: the record's detail text is the whole event text.
inline constexpr uint8_t kDetailOnly = 0xFF;
}  // namespace event_row

// The category's name; "" for a value outside the table.
std::string_view EventCategoryText(uint8_t category);

// The text of row `row` of the category's table; "" when there is no such row. HOST events
// use the SCSI host table.
std::string_view EventRowText(uint8_t category, uint8_t row);

}  // namespace qorsim
