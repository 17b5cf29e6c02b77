// The configuration queries: their requests, the status rule on status replies only, what
// each record holds after success and failure, and the presence fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Qorlib.h"
#include "ScriptedTransport.h"

namespace {

using qortest::Bytes;
using qortest::ReplyFrame;
using qortest::ScriptedTransport;
using qortest::StatusReply;

constexpr uint8_t kUntouched = 0xCC;

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 5);
  return bytes;
}

// One of the three record queries, seen through raw bytes.
struct RecordQuery {
  const char* name;
  uint8_t command;
  size_t recordSize;
  size_t presenceOffset;
  size_t presenceWidth;
  std::function<int(CQorlib&, char, void*)> call;
};

const std::vector<RecordQuery>& RecordQueries() {
  static const std::vector<RecordQuery> queries = {
      {"raid set", 0x20, sizeof(sGUI_RAIDSET), 61, 1,
       [](CQorlib& l, char i, void* r) {
         return l.QorGetRaidSetInfo(i, static_cast<sGUI_RAIDSET*>(r));
       }},
      {"volume set", 0x21, sizeof(sGUI_VOLUMESET), 16, 4,
       [](CQorlib& l, char i, void* r) {
         return l.QorGetVolSetInfo(i, static_cast<sGUI_VOLUMESET*>(r));
       }},
      {"drive", 0x22, sizeof(sGUI_PHY_DRV), 76, 1,
       [](CQorlib& l, char i, void* r) {
         return l.QorGetPhysicalDriveInfo(i, static_cast<sGUI_PHY_DRV*>(r));
       }},
  };
  return queries;
}

class QueryTest : public ::testing::Test {
 protected:
  QueryTest() { lib.QorInitSession(transport); }

  // Runs a record query into a record followed by guard bytes, which must stay untouched.
  int Query(const RecordQuery& q, char index) {
    record.assign(q.recordSize + kGuard, kUntouched);
    return q.call(lib, index, record.data());
  }
  Bytes Record(const RecordQuery& q) const {
    return Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(q.recordSize));
  }
  bool GuardIntact(const RecordQuery& q) const {
    return std::all_of(record.begin() + static_cast<std::ptrdiff_t>(q.recordSize), record.end(),
                       [](uint8_t b) { return b == kUntouched; });
  }
  Bytes SysInfo() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&system);
    return Bytes(bytes, bytes + sizeof(system));
  }

  static constexpr size_t kGuard = 16;
  CQorlib lib;
  ScriptedTransport* transport = new ScriptedTransport;  // owned by lib
  Bytes record;
  sSYSTEM_INFO system;
};

TEST_F(QueryTest, Requests) {
  lib.QorGetSysInfo(&system);
  const struct {
    const RecordQuery& query;
    char index;
    Bytes expected;
  } cases[] = {
      {RecordQueries()[0], 3, {0x5E, 0x01, 0x61, 0x02, 0x00, 0x20, 0x03, 0x25}},
      {RecordQueries()[1], 0, {0x5E, 0x01, 0x61, 0x02, 0x00, 0x21, 0x00, 0x23}},
      // The index goes out unchanged, and the checksum keeps 8 bits.
      {RecordQueries()[2], static_cast<char>(0xFF),
       {0x5E, 0x01, 0x61, 0x02, 0x00, 0x22, 0xFF, 0x23}},
      {RecordQueries()[0], static_cast<char>(0x80),
       {0x5E, 0x01, 0x61, 0x02, 0x00, 0x20, 0x80, 0xA2}},
  };
  for (const auto& c : cases) Query(c.query, c.index);
  ASSERT_EQ(transport->calls.size(), 5u);
  EXPECT_EQ(transport->calls[0].request, (Bytes{0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24}));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(transport->calls[i + 1].request, cases[i].expected) << cases[i].query.name;
  for (const auto& call : transport->calls) EXPECT_EQ(call.capacity, 1024);
}

