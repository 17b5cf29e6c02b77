// The event log: the controller's events are read in pages of 16 records of 32 bytes into a
// ring of four pages, filled from its end backwards, and handed out one record at a time.
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "Exchange.h"
#include "Frame.h"
#include "Qorlib.h"

namespace {

namespace frame = qor::frame;
using qorlib::Rule;
using qorlib::Scope;

constexpr uint8_t kPollCommand = 0x19;
constexpr uint8_t kPageCommand = 0x1A;
constexpr uint8_t kClearCommand = 0x24;

// Poll and clear answer with a status-sized frame; the local buffer is larger than needed.
constexpr size_t kSmallReplyBuffer = 64;
constexpr int kSmallReplyCapacity = 7;

constexpr size_t kRecordSize = sizeof(sEVET_DATA);
constexpr int kRecordsPerPage = 16;
constexpr size_t kPageSize = kRecordsPerPage * kRecordSize;       // 512
constexpr int kPageReplySize = kPageSize + frame::kOverhead;       // 518
constexpr int kRingPages = 4;
constexpr int kRingRecords = kRingPages * kRecordsPerPage;         // 64
constexpr size_t kRingSize = kRingPages * kPageSize;               // 2048
// The controller's index counts events modulo the ring's size.
constexpr int kIndexModulus = kRingRecords;

// Pages for n events, the division truncating toward zero: 1..16 give one page, and so do
// 0 and -1. Computed in 64 bits so that any announced count is safe.
int PagesFor(int events) { return static_cast<int>((int64_t{events} - 1) / kRecordsPerPage + 1); }

// Events since the last request, the index counting modulo 64. nLastEventIndex is a public
// field and may hold anything, so the difference is taken in 64 bits and wraps back to int
// instead of overflowing.
int NewEvents(int current, int last) {
  int64_t events = int64_t{current} - last;
  if (current < last) events += kIndexModulus;
  return static_cast<int>(events);
}

}  // namespace

// No status check: byte 5 of any valid reply is the index, taken unsigned. A null output
// still updates nCurEventIndex.
int CQorlib::QorPollEvent(int* index) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  const auto request = qorlib::CommandOnlyRequest(kPollCommand);
  std::array<uint8_t, kSmallReplyBuffer> reply{};
  const auto verdict = qorlib::Exchange(*pInterface, request.data(), request.size(),
                                        reply.data(), kSmallReplyCapacity, Rule::NoCheck,
                                        Scope::EveryReply);
  if (!verdict.accepted) return verdict.result;
  nCurEventIndex = reply[frame::kPayloadOffset];
  if (index != nullptr) *index = nCurEventIndex;
  return RC_OK;
}

// The page stays in pEventPage; a valid status reply counts as success as well.
int CQorlib::QorGetEvent(char page) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  const auto request = qorlib::IndexRequest(kPageCommand, static_cast<uint8_t>(page));
  return qorlib::Exchange(*pInterface, request.data(), request.size(), pEventPage,
                          kPageReplySize, Rule::NoCheck, Scope::EveryReply)
      .Result();
}

// Mode 0 fetches what the controller holds; any other mode what is new since the previous
// request. The count reported is the number of events announced, even when a page fetch
// fails part-way or there are more than the ring's four pages hold (only pages 0 to 3 are
// fetched then); the result tells whether every fetched page arrived. The poll, the
// system-information read and the page fetches go through the virtual slots.
int CQorlib::QorGetReqEventPage(char mode, int* count) {
  if (count != nullptr) *count = 0;
  int events = 0;
  int result = QorPollEvent(&nCurEventIndex);
  if (result == RC_OK) {
    if (mode != 0) {
      if (nLastEventIndex == nCurEventIndex) return RC_OK;
      events = NewEvents(nCurEventIndex, nLastEventIndex);
    } else {
      sSYSTEM_INFO system{};
      result = QorGetSysInfo(&system);
      events = result == RC_OK ? system.nTotalEvents : 0;
    }
    const int pages = std::min(PagesFor(events), kRingPages);
    for (int i = 0; i < pages; ++i) {
      result = QorGetEvent(static_cast<char>(i));
      if (result != RC_OK) break;
      memcpy(pEventRing + (kRingPages - 1 - i) * kPageSize, pEventPage + frame::kPayloadOffset,
             kPageSize);
    }
  }
  nLastEventIndex = nCurEventIndex;
  nEventCount = events;
  if (count != nullptr) *count = events;
  return result;
}

// Record n is the 32 bytes at ring offset 2048 - 32 * (n + 1): record 0 is the last record
// of page 0. The number is not compared with the count: past it the ring holds zeros or
// records of an earlier fetch.
int CQorlib::QorGetEventObject(int number, sEVET_DATA* record) {
  if (nEventCount < 0 || number < 0 || number >= kRingRecords || record == nullptr) return 0;
  memcpy(record, pEventRing + kRingSize - kRecordSize * static_cast<size_t>(number + 1),
         kRecordSize);
  return 1;
}

// Only an 'A' resets the event fields; the current index and the ring stay as they are.
int CQorlib::QorClearEvent() {
  if (!IsValidHandle()) return RC_NO_SESSION;
  const auto request = qorlib::CommandOnlyRequest(kClearCommand);
  std::array<uint8_t, kSmallReplyBuffer> reply{};
  const auto verdict = qorlib::Exchange(*pInterface, request.data(), request.size(),
                                        reply.data(), kSmallReplyCapacity, Rule::AM,
                                        Scope::EveryReply);
  if (verdict.accepted) {
    nEventCount = 0;
    nLastEventIndex = 0;
  }
  return verdict.Result();
}
