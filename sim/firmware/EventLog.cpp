/*
 * Keeps the newest events in a deque, stamps each with a sequence number that only grows, and
 * packs them into 32-byte records and 512-byte pages for the event-reading replies. Add trims the
 * deque to 64 and advances the index, and EncodePage reads events by age counted back from the
 * newest.
 */
#include "EventLog.h"

#include <algorithm>

#include "Frame.h"

namespace qorsim {

void EventLog::Add(EventCategory category, uint8_t row, uint8_t object, EventSource source,
                   const DateTime& time, std::string_view detail) {
  // The sequence is incremented before use, so the first event gets 1. Detail text is cut to 16
  // bytes.
  Event event{
      category, row, object, source, ++sequence_, time, std::string(detail.substr(0, kDetailSize))};
  events_.push_back(std::move(event));
  // The 65th event drops the oldest, so the deque never exceeds 64. After 64 adds the index is
  // back at 0.
  if (events_.size() > kCapacity) events_.pop_front();
  index_ = (index_ + 1) % kIndexModulus;
}

void EventLog::Clear() {
  events_.clear();
  index_ = 0;
}

EventLog::Page EventLog::EncodePage(unsigned page) const {
  Page bytes{};
  for (size_t slot = 0; slot < kRecordsPerPage; ++slot) {
    // Age 0 is the newest event; the last slot of a page holds its youngest event.
    const size_t age = page * kRecordsPerPage + (kRecordsPerPage - 1 - slot);
    if (age >= events_.size()) continue;
    const Record record = Encode(events_[events_.size() - 1 - age]);
    std::copy(record.begin(), record.end(), bytes.begin() + slot * kRecordSize);
  }
  return bytes;
}

EventLog::Record EventLog::Encode(const Event& event) {
  // Zero-initialized, so bytes 14..15 and any unused detail bytes are zero.
  Record r{};
  r[0] = static_cast<uint8_t>(event.category);
  r[1] = event.row;
  r[2] = event.object;
  r[3] = static_cast<uint8_t>(event.source);
  qor::frame::PutLE32(&r[4], event.sequence);
  const DateTime& t = event.time;
  const int fields[] = {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second};
  for (size_t i = 0; i < std::size(fields); ++i) r[8 + i] = static_cast<uint8_t>(fields[i]);
  // A 16-byte detail fills bytes 16..31 with no terminator.
  std::copy_n(event.detail.begin(), std::min(event.detail.size(), kDetailSize), r.begin() + 16);
  return r;
}

std::string_view EventText(const Event& event) {
  if (event.row == event_row::kDetailOnly) return event.detail;
  return EventRowText(static_cast<uint8_t>(event.category), event.row);
}

}  // namespace qorsim
