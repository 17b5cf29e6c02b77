// The controller's event log: the newest 64 events, an index that counts added events
// modulo 64, and pages of 16 records of 32 bytes.
//
// Event record, 32 bytes:
//   0      category row of the vocabulary (1 RAIDSET .. 5 H/W MONITOR; 0 for an empty slot)
//   1      text row in the category's table; 0xFF: no row, the detail text is the event
//   2      object number: raid set, volume set or drive slot; 0xFF for none
//   3      source: 0 the firmware itself, 1 a management command, 2 the web interface
//   4..7   sequence number, little-endian, counting every event since start (never reset)
//   8..13  time: year - 2000, month, day, hour, minute, second
//   14..15 zero
//   16..31 detail text (for example the raid set's name), zero-filled, no terminator needed
//
// Page p holds the events from the (16p+1)-th newest to the (16p+16)-th newest, oldest
// first: the newest event is the last record of page 0. Slots without an event are zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "Clock.h"
#include "EventText.h"

namespace qorsim {

enum class EventSource : uint8_t { kFirmware = 0, kCommand = 1, kWeb = 2 };

inline constexpr uint8_t kNoObject = 0xFF;

struct Event {
  EventCategory category = EventCategory::kNone;
  uint8_t row = 0;
  uint8_t object = kNoObject;
  EventSource source = EventSource::kFirmware;
  uint32_t sequence = 0;
  DateTime time;
  std::string detail;  // at most 16 bytes
};

class EventLog {
 public:
  static constexpr size_t kCapacity = 64;
  static constexpr unsigned kIndexModulus = 64;
  static constexpr size_t kRecordSize = 32;
  static constexpr size_t kRecordsPerPage = 16;
  static constexpr size_t kPageSize = kRecordSize * kRecordsPerPage;
  static constexpr size_t kDetailSize = 16;

  using Record = std::array<uint8_t, kRecordSize>;
  using Page = std::array<uint8_t, kPageSize>;

  void Add(EventCategory category, uint8_t row, uint8_t object, EventSource source,
           const DateTime& time, std::string_view detail);

  // Forgets every event and sets the index back to 0; sequence numbers go on.
  void Clear();

  uint8_t Index() const { return static_cast<uint8_t>(index_); }
  int32_t Count() const { return static_cast<int32_t>(events_.size()); }

  // Page p as described above; pages past the events held are all zero.
  Page EncodePage(unsigned page) const;

  // Oldest first.
  const std::deque<Event>& Events() const { return events_; }

  static Record Encode(const Event& event);

 private:
  std::deque<Event> events_;
  unsigned index_ = 0;
  uint32_t sequence_ = 0;
};

// The event's text as a person reads it: the table row, or the detail text for events
// without a row.
std::string_view EventText(const Event& event);

}  // namespace qorsim
