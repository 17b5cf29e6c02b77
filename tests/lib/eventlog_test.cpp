// The event log: poll, page fetch, the page request in both modes with its ring, single
// records out of the ring, the clear, and the event vocabulary.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Qorlib.h"
#include "ScriptedTransport.h"

namespace {

using qortest::Bytes;
using qortest::ReplyFrame;
using qortest::ScriptedTransport;
using qortest::StatusReply;

// Each frame is the lead-in 5E 01 61, a little-endian count of the command and parameter bytes,
// those bytes, and a last byte equal to the low byte of the sum of everything after the lead-in:
// 01 + 00 + 19 = 1A here.
const Bytes kPollRequest = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x19, 0x1A};
const Bytes kSysInfoRequest = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24};
const Bytes kClearRequest = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x24, 0x25};
// Filling the ring before a call lets a test show that any region still holding this value was not
// written.
constexpr uint8_t kOldRing = 0xAB;

// The checksum 0x1C + page is 02 + 00 + 1A + page; the uint8_t cast keeps its low byte, so page FF
// gives 1B.
Bytes PageRequest(uint8_t page) {
  return {0x5E, 0x01, 0x61, 0x02, 0x00, 0x1A, page, static_cast<uint8_t>(0x1C + page)};
}

// Sixteen records; every byte of record r of the page marked `mark` is mark * 16 + r.
Bytes EventPage(uint8_t mark) {
  // Record r takes bytes 32r to 32r + 31, so i / 32 picks the record: page mark 2, record 3 holds
  // 35 throughout. Marks up to 13 stay below 256 (13 * 16 + 15 = 223).
  Bytes page(512);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(mark * 16 + i / 32);
  return page;
}

class EventLogTest : public ::testing::Test {
 protected:
  // lib owns the transport from here on; the test keeps the raw pointer only to script replies and
  // read the recorded calls.
  EventLogTest() { lib.QorInitSession(transport); }

  // The one-byte payload lands at frame byte 5, right after the 5-byte header.
  void AnswerPoll(uint8_t index) { transport->ReplyPayload({index}); }
  // A 256-byte system-information payload that is zero except for the event total, little-endian
  // at payload offset 148.
  void AnswerTotal(int32_t total) {
    Bytes system(256, 0);
    qor::frame::PutLE32(system.data() + 148, static_cast<uint32_t>(total));
    transport->ReplyPayload(system);
  }
  void AnswerPage(uint8_t mark) { transport->ReplyPayload(EventPage(mark)); }

  // The ring is 2048 bytes, four 512-byte pages; offset plus size must stay within it.
  Bytes Ring(size_t offset, size_t size) const {
    return Bytes(lib.pEventRing + offset, lib.pEventRing + offset + size);
  }
  void FillRing(uint8_t value) { memset(lib.pEventRing, value, 2048); }
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> requests;
    for (const auto& call : transport->calls) requests.push_back(call.request);
    return requests;
  }

  CQorlib lib;
  ScriptedTransport* transport = new ScriptedTransport;  // owned by lib
  // No call produces this value, so a test can tell that the count was written.
  int count = -99;
};

// Capacities are a reply's payload plus 6 bytes of frame: 7 for a one-byte index or status, 518
// for a 512-byte page. The char 0xFF page goes out as byte FF.
TEST_F(EventLogTest, Requests) {
  int index = 0;
  lib.QorPollEvent(&index);
  lib.QorGetEvent(2);
  lib.QorGetEvent(static_cast<char>(0xFF));
  lib.QorClearEvent();
  ASSERT_EQ(transport->calls.size(), 4u);
  EXPECT_EQ(transport->calls[0].request, kPollRequest);
  EXPECT_EQ(transport->calls[0].capacity, 7);
  EXPECT_EQ(transport->calls[1].request, PageRequest(2));
  EXPECT_EQ(transport->calls[1].capacity, 518);
  EXPECT_EQ(transport->calls[2].request, PageRequest(0xFF));
  EXPECT_EQ(transport->calls[3].request, kClearRequest);
  EXPECT_EQ(transport->calls[3].capacity, 7);
}