// Rule A/M applies to status replies only; a refusing status byte of 0 returns 0 but is no
// data. On failure the system information is all zeros and a record query's record is
// untouched.
TEST_F(QueryTest, RefusalsAndFailures) {
  Bytes badChecksum = ReplyFrame(Bytes(256, 0x01));
  badChecksum.back() ^= 0x01;
  const struct {
    const char* name;
    Bytes answer;  // empty: the exchange fails
    int expected;
  } cases[] = {
      {"status M", StatusReply('M'), RC_REPLY_M},
      {"status 0x07", StatusReply(0x07), 7},
      {"status J", StatusReply('J'), 'J'},
      {"status 0x11", StatusReply(0x11), RC_NO_SESSION},
      {"status 0", StatusReply(0x00), 0},
      {"bad checksum", badChecksum, RC_BAD_REPLY},
      {"no reply", {}, RC_NO_REPLY},
  };
  for (const auto& c : cases) {
    auto answer = [&] {
      if (c.answer.empty())
        transport->Fail();
      else
        transport->Reply(c.answer);
    };
    answer();
    memset(&system, kUntouched, sizeof(system));
    EXPECT_EQ(lib.QorGetSysInfo(&system), c.expected) << c.name;
    EXPECT_EQ(SysInfo(), Bytes(sizeof(system), 0)) << c.name;
    for (const auto& q : RecordQueries()) {
      answer();
      EXPECT_EQ(Query(q, 1), c.expected) << c.name << " " << q.name;
      EXPECT_EQ(record, Bytes(q.recordSize + kGuard, kUntouched)) << c.name << " " << q.name;
    }
  }
}

// A refusing status byte 0 is returned as it stands; the record it left untouched must not
// be judged for presence, even when that record reads as absent.
TEST_F(QueryTest, StatusZeroIsNotJudgedByTheOldRecord) {
  for (const auto& q : RecordQueries()) {
    transport->ReplyStatus(0x00);
    record.assign(q.recordSize, 0x00);
    EXPECT_EQ(q.call(lib, 1, record.data()), 0) << q.name;
    EXPECT_EQ(record, Bytes(q.recordSize, 0x00)) << q.name;
  }
}

TEST_F(QueryTest, SystemInformationIsAlways256Bytes) {
  // A status reply 'A' is data: the letter and the checksum, then the cleared buffer.
  transport->ReplyStatus('A');
  memset(&system, kUntouched, sizeof(system));
  EXPECT_EQ(lib.QorGetSysInfo(&system), RC_OK);
  Bytes expected(sizeof(system), 0);
  expected[0] = 0x41;
  expected[1] = 0x42;
  EXPECT_EQ(SysInfo(), expected);

  // A longer reply is data even when it begins with 'M'.
  transport->ReplyPayload({'M', 0x01});
  EXPECT_EQ(lib.QorGetSysInfo(&system), RC_OK);
  EXPECT_EQ(SysInfo()[0], 'M');

  const Bytes payload = Pattern(300, 9);
  transport->ReplyPayload(payload);
  EXPECT_EQ(lib.QorGetSysInfo(&system), RC_OK);
  EXPECT_EQ(SysInfo(), Bytes(payload.begin(), payload.begin() + 256));
}

TEST_F(QueryTest, NullRecordIsRefusedWithNothingSent) {
  EXPECT_EQ(lib.QorGetSysInfo(nullptr), RC_BAD_PARAM);
  for (const auto& q : RecordQueries()) EXPECT_EQ(q.call(lib, 0, nullptr), RC_BAD_PARAM) << q.name;
  EXPECT_TRUE(transport->calls.empty());
}

// The record is filled whether the object is present or not; a longer reply is cut to the
// record's size.
TEST_F(QueryTest, RecordsAndPresence) {
  for (const auto& q : RecordQueries()) {
    Bytes payload = Pattern(q.recordSize + 40, 1);
    std::fill_n(payload.begin() + static_cast<std::ptrdiff_t>(q.presenceOffset), q.presenceWidth,
                0x00);
    const Bytes expected(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(q.recordSize));

    transport->ReplyPayload(payload);
    EXPECT_EQ(Query(q, 0), RC_NOT_PRESENT) << q.name;
    EXPECT_EQ(Record(q), expected) << q.name;
    EXPECT_TRUE(GuardIntact(q)) << q.name;

    // Any one set bit of the presence field counts; for the volume set that is bit 8.
    const size_t presentByte = q.presenceOffset + (q.presenceWidth == 4 ? 1 : 0);
    payload[presentByte] = 0x01;
    transport->ReplyPayload(payload);
    EXPECT_EQ(Query(q, 0), RC_OK) << q.name;
    EXPECT_EQ(Record(q)[presentByte], 0x01) << q.name;
    EXPECT_TRUE(GuardIntact(q)) << q.name;
  }
}

// The reply buffer is cleared before each exchange: what a short reply lacks reads as zero,
// never as a previous reply's bytes.
TEST_F(QueryTest, ShortReplyLeavesZerosInTheRecord) {
  for (const auto& q : RecordQueries()) {
    transport->ReplyPayload(Pattern(q.recordSize, 0x11));
    Query(q, 0);
    transport->ReplyStatus('A');
    EXPECT_EQ(Query(q, 0), RC_NOT_PRESENT) << q.name;
    Bytes expected(q.recordSize, 0);
    expected[0] = 0x41;
    expected[1] = 0x42;
    EXPECT_EQ(Record(q), expected) << q.name;
  }
}

}  // namespace
