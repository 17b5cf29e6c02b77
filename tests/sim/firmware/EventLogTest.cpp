// The event log: index, count, pages and the records' meaning.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"
#include "Frame.h"

namespace qorsim::test {
namespace {

using qor::frame::GetLE32;

// A 512-byte page holds 16 records of this size; slot 15 carries the newest event of the page.
constexpr size_t kRecord = 32;

Bytes RecordAt(const Bytes& page, size_t slot) {
  return Bytes(page.begin() + slot * kRecord, page.begin() + (slot + 1) * kRecord);
}

// A record that was never written reads as all zero bytes.
bool IsEmpty(const Bytes& record) {
  return std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; });
}

class EventLogTest : public FirmwareTest {
 protected:
  // This count is the 32-bit field at system information offset 148, and it never goes above the
  // 64 records the log keeps.
  int32_t TotalEvents() { return static_cast<int32_t>(GetLE32(SystemInfo().data() + 148)); }

  // Two events per call: a raid set created and deleted.
  void MakeEvents(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      ASSERT_EQ(CreateRaidSet(0x01), 'A');
      ASSERT_EQ(StatusFor(0x51, {0}), 'A');
    }
  }
};

// In a record, byte 0 is the category, byte 1 the row, bytes 4-7 the sequence number and byte 8
// the year.
TEST_F(EventLogTest, ControllerStartsWithItsPowerOnEvent) {
  EXPECT_EQ(EventIndex(), 1);
  EXPECT_EQ(TotalEvents(), 1);
  const Bytes page = EventPage(0);
  ASSERT_EQ(page.size(), 512u);
  const Bytes newest = RecordAt(page, 15);
  EXPECT_EQ(newest[0], 5);   // H/W MONITOR
  EXPECT_EQ(newest[1], 38);  // Raid Powered On
  EXPECT_EQ(GetLE32(&newest[4]), 1u);
  EXPECT_EQ(newest[8], 25);  // 2025
  EXPECT_TRUE(IsEmpty(RecordAt(page, 14)));
}

// Five events in all: power-on plus the four changes, so a successful login adds none. The offsets
// 16-31 carry the raid set or volume name.
TEST_F(EventLogTest, ConfigurationChangesAreRecordedWithTheirObject) {
  LogIn();
  ASSERT_EQ(CreateRaidSet(0x03, "Archive"), 'A');
  ASSERT_EQ(CreateVolumeSet(0, "Vol-A", 1000, 1), 'A');
  ASSERT_EQ(StatusFor(0x62, {0}), 'A');
  ASSERT_EQ(StatusFor(0x51, {0}), 'A');
  EXPECT_EQ(EventIndex(), 5);
  EXPECT_EQ(TotalEvents(), 5);
  const Bytes page = EventPage(0);
  struct Expected {
    uint8_t category, row;
    const char* detail;
  };
  const Expected newestFirst[] = {
      {1, 1, "Archive"}, {2, 9, "Vol-A"}, {2, 8, "Vol-A"}, {1, 0, "Archive"}};
  for (size_t age = 0; age < std::size(newestFirst); ++age) {
    const Bytes r = RecordAt(page, 15 - age);
    EXPECT_EQ(r[0], newestFirst[age].category) << "age " << age;
    EXPECT_EQ(r[1], newestFirst[age].row) << "age " << age;
    EXPECT_EQ(r[2], 0) << "object number";
    EXPECT_EQ(r[3], 1) << "source: a management command";
    EXPECT_EQ(NameText(r, 16, 16), newestFirst[age].detail);
  }
  // A refused change leaves no event.
  EXPECT_EQ(StatusFor(0x51, {0}), 'N');
  EXPECT_EQ(EventIndex(), 5);
}

// 41 events fill pages 0 and 1 and slots 15 down to 7 of page 2 (16 + 16 + 9), so slot 6 of page 2
// is empty and page 3 is all zeros.
TEST_F(EventLogTest, PagesRunFromTheNewestEventsBackwards) {
  LogIn();
  MakeEvents(20);  // 41 events with the power-on one
  EXPECT_EQ(TotalEvents(), 41);
  uint32_t expected = 41;
  for (uint8_t page = 0; page < 3; ++page) {
    const Bytes bytes = EventPage(page);
    for (int slot = 15; slot >= 0 && expected > 0; --slot, --expected) {
      EXPECT_EQ(GetLE32(&RecordAt(bytes, slot)[4]), expected) << "page " << int{page};
    }
  }
  EXPECT_TRUE(IsEmpty(RecordAt(EventPage(2), 6)));
  EXPECT_EQ(RecordAt(EventPage(2), 7)[1], 38) << "the oldest event is the power-on one";
  EXPECT_EQ(EventPage(3), Bytes(512, 0));
}

// 71 % 64 = 7. The oldest kept event is the 64th newest, sequence 71 - 63 = 8, in slot 0 of the
// last page, page 3.
TEST_F(EventLogTest, LogKeepsTheNewest64AndTheIndexCountsModulo64) {
  LogIn();
  MakeEvents(35);  // 71 events
  EXPECT_EQ(TotalEvents(), 64);
  EXPECT_EQ(EventIndex(), 71 % 64);
  EXPECT_EQ(GetLE32(&RecordAt(EventPage(3), 0)[4]), 71u - 63);
  EXPECT_EQ(SystemInfo()[152], EventIndex());
}

// The payload is fixed at 512 bytes, plus 6 framing bytes, even for pages past the log's end.
TEST_F(EventLogTest, PageRepliesAreAlways518Bytes) {
  for (uint8_t page : {0, 3, 4, 200, 255}) {
    const Bytes reply = Ask(0x1A, {page});
    EXPECT_EQ(reply.size(), 518u) << "page " << int{page};
    EXPECT_EQ(qor::frame::LengthField(reply.data()), 512);
  }
  EXPECT_EQ(Ask(0x19).size(), 7u);
}

// The sequence numbers run as power-on 1 and six events to 7, so the next one is 8: neither the
// clear nor the login uses a number.
TEST_F(EventLogTest, ClearNeedsALoginAndStartsTheIndexAgain) {
  EXPECT_EQ(StatusFor(0x24), 'M');
  EXPECT_EQ(TotalEvents(), 1);
  LogIn();
  MakeEvents(3);
  ASSERT_EQ(StatusFor(0x24), 'A');
  EXPECT_EQ(EventIndex(), 0);
  EXPECT_EQ(TotalEvents(), 0);
  EXPECT_EQ(EventPage(0), Bytes(512, 0));
  ASSERT_EQ(CreateRaidSet(0x01), 'A');
  EXPECT_EQ(EventIndex(), 1);
  EXPECT_EQ(GetLE32(&RecordAt(EventPage(0), 15)[4]), 8u) << "sequence numbers go on";
}

// Row 0xFF means no table row applies, so the detail field holds the text itself.
TEST_F(EventLogTest, FailedLoginIsRecorded) {
  ASSERT_EQ(StatusFor(0x14, {5, 'w', 'r', 'o', 'n', 'g'}), 'J');
  const Bytes r = RecordAt(EventPage(0), 15);
  EXPECT_EQ(r[0], 4);     // HOST
  EXPECT_EQ(r[1], 0xFF);  // no table row: the detail is the text
  EXPECT_EQ(NameText(r, 16, 16), "Login Failed");
}

}  // namespace
}  // namespace qorsim::test