// No status check: byte 5 of any valid reply is the index, unsigned.
TEST_F(EventLogTest, PollTakesByteFiveAsTheIndex) {
  int index = -1;
  AnswerPoll(0xC8);
  EXPECT_EQ(lib.QorPollEvent(&index), RC_OK);
  EXPECT_EQ(index, 200);
  EXPECT_EQ(lib.nCurEventIndex, 200);

  AnswerPoll('M');
  // A null index pointer is accepted; only the stored current index is updated.
  EXPECT_EQ(lib.QorPollEvent(nullptr), RC_OK);
  EXPECT_EQ(lib.nCurEventIndex, 'M');

  // A spoiled checksum or a failed exchange leaves both the caller's index and the stored current
  // index as they were.
  Bytes bad = ReplyFrame({0x05});
  bad.back() ^= 1;
  transport->Reply(bad);
  EXPECT_EQ(lib.QorPollEvent(&index), RC_BAD_REPLY);
  transport->Fail(-1);
  EXPECT_EQ(lib.QorPollEvent(&index), RC_NO_REPLY);
  EXPECT_EQ(index, 200);
  EXPECT_EQ(lib.nCurEventIndex, 'M');
}

TEST_F(EventLogTest, GetEventKeepsTheWholeReplyInThePageBuffer) {
  FillRing(kOldRing);
  AnswerPage(1);
  EXPECT_EQ(lib.QorGetEvent(0), RC_OK);
  const Bytes frame = ReplyFrame(EventPage(1));
  // The buffer holds the whole reply frame, header and checksum included; fetching a page alone
  // never touches the ring.
  EXPECT_EQ(Bytes(lib.pEventPage, lib.pEventPage + 518), frame);
  EXPECT_EQ(Ring(0, 2048), Bytes(2048, kOldRing));

  // A valid status reply is success too; the page buffer is cleared before each exchange.
  transport->ReplyStatus('M');
  EXPECT_EQ(lib.QorGetEvent(1), RC_OK);
  // Only the first 7 bytes come from the status frame; the other 511 are the zeros left by the
  // clearing.
  Bytes expected(518, 0);
  const Bytes status = StatusReply('M');
  std::copy(status.begin(), status.end(), expected.begin());
  EXPECT_EQ(Bytes(lib.pEventPage, lib.pEventPage + 518), expected);

  transport->Fail();
  EXPECT_EQ(lib.QorGetEvent(1), RC_NO_REPLY);
}

// In mode 1 the count is the polled index minus the last one, plus 64 when the polled index is
// below it; 3 and 8 events both fit one page, stored in the ring's last 512 bytes.
TEST_F(EventLogTest, NewEventsSinceTheLastRequest) {
  const struct {
    const char* name;
    int last;
    uint8_t polled;
    int expected;
  } cases[] = {
      {"three new", 10, 13, 3},
      {"index wrapped", 60, 4, 8},  // 4 - 60 + 64
  };
  for (const auto& c : cases) {
    // Clearing the record keeps Sent() to this case's requests; scripted answers are consumed as
    // they are used.
    transport->calls.clear();
    FillRing(kOldRing);
    lib.nLastEventIndex = c.last;
    AnswerPoll(c.polled);
    AnswerPage(1);
    EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_OK) << c.name;
    EXPECT_EQ(count, c.expected) << c.name;
    EXPECT_EQ(lib.nEventCount, c.expected) << c.name;
    EXPECT_EQ(lib.nLastEventIndex, c.polled) << c.name;
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kPollRequest, PageRequest(0)})) << c.name;
    EXPECT_EQ(Ring(1536, 512), EventPage(1)) << c.name;
    EXPECT_EQ(Ring(0, 1536), Bytes(1536, kOldRing)) << c.name;
  }
}

TEST_F(EventLogTest, NothingNewSendsOnlyThePoll) {
  lib.nLastEventIndex = 7;
  lib.nEventCount = 5;
  // An equal index gives 0 new events: no page is fetched, and the stored count keeps its earlier
  // 5 although the caller's count is 0.
  AnswerPoll(7);
  EXPECT_EQ(lib.QorGetReqEventPage(2, &count), RC_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lib.nEventCount, 5);
  EXPECT_EQ(Sent(), std::vector<Bytes>{kPollRequest});
}

// Mode 0 takes the count from the system information; the ring fills from its end.
TEST_F(EventLogTest, AllEventsFetchesTheAnnouncedPages) {
  FillRing(kOldRing);
  AnswerPoll(40);
  AnswerTotal(33);
  // 33 events need three 16-record pages (16 + 16 + 1); page k is stored at ring offset 2048 - 512
  // * (k + 1), so page 0 lands at 1536 and page 2 at 512.
  for (uint8_t mark = 1; mark <= 3; ++mark) AnswerPage(mark);
  EXPECT_EQ(lib.QorGetReqEventPage(0, &count), RC_OK);
  EXPECT_EQ(count, 33);
  EXPECT_EQ(lib.nEventCount, 33);
  EXPECT_EQ(lib.nLastEventIndex, 40);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kPollRequest, kSysInfoRequest, PageRequest(0),
                                        PageRequest(1), PageRequest(2)}));
  EXPECT_EQ(Ring(1536, 512), EventPage(1));
  EXPECT_EQ(Ring(1024, 512), EventPage(2));
  EXPECT_EQ(Ring(512, 512), EventPage(3));
  EXPECT_EQ(Ring(0, 512), Bytes(512, kOldRing));
}

TEST_F(EventLogTest, PageCountsInModeZero) {
  const struct {
    int32_t total;
    size_t pages;
  } cases[] = {
      {0, 1},  {1, 1},  {16, 1}, {17, 2}, {48, 3}, {49, 4}, {64, 4},
      // More than the ring holds: pages 0 to 3 only, the announced count is still reported.
      {65, 4}, {200, 4}, {INT_MAX, 4},
      // Negative counts truncate toward zero: -1 still asks for one page.
      {-1, 1}, {-14, 1}, {-15, 0}, {-20, 0}, {INT_MIN, 0},
  };
  // The expected pages follow from 16 records a page, capped at four: 17 needs 2, 49 needs 4, and
  // a total of 0 still fetches page 0. The negatives match (total - 1) / 16 + 1 with truncation
  // toward zero: -14 gives -15 / 16 + 1 = 1, -15 gives -16 / 16 + 1 = 0.
  for (const auto& c : cases) {
    transport->calls.clear();
    AnswerPoll(1);
    AnswerTotal(c.total);
    for (size_t i = 0; i < c.pages; ++i) AnswerPage(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(lib.QorGetReqEventPage(0, &count), RC_OK) << c.total;
    EXPECT_EQ(count, c.total);
    EXPECT_EQ(lib.nEventCount, c.total);
    // The poll and the system-information read come first, then one request per page numbered from
    // 0.
    ASSERT_EQ(transport->calls.size(), 2 + c.pages) << c.total;
    for (size_t i = 0; i < c.pages; ++i)
      EXPECT_EQ(transport->calls[2 + i].request, PageRequest(static_cast<uint8_t>(i)));
  }
}

// Every page the controller would send is on offer: only four are asked for.
TEST_F(EventLogTest, ManyNewEventsFillTheRingAndNoMore) {
  // 200 - 0 is 200 events, thirteen pages' worth; the nine answers left over stay queued and are
  // never read.
  lib.nLastEventIndex = 0;
  AnswerPoll(200);
  for (uint8_t mark = 1; mark <= 13; ++mark) AnswerPage(mark);
  EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_OK);
  EXPECT_EQ(count, 200);
  EXPECT_EQ(lib.nEventCount, 200);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kPollRequest, PageRequest(0), PageRequest(1),
                                        PageRequest(2), PageRequest(3)}));
  // Pages fill the ring from its end backwards: mark 1 (page 0) at 1536, mark 4 (page 3) at 0.
  for (uint8_t mark = 1; mark <= 4; ++mark)
    EXPECT_EQ(Ring(2048 - 512u * mark, 512), EventPage(mark));
}

// Back from 200 to 4 counts as 4 - 200 + 64: negative, so nothing is fetched and no record
// is handed out.
TEST_F(EventLogTest, IndexGoingBackCountsNegative) {
  lib.nLastEventIndex = 200;
  AnswerPoll(4);
  EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_OK);
  EXPECT_EQ(count, -132);
  EXPECT_EQ(lib.nEventCount, -132);
  EXPECT_EQ(Sent(), std::vector<Bytes>{kPollRequest});
  // A negative stored count makes every record lookup fail, record 0 included.
  sEVET_DATA record;
  EXPECT_EQ(lib.QorGetEventObject(0, &record), 0);
}

// The last index is a public field; whatever a caller left there, the count wraps instead
// of overflowing and the ring is never written past its four pages.
TEST_F(EventLogTest, ExtremeLastIndexWrapsTheCount) {
  // The +64 applies only when the polled index is below the last one, and the subtraction wraps: 5
  // - INT_MIN is INT_MIN + 5, negative, so no page; 5 - (INT_MIN + 10) is INT_MAX - 4, yet only
  // four pages are fetched.
  const struct {
    int last;
    uint8_t polled;
    int expected;
    size_t pages;
  } cases[] = {
      {INT_MIN, 5, INT_MIN + 5, 0},          // 5 - INT_MIN wraps
      {INT_MAX, 0, INT_MIN + 65, 0},         // 0 - INT_MAX + 64
      {INT_MIN + 10, 5, INT_MAX - 4, 4},     // just fits: four pages, no more
  };
  for (const auto& c : cases) {
    transport->calls.clear();
    lib.nLastEventIndex = c.last;
    AnswerPoll(c.polled);
    for (size_t i = 0; i < c.pages; ++i) AnswerPage(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_OK) << c.last;
    EXPECT_EQ(count, c.expected) << c.last;
    EXPECT_EQ(transport->calls.size(), 1 + c.pages) << c.last;
    EXPECT_EQ(lib.nLastEventIndex, c.polled) << c.last;
  }
}

// 20 events need pages 0 and 1; page 0 is stored, page 1 fails. The call returns that failure, yet
// the count and last index hold the polled values and page 0 stays in the ring.
TEST_F(EventLogTest, FailedPageFetchReportsTheAnnouncedCount) {
  FillRing(kOldRing);
  AnswerPoll(20);
  AnswerPage(1);
  transport->Fail();
  EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_NO_REPLY);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(lib.nEventCount, 20);
  EXPECT_EQ(lib.nLastEventIndex, 20);
  EXPECT_EQ(Ring(1536, 512), EventPage(1));
  EXPECT_EQ(Ring(0, 1536), Bytes(1536, kOldRing));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kPollRequest, PageRequest(0), PageRequest(1)}));
}

// A failed system-information read still fetches one page, for n = 0; the result is the
// fetch's.
TEST_F(EventLogTest, FailedSystemInformationStillFetchesOnePage) {
  // A status 'M' reply to the system-information read yields no total: the count is 0 and one page
  // is still fetched.
  AnswerPoll(3);
  transport->ReplyStatus('M');
  AnswerPage(1);
  EXPECT_EQ(lib.QorGetReqEventPage(0, &count), RC_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kPollRequest, kSysInfoRequest, PageRequest(0)}));

  transport->calls.clear();
  AnswerPoll(3);
  // Both the information read (0) and the page fetch (-1) fail; the result is RC_NO_REPLY after
  // exactly three requests.
  transport->Fail();
  transport->Fail(-1);
  EXPECT_EQ(lib.QorGetReqEventPage(0, &count), RC_NO_REPLY);
  EXPECT_EQ(transport->calls.size(), 3u);
}

TEST_F(EventLogTest, FailedPollEndsWithNoEvents) {
  lib.nCurEventIndex = 9;
  lib.nLastEventIndex = 3;
  lib.nEventCount = 5;
  transport->Fail();
  // After a failed poll the last index takes the current index the object already held (9), and
  // both counts become 0.
  EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_NO_REPLY);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lib.nEventCount, 0);
  EXPECT_EQ(lib.nLastEventIndex, 9);
  EXPECT_EQ(transport->calls.size(), 1u);

  // Without a place for the count the request runs all the same.
  AnswerPoll(10);
  AnswerPage(1);
  EXPECT_EQ(lib.QorGetReqEventPage(1, nullptr), RC_OK);
  EXPECT_EQ(lib.nEventCount, 1);
}

// Record n is record 15 - n % 16 of page n / 16; nothing outside 0..63 is handed out.
TEST_F(EventLogTest, RecordsComeBackwardsOutOfTheRing) {
  // Index 0 with a total of 64 fetches all four pages, so every record 0 to 63 has data behind it.
  AnswerPoll(0);
  AnswerTotal(64);
  for (uint8_t mark = 1; mark <= 4; ++mark) AnswerPage(mark);
  ASSERT_EQ(lib.QorGetReqEventPage(0, &count), RC_OK);
  for (int n = 0; n < 64; ++n) {
    sEVET_DATA record;
    ASSERT_EQ(lib.QorGetEventObject(n, &record), 1) << n;
    const Bytes page = EventPage(static_cast<uint8_t>(n / 16 + 1));
    // Equivalently record n sits at ring offset 2016 - 32 * n: record 17 is record 14 of page 1,
    // at 1024 + 448 = 1472.
    const size_t within = static_cast<size_t>(15 - n % 16) * 32;
    EXPECT_EQ(Bytes(record.bData, record.bData + 32),
              Bytes(page.begin() + static_cast<std::ptrdiff_t>(within),
                    page.begin() + static_cast<std::ptrdiff_t>(within + 32)))
        << n;
  }
  sEVET_DATA first;
  sEVET_DATA last;
  lib.QorGetEventObject(0, &first);
  lib.QorGetEventObject(63, &last);
  EXPECT_EQ(Bytes(first.bData, first.bData + 32), Ring(2016, 32));
  EXPECT_EQ(Bytes(last.bData, last.bData + 32), Ring(0, 32));

  sEVET_DATA untouched;
  // The 0x77 pattern shows that a refused lookup writes nothing into the record.
  memset(&untouched, 0x77, sizeof(untouched));
  EXPECT_EQ(lib.QorGetEventObject(64, &untouched), 0);
  EXPECT_EQ(lib.QorGetEventObject(-1, &untouched), 0);
  EXPECT_EQ(lib.QorGetEventObject(INT_MAX, &untouched), 0);
  EXPECT_EQ(lib.QorGetEventObject(0, nullptr), 0);
  lib.nEventCount = -1;
  EXPECT_EQ(lib.QorGetEventObject(0, &untouched), 0);
  EXPECT_EQ(Bytes(untouched.bData, untouched.bData + 32), Bytes(32, 0x77));
  // The count does not limit the number: past it the ring holds what it held.
  lib.nEventCount = 1;
  // Record 40 lies past a count of 1, yet it is returned from whatever the ring holds.
  EXPECT_EQ(lib.QorGetEventObject(40, &untouched), 1);
}

TEST_F(EventLogTest, ClearResetsTheCountsOnlyWhenAccepted) {
  const struct {
    const char* name;
    Bytes answer;  // empty: the exchange fails
    int expected;
    bool reset;
  } cases[] = {
      {"A", StatusReply('A'), RC_OK, true},
      {"M", StatusReply('M'), RC_REPLY_M, false},
      {"J", StatusReply('J'), 'J', false},
      {"status 0", StatusReply(0x00), 0, false},
      {"empty frame", ReplyFrame({}), 0, false},  // byte 5 is its checksum, 0
      {"no reply", {}, RC_NO_REPLY, false},
  };
  // Only an 'A' reply resets the stored count and last index; the current index and the ring stay
  // as set in every case, and a 'J' reply returns the letter's own code.
  for (const auto& c : cases) {
    FillRing(kOldRing);
    lib.nCurEventIndex = 12;
    lib.nLastEventIndex = 11;
    lib.nEventCount = 6;
    if (c.answer.empty())
      transport->Fail();
    else
      transport->Reply(c.answer);
    EXPECT_EQ(lib.QorClearEvent(), c.expected) << c.name;
    EXPECT_EQ(lib.nEventCount, c.reset ? 0 : 6) << c.name;
    EXPECT_EQ(lib.nLastEventIndex, c.reset ? 0 : 11) << c.name;
    EXPECT_EQ(lib.nCurEventIndex, 12) << c.name;
    EXPECT_EQ(Ring(0, 2048), Bytes(2048, kOldRing)) << c.name;
  }

  // After a clear the next request counts from index 0.
  transport->ReplyStatus('A');
  ASSERT_EQ(lib.QorClearEvent(), RC_OK);
  AnswerPoll(2);
  AnswerPage(1);
  EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_OK);
  EXPECT_EQ(count, 2);
}

// The page request polls, reads the system information and fetches pages through the
// virtual slots.
TEST(EventLogSlotTest, PageRequestGoesThroughTheVirtualSlots) {
  // No transport is attached, so every result comes from the overrides: index 5, a total of 20,
  // and pages that fill pEventPage with 0x30 + page.
  struct Recording : CQorlib {
    int QorPollEvent(int* index) override {
      *index = 5;
      return RC_OK;
    }
    int QorGetSysInfo(sSYSTEM_INFO* system) override {
      memset(system, 0, sizeof(*system));
      system->nTotalEvents = 20;
      return RC_OK;
    }
    int QorGetEvent(char page) override {
      pages.push_back(page);
      memset(pEventPage, 0x30 + page, 518);
      return RC_OK;
    }
    std::vector<int> pages;
  };
  Recording lib;
  int count = 0;
  EXPECT_EQ(lib.QorGetReqEventPage(0, &count), RC_OK);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(lib.nLastEventIndex, 5);
  // 20 events need two pages, 0 and 1; the ring bytes at 1536 and 1024 show each page was copied
  // from pEventPage into its slot.
  EXPECT_EQ(lib.pages, (std::vector<int>{0, 1}));
  EXPECT_EQ(lib.pEventRing[1536], 0x30);
  EXPECT_EQ(lib.pEventRing[1024], 0x31);
}

TEST(EventTextTest, TablesKeepTheirRowsAndPadding) {
  EXPECT_STREQ(eventCat[0], "NO_EVENT");
  EXPECT_STREQ(eventCat[5], "H/W MONITOR");
  EXPECT_STREQ(htmDevEvent[12], "PassThrough Disk Deleted");
  EXPECT_STREQ(htmVolEvent[13], "Failed Volume Revived");
  EXPECT_STREQ(htmRaidEvent[4], "RaidSet Degraded");
  EXPECT_STREQ(htmScsiHostEvent[2], "SCSI Bus SE<>LVD");
  EXPECT_STREQ(htmIdeHostEvent[2], "SCSI Bus SE<>LVD");
  EXPECT_STREQ(htmHwMonEvent[39], "Test Event");
  // Rows 11 to 18 of the hardware-monitor table are padded with spaces to 16 characters; row 19
  // fills 16 without padding.
  for (int row = 11; row <= 18; ++row) {
    const std::string text = htmHwMonEvent[row];
    EXPECT_EQ(text.size(), 16u) << row;
    EXPECT_EQ(text.back(), ' ') << row;
  }
  EXPECT_STREQ(htmHwMonEvent[11], "Power#1 Failed  ");
  EXPECT_STREQ(htmHwMonEvent[18], "Fan#4 Failed    ");
  EXPECT_STREQ(htmHwMonEvent[19], "UPS ACPower Loss");
}

}  // namespace
