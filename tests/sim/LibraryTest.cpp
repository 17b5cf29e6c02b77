// Every command family of the library against the simulated controllers, end to end: a
// CQorlib over the real LinuxIoctlInterface, under the interposer, answered by the firmware
// inside qorsim. What a command changes shows in the records, the event log and the web
// pages; what a web form changes, the library sees. This program runs attached to qorsim:
// started on its own, it starts itself again under qorsim with the layout below.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "FirmwareDefaults.h"
#include "Frame.h"
#include "HttpTestSupport.h"
#include "LibClock.h"
#include "LinuxIoctl.h"
#include "Qorlib.h"
#include "UnderQorsim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qor::frame::GetLE16;
using qor::frame::GetLE32;
using qorsim::test::BasicCredentials;
using qorsim::test::HttpReply;

// One controller per test, so that tests sharing one simulator leave each other alone. Each
// is /dev/qormsrN at major 254, minor N. Even numbers are model code 5, odd ones 4.
enum Controller : int {
  // Each value is the node number handed to the transport and, through kLayout, also the
  // controller's minor.
  kQueries = 0,  // only read
  kOddModel = 1,  // only read
  kEvents = 2,
  kSession = 3,
  kSettings = 4,
  kReset = 5,
  kStorage = 6,
  kSmart = 7,
  kWebPages = 8,
  kWebForms = 9,
};

// Ten controllers, 254:0 to 254:9, with node N made for 254:N, so every Controller value reaches a
// controller of its own.
const char* const kLayout[] = {
    "--controllers", "254:0,254:1,254:2,254:3,254:4,254:5,254:6,254:7,254:8,254:9",
    "--node", "0=254:0", "--node", "1=254:1", "--node", "2=254:2",
    "--node", "3=254:3", "--node", "4=254:4", "--node", "5=254:5",
    "--node", "6=254:6", "--node", "7=254:7", "--node", "8=254:8",
    "--node", "9=254:9",
};

// A decimal gigabyte in 512-byte sectors: 1000000000 / 512 = 1953125 exactly, so a 1000 GB drive
// is 1953125000 sectors.
constexpr uint64_t kSectorsPerGigabyte = 1000000000ull / 512;
// The object byte of events that concern no raid set, volume or drive, as the expectations for the
// login and power-on events show.
constexpr uint8_t kNoObject = 0xFF;
const std::string kPassword = qorsim::defaults::kPassword;

// ---------------------------------------------------------------------------------------
// Records as bytes.

template <typename T>
Bytes BytesOf(const T& record) {
  // Returns the record's bytes as laid out in memory, so the tests read fields by offset, exactly
  // as the library filled them.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(bytes, bytes + sizeof record);
}

uint64_t LE64(const Bytes& bytes, size_t offset) {
  // Low half first: a little-endian 64-bit value built from two 32-bit reads.
  return uint64_t{GetLE32(&bytes[offset])} | uint64_t{GetLE32(&bytes[offset + 4])} << 32;
}

// A text field: up to its first zero byte, without trailing blanks.
std::string Text(const Bytes& bytes, size_t offset, size_t width) {
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + width));
  // Cuts at the first zero byte, then trims. A field of blanks only comes out empty, because
  // find_last_not_of gives npos and npos + 1 is 0.
  text = text.substr(0, text.find('\0'));
  return text.erase(text.find_last_not_of(' ') + 1);
}

// The caller must keep offset + size within bytes.
Bytes Slice(const Bytes& bytes, size_t offset, size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

Bytes SystemInfo(CQorlib& lib) {
  sSYSTEM_INFO info{};
  // A failed call is only reported. The zeroed record is still returned, so the caller's checks
  // fail as well.
  EXPECT_EQ(lib.QorGetSysInfo(&info), RC_OK);
  return BytesOf(info);
}

struct Record {
  int result;
  Bytes bytes;
};

Record RaidSet(CQorlib& lib, int index) {
  sGUI_RAIDSET record{};
  // The index is passed as a char, so -1 reaches the library as the char value -1 and 0x7F as
  // itself; the same holds for VolumeSet and Drive.
  const int result = lib.QorGetRaidSetInfo(static_cast<char>(index), &record);
  return {result, BytesOf(record)};
}

Record VolumeSet(CQorlib& lib, int index) {
  sGUI_VOLUMESET record{};
  const int result = lib.QorGetVolSetInfo(static_cast<char>(index), &record);
  return {result, BytesOf(record)};
}

Record Drive(CQorlib& lib, int slot) {
  sGUI_PHY_DRV record{};
  const int result = lib.QorGetPhysicalDriveInfo(static_cast<char>(slot), &record);
  return {result, BytesOf(record)};
}

int LogIn(CQorlib& lib, std::string password = kPassword) {
  // The copy gives QorChkPassword the non-const buffer it takes.
  return lib.QorChkPassword(password.data());
}

// ---------------------------------------------------------------------------------------
// Events, read the way a program that presents them reads them: through the library's
// event ring and its vocabulary tables.

enum Source : uint8_t { kByFirmware = 0, kByCommand = 1, kByWeb = 2 };

struct Event {
  std::string category;  // the eventCat row
  std::string text;      // the row of the category's table, or the detail of a row-less event
  // These defaults describe an event from the firmware with no object. Because the category is
  // empty by default, a default Event never equals an expected one that names a category.
  int object = kNoObject;
  int source = kByFirmware;
  std::string detail;
  uint32_t sequence = 0;

  bool operator==(const Event& other) const {
    // Leaving out the sequence lets an expectation name an event without knowing how many events
    // came before it.
    return category == other.category && text == other.text && object == other.object &&
           source == other.source && detail == other.detail;  // not the sequence
  }
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.category << ", \"" << e.text << "\", object " << e.object << ", source "
             << e.source << ", \"" << e.detail << "\"}";
}

std::string RowText(uint8_t category, uint8_t row) {
  struct Table {
    const char* const* rows;
    size_t size;
  };
  // Indexed by the record's category byte. Category 0 has no table, so its rows read as "?", like
  // any category or row out of range.
  const Table tables[] = {{nullptr, 0},
                          {htmRaidEvent, std::size(htmRaidEvent)},
                          {htmVolEvent, std::size(htmVolEvent)},
                          {htmDevEvent, std::size(htmDevEvent)},
                          {htmScsiHostEvent, std::size(htmScsiHostEvent)},
                          {htmHwMonEvent, std::size(htmHwMonEvent)}};
  if (category >= std::size(tables) || row >= tables[category].size) return "?";
  return tables[category].rows[row];
}

Event Decode(const sEVET_DATA& record) {
  const Bytes r = BytesOf(record);
  Event e;
  // The record as read here: category in byte 0, row in byte 1, object in byte 2, source in byte
  // 3, sequence little-endian at byte 4, and detail text in bytes 16 to 31.
  e.category = r[0] < std::size(eventCat) ? eventCat[r[0]] : "?";
  e.detail = Text(r, 16, 16);
  // A row of 0xFF marks an event with no table row; its detail then serves as its text, as in the
  // Login Failed events.
  e.text = r[1] == 0xFF ? e.detail : RowText(r[0], r[1]);
  e.object = r[2];
  e.source = r[3];
  e.sequence = GetLE32(&r[4]);
  return e;
}

// Records 0 to count - 1 of the ring: the newest event first.
std::vector<Event> RingRecords(CQorlib& lib, int count) {
  std::vector<Event> events;
  for (int n = 0; n < count; ++n) {
    sEVET_DATA record{};
    // Each record that is read returns 1, not RC_OK.
    EXPECT_EQ(lib.QorGetEventObject(n, &record), 1);
    events.push_back(Decode(record));
  }
  return events;
}

std::vector<Event> AllEvents(CQorlib& lib) {
  int count = -1;
  // Page 0 counts every record the ring holds. If the call fails, count stays -1 and no records
  // are read.
  EXPECT_EQ(lib.QorGetReqEventPage(0, &count), RC_OK);
  return RingRecords(lib, count);
}

Event Newest(CQorlib& lib) {
  const std::vector<Event> events = AllEvents(lib);
  if (events.empty()) {
    ADD_FAILURE() << "the event log is empty";
    return {};
  }
  return events.front();
}

// ---------------------------------------------------------------------------------------
// The web interface through the library's HTTP tunnel.

HttpReply Http(CQorlib& lib, std::string request) {
  // Holds 51200 bytes, the size kMaxHttpResponse is taken from, so any response the tunnel carries
  // fits.
  std::vector<char> reply(51200);
  int length = 0;
  EXPECT_EQ(lib.QorHttp(request.data(), static_cast<int>(request.size()), reply.data(), &length),
            RC_OK);
  const HttpReply r =
      qorsim::test::ParseHttpResponse(std::string_view(reply.data(), static_cast<size_t>(length)));
  // Every response is checked for completeness here, so the tests below look only at status and
  // content.
  qorsim::test::ExpectCompleteResponse(r);
  return r;
}

// Passing an empty authorization sends the request with no Authorization header.
HttpReply Get(CQorlib& lib, std::string_view path,
              const std::string& authorization = BasicCredentials("admin", kPassword)) {
  return Http(lib, qorsim::test::HttpRequestText("GET", path, "", authorization));
}

HttpReply Post(CQorlib& lib, std::string_view path, std::string_view form) {
  return Http(lib, qorsim::test::HttpRequestText("POST", path, form,
                                                 BasicCredentials("admin", kPassword)));
}

// The request with a header added after its request line so that it is `total` bytes long.
std::string Padded(std::string request, size_t total) {
  const std::string name = "X-Padding: ";
  // For example, an 80-byte request padded to 1500 takes 1500 - 80 - 11 - 2 = 1407 p's, and the
  // header adds 11 + 1407 + 2 = 1420. total must exceed the request by at least 13 bytes, or the
  // unsigned subtraction wraps.
  const size_t padding = total - request.size() - name.size() - 2;
  // The header goes in right after the request line, so method, path and body stay unchanged and
  // only the head grows.
  request.insert(request.find("\r\n") + 2, name + std::string(padding, 'p') + "\r\n");
  return request;
}

bool Shows(const HttpReply& page, std::string_view text) {
  return page.body.find(text) != std::string::npos;
}

// ---------------------------------------------------------------------------------------

class LibraryTest : public testing::Test {
 protected:
  // The library's waits (500 ms after each logo page, 15 s before the reset's reply) are
  // its own concern; the simulator has its answers ready at once.
  void SetUp() override { qorlib::gSleep = [](std::chrono::milliseconds) {}; }
  // Restoring the real sleep keeps the no-op from reaching code that runs after the test.
  void TearDown() override { qorlib::gSleep = &qorlib::SleepFor; }

  // A library object with a transport on the controller's node.
  CQorlibSMART& Attach(Controller c) {
    auto transport = std::make_unique<LinuxIoctlInterface>();
    // init takes the node number. A failure is recorded but does not stop the test.
    EXPECT_TRUE(transport->init(c)) << "controller " << c << " did not answer the probe";
    transport->setTimeOut(5);  // a missing reply fails the test in seconds, not 50
    // Each call replaces lib_ and destroys the previous library object, so a reference from an
    // earlier Attach must not be used after the next one.
    lib_ = std::make_unique<Library>();
    // release hands the raw transport to the session; the unique_ptr no longer deletes it.
    lib_->QorInitSession(transport.release());
    return *lib_;
  }

 private:
  // Final, so that destroying it by its own type is plainly right: the library's destructor
  // is not virtual.
  class Library final : public CQorlibSMART {};
  std::unique_ptr<Library> lib_;
};

// ---------------------------------------------------------------------------------------
// Configuration queries, hardware monitor, SNMP.

TEST_F(LibraryTest, QueriesReportTheControllerItsDrivesAndWhatIsAbsent) {
  const struct {
    Controller controller;
    const char* model;
    const char* serial;
    uint8_t modelCode;
  } controllers[] = {
      {kQueries, "QOR-1250", "QR-SIM-0000", 5},
      {kOddModel, "QOR-1240", "QR-SIM-0001", 4},
  };
  for (const auto& c : controllers) {
    SCOPED_TRACE(c.model);
    CQorlibSMART& lib = Attach(c.controller);
    const Bytes info = SystemInfo(lib);
    // System information offsets, as the widths read here: vendor at 0 (40 bytes), model at 40
    // (8), serial at 48 (16), firmware version at 64 (16).
    EXPECT_EQ(Text(info, 0, 40), "QOR Storage Systems");
    EXPECT_EQ(Text(info, 40, 8), c.model);
    EXPECT_EQ(Text(info, 48, 16), c.serial);
    EXPECT_EQ(Text(info, 64, 16), "V1.42 2025-01-15");
    EXPECT_EQ(info[122], 8) << "drive slots";
    EXPECT_EQ(GetLE32(&info[148]), 1u) << "nTotalEvents: the power-on event";
    EXPECT_EQ(info[174], c.modelCode);
  }

  CQorlibSMART& lib = Attach(kQueries);
  // Capacities of slots 0 to 7 in decimal gigabytes, compared as sectors.
  const uint64_t gigabytes[] = {1000, 1000, 1000, 1000, 2000, 2000, 500, 4000};
  for (int slot = 0; slot < 8; ++slot) {
    SCOPED_TRACE(slot);
    const Record drive = Drive(lib, slot);
    ASSERT_EQ(drive.result, RC_OK);
    EXPECT_EQ(drive.bytes[77], slot);
    EXPECT_EQ(drive.bytes[78], 0) << "free";
    EXPECT_EQ(LE64(drive.bytes, 68), gigabytes[slot] * kSectorsPerGigabyte);
    EXPECT_TRUE(Text(drive.bytes, 0, 40).starts_with("QDISK"));
  }
  // Slot 8 is one past the eight slots, and 0x7F and -1 are far outside them. On a fresh
  // controller no index finds a raid set or a volume set, index 0 included.
  for (int index : {8, 0x7F, -1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Drive(lib, index).result, RC_NOT_PRESENT);
    EXPECT_EQ(RaidSet(lib, index).result, RC_NOT_PRESENT);
    EXPECT_EQ(VolumeSet(lib, index).result, RC_NOT_PRESENT);
  }
  EXPECT_EQ(RaidSet(lib, 0).result, RC_NOT_PRESENT);
  EXPECT_EQ(VolumeSet(lib, 0).result, RC_NOT_PRESENT);
}

TEST_F(LibraryTest, HardwareMonitorReadingsDecodeIntoEveryClass) {
  CQorlibSMART& lib = Attach(kQueries);
  auto read = [&lib](unsigned type) {
    _HWMON_INFO info{};
    EXPECT_EQ(lib.QorGetHWMon(type, &info), RC_OK) << "type " << type;
    // Only the first wCount entries of wValues hold readings.
    return std::vector<uint16_t>(info.wValues, info.wValues + info.wCount);
  };
  const std::vector<uint16_t> fans = read(1);
  ASSERT_EQ(fans.size(), 2u);
  for (uint16_t rpm : fans) EXPECT_TRUE(rpm > 2800 && rpm < 3400) << rpm;

  const std::vector<uint16_t> voltages = read(2);
  const uint16_t nominal[] = {12000, 5000, 3300, 2500, 1500, 1250};
  // Type 2 gives one pair per rail: the reading at each even position and its nominal value right
  // after it.
  ASSERT_EQ(voltages.size(), 2 * std::size(nominal));
  for (size_t i = 0; i < std::size(nominal); ++i) {
    EXPECT_EQ(voltages[2 * i + 1], nominal[i]);
    // Within 1 %: a 12000 reading may stray by 120 and a 1250 reading by 12, by integer division.
    EXPECT_LE(std::abs(voltages[2 * i] - nominal[i]), nominal[i] / 100) << nominal[i];
  }

  const std::vector<uint16_t> temperatures = read(3);
  ASSERT_EQ(temperatures.size(), 2u);
  for (uint16_t t : temperatures) EXPECT_TRUE(t > 25 && t < 60) << t;
  EXPECT_EQ(read(4), (std::vector<uint16_t>{1, 2})) << "both power supplies work";
  EXPECT_EQ(read(5), (std::vector<uint16_t>{0})) << "no UPS";

  _HWMON_5010 raw{};
  EXPECT_EQ(lib.QorGetHWMon5010(&raw), RC_OK);
  EXPECT_EQ(Slice(BytesOf(raw), 0, 4), (Bytes{2, 6, 2, 2}));
  CQorlibSMART& odd = Attach(kOddModel);
  EXPECT_EQ(odd.QorGetHWMon5010(&raw), RC_BAD_PARAM) << "model code 4";
}

TEST_F(LibraryTest, SnmpAnswersWithTheModelAndFirmwareVersion) {
  CQorlibSMART& lib = Attach(kQueries);
  char reply[256];
  std::string request;
  int length = -1;
  // A zero-length request leaves length untouched, so it stays at -1.
  EXPECT_EQ(lib.QorSNMP(request.data(), 0, reply, &length), RC_OK);
  EXPECT_EQ(length, -1) << "an 'A' brings nothing back";
  request = "public";
  EXPECT_EQ(lib.QorSNMP(request.data(), static_cast<int>(request.size()), reply, &length), RC_OK);
  // max keeps a negative reply length from becoming a huge string length.
  EXPECT_EQ(std::string(reply, static_cast<size_t>(std::max(length, 0))),
            "QOR-1250 V1.42 2025-01-15");
}

// ---------------------------------------------------------------------------------------
// Event log.

TEST_F(LibraryTest, EventLogCountsModulo64AndHandsOutTheNewestFirst) {
  CQorlibSMART& lib = Attach(kEvents);
  int index = -1;
  EXPECT_EQ(lib.QorPollEvent(&index), RC_OK);
  // A fresh controller holds only its power-on event, so the index is 1.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(AllEvents(lib),
            (std::vector<Event>{{"H/W MONITOR", "Raid Powered On", kNoObject, kByFirmware, ""}}));

  ASSERT_EQ(LogIn(lib), RC_OK);
  char name[] = "Cycle";
  auto makeEvents = [&](int pairs) {
    for (int i = 0; i < pairs; ++i) {
      ASSERT_EQ(lib.QorCreateRaidSet(0x01, name), RC_OK);
      ASSERT_EQ(lib.QorDelRaidSet(0), RC_OK);
    }
  };
  // 80 more events than the log keeps: sequence numbers 2 to 81.
  makeEvents(40);
  // 40 create/delete pairs add 80 events, with sequences 2 to 81. The index wraps modulo 64: 81 %
  // 64 = 17.
  EXPECT_EQ(lib.QorPollEvent(&index), RC_OK);
  EXPECT_EQ(index, 81 % 64);
  int count = -1;
  ASSERT_EQ(lib.QorGetReqEventPage(0, &count), RC_OK);
  // The ring keeps only 64 records, so sequences 18 to 81 remain.
  ASSERT_EQ(count, 64);
  std::vector<Event> events = RingRecords(lib, count);
  for (int n = 0; n < count; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(events[static_cast<size_t>(n)].sequence, 81u - static_cast<uint32_t>(n));
    // Record n has sequence 81 - n. The newest, 81, is a delete, so even n are deletes and odd n
    // are creates.
    EXPECT_EQ(events[static_cast<size_t>(n)].text,
              n % 2 == 0 ? "Delete RaidSet" : "Create RaidSet");
  }

  // Only what is new since, across the index's wrap: from 17 to 3.
  makeEvents(25);
  ASSERT_EQ(lib.QorGetReqEventPage(1, &count), RC_OK);
  ASSERT_EQ(count, 50);
  events = RingRecords(lib, count);
  for (int n = 0; n < count; ++n) {
    EXPECT_EQ(events[static_cast<size_t>(n)].sequence, 131u - static_cast<uint32_t>(n)) << n;
  }
  EXPECT_EQ(lib.QorGetReqEventPage(1, &count), RC_OK);
  EXPECT_EQ(count, 0) << "nothing new";

  ASSERT_EQ(lib.QorLogOut(), RC_OK);
  // Logged out, clearing the log is refused with RC_REPLY_M, like the other guarded commands.
  EXPECT_EQ(lib.QorClearEvent(), RC_REPLY_M);
  ASSERT_EQ(LogIn(lib), RC_OK);
  EXPECT_EQ(lib.QorClearEvent(), RC_OK);
  EXPECT_EQ(lib.QorPollEvent(&index), RC_OK);
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(AllEvents(lib).empty());
  // nTotalEvents at offset 148 drops back to 0 along with the log.
  EXPECT_EQ(GetLE32(&SystemInfo(lib)[148]), 0u);
}

// ---------------------------------------------------------------------------------------
// Password and session.

TEST_F(LibraryTest, TheLoginGuardsChangesAndTheNewPasswordReplacesTheOld) {
  CQorlibSMART& lib = Attach(kSession);
  std::string fresh = "n3w-Secret";
  // Logged out, guarded commands are refused: the host mode with RC_REPLY_M and the password
  // change with RC_REPLY_J.
  EXPECT_EQ(lib.QorSetHostMode(1), RC_REPLY_M);
  EXPECT_EQ(lib.QorSetPassword(fresh.data()), RC_REPLY_J);

  EXPECT_EQ(LogIn(lib, "wrong"), RC_REPLY_J);
  EXPECT_EQ(Newest(lib), (Event{"HOST", "Login Failed", kNoObject, kByCommand, "Login Failed"}));
  // Offset 108 is the alarm flag, which muting clears.
  EXPECT_EQ(SystemInfo(lib)[108], 1) << "a failed login sounds the alarm";
  EXPECT_EQ(lib.QorMuteBeeper(), RC_OK) << "muting needs no login";
  EXPECT_EQ(SystemInfo(lib)[108], 0);

  ASSERT_EQ(LogIn(lib), RC_OK);
  EXPECT_EQ(lib.QorSetHostMode(1), RC_OK);
  ASSERT_EQ(lib.QorSetPassword(fresh.data()), RC_OK);
  EXPECT_EQ(lib.QorLogOut(), RC_OK);
  EXPECT_EQ(lib.QorSetHostMode(2), RC_REPLY_M);

  // Once the new password is set, the old one is refused. The web interface's Basic login checks
  // the same password.
  EXPECT_EQ(LogIn(lib), RC_REPLY_J);
  ASSERT_EQ(LogIn(lib, fresh), RC_OK);
  EXPECT_EQ(lib.QorSetHostMode(2), RC_OK);
  EXPECT_EQ(SystemInfo(lib)[109], 2);
  EXPECT_EQ(Get(lib, "/", BasicCredentials("admin", kPassword)).status, 401);
  EXPECT_EQ(Get(lib, "/", BasicCredentials("admin", fresh)).status, 200);
}

// ---------------------------------------------------------------------------------------
// Settings and maintenance.

TEST_F(LibraryTest, SettingsShowInTheSystemInformation) {
  CQorlibSMART& lib = Attach(kSettings);
  ASSERT_EQ(LogIn(lib), RC_OK);
  EXPECT_EQ(lib.QorIdentify(), RC_OK) << "the identity string of the shared build settings";

  // Builds the expected field: s, then fill up to width, so s must fit. The serial is zero-filled;
  // vendor and model are blank-filled.
  auto text = [](std::string_view s, size_t width, char fill) {
    Bytes b(width, static_cast<uint8_t>(fill));
    std::copy(s.begin(), s.end(), b.begin());
    return b;
  };
  const struct {
    const char* what;
    // A plain function pointer works here because the command lambdas capture nothing and so
    // convert to it.
    int (*command)(CQorlib&);
    size_t offset;
    Bytes shows;
  } cases[] = {
      {"serial number", [](CQorlib& l) { char s[] = "E2E-SERIAL-0004"; return l.QorSetSerial(s); },
       48, text("E2E-SERIAL-0004", 16, '\0')},
      {"vendor", [](CQorlib& l) { char s[] = "E2E Vendor"; return l.QorSetVendor(s); },
       0, text("E2E Vendor", 40, ' ')},
      {"model", [](CQorlib& l) { char s[] = "QOR-99"; return l.QorSetModel(s); },
       40, text("QOR-99", 8, ' ')},
      {"network hardware address",
       [](CQorlib& l) {
         char a[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
         return l.QorSetMacAddr(a);
       },
       96, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"beeper", [](CQorlib& l) { return l.QorSetBeeper(0); }, 107, {0}},
      {"host mode", [](CQorlib& l) { return l.QorSetHostMode(2); }, 109, {2}},
      {"rebuild priority", [](CQorlib& l) { return l.QorSetRebuildPriority(3); }, 110, {3}},
      {"maximum ATA mode", [](CQorlib& l) { return l.QorSetMaxAtaMode(4); }, 111, {4}},
      {"DHCP", [](CQorlib& l) { unsigned char a[] = {10, 1, 2, 3}; return l.QorSetDhcpIp(1, a); },
       102, {1, 10, 1, 2, 3}},
      {"fixed address",
       [](CQorlib& l) { unsigned char a[] = {192, 168, 7, 9}; return l.QorSetDhcpIp(0, a); },
       102, {0, 192, 168, 7, 9}},
      {"terminal port", [](CQorlib& l) { return l.QorSetTermPort(1, 5, 1); }, 112, {1, 5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.command(lib), RC_OK);
    // For DHCP and the fixed address, offset 102 holds the mode byte followed by the four address
    // bytes.
    EXPECT_EQ(Slice(SystemInfo(lib), c.offset, c.shows.size()), c.shows);
  }
  EXPECT_EQ(Drive(lib, 0).bytes[81], 4) << "the drives run at the maximum ATA mode";

  // Values the firmware does not take come back as its status letter.
  EXPECT_EQ(lib.QorSetHostMode(9), 'P');
  EXPECT_EQ(lib.QorSetMaxAtaMode(7), 'P');
  EXPECT_EQ(lib.QorSetBeeper(2), 'P');
  // Host mode stays at 2, the last value accepted, after the refused 9.
  EXPECT_EQ(SystemInfo(lib)[109], 2);

  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(lib.QorSetTime(), RC_OK);
  const Bytes clock = Slice(SystemInfo(lib), 116, 6);
  std::tm set{};
  // The controller's year counts from 2000 and its month from 1. A year byte of 25 gives tm_year
  // 125, which is 2025.
  set.tm_year = clock[0] + 100;
  set.tm_mon = clock[1] - 1;
  set.tm_mday = clock[2];
  set.tm_hour = clock[3];
  set.tm_min = clock[4];
  set.tm_sec = clock[5];
  std::tm local{};
  localtime_r(&before, &local);
  // Both broken-down times go through timegm the same way, so only their difference counts. The
  // host's local time at the call must match the controller's clock to within 5 s.
  EXPECT_LE(std::abs(timegm(&set) - timegm(&local)), 5) << "the controller runs on host time";

  std::string image(3000, 'L');
  ASSERT_EQ(lib.QorSetLogo(image.data(), static_cast<int>(image.size())), RC_OK);
  // Offset 115 flags a loaded logo. The home page reports the logo's size, and a null image of
  // length 0 clears it.
  EXPECT_EQ(SystemInfo(lib)[115], 1);
  EXPECT_TRUE(Shows(Get(lib, "/"), "Loaded, 3000 bytes"));
  ASSERT_EQ(lib.QorSetLogo(nullptr, 0), RC_OK);
  EXPECT_EQ(SystemInfo(lib)[115], 0);
}

TEST_F(LibraryTest, ResetEndsTheLoginKeepsTheConfigurationAndIsLogged) {
  CQorlibSMART& lib = Attach(kReset);
  ASSERT_EQ(LogIn(lib), RC_OK);
  ASSERT_EQ(lib.QorSetRebuildPriority(2), RC_OK);
  EXPECT_EQ(lib.QorResetController(), RC_OK);
  // After the reset, the newest event is a fresh power-on, as on a new controller.
  EXPECT_EQ(Newest(lib), (Event{"H/W MONITOR", "Raid Powered On", kNoObject, kByFirmware, ""}));
  // The reset ended the login, so the guarded call fails, while offset 110 still holds priority 2.
  EXPECT_EQ(lib.QorSetRebuildPriority(3), RC_REPLY_M);
  EXPECT_EQ(SystemInfo(lib)[110], 2);
}

// ---------------------------------------------------------------------------------------
// Raid sets, hot spares, volume sets, pass-through disks.

TEST_F(LibraryTest, StorageCommandsChangeWhatTheRecordsAndTheEventLogShow) {
  CQorlibSMART& lib = Attach(kStorage);
  char raidName[] = "E2E-RAID";
  EXPECT_EQ(lib.QorCreateRaidSet(0x0F, raidName), RC_REPLY_M);
  ASSERT_EQ(LogIn(lib), RC_OK);

  // 0x0F is a bit mask picking slots 0 to 3, each holding 1000 GB. The set therefore has 4 drives
  // and 4 × 1000 GB.
  ASSERT_EQ(lib.QorCreateRaidSet(0x0F, raidName), RC_OK);
  Record raid = RaidSet(lib, 0);
  ASSERT_EQ(raid.result, RC_OK);
  EXPECT_EQ(Text(raid.bytes, 0, 16), "E2E-RAID");
  EXPECT_EQ(GetLE32(&raid.bytes[16]), 0x0Fu);
  EXPECT_EQ(raid.bytes[20], 4);
  EXPECT_EQ(LE64(raid.bytes, 24), 4 * 1000 * kSectorsPerGigabyte);
  for (int slot = 0; slot < 4; ++slot) {
    // Byte 78 is the drive's use (0 free, 1 raid member, 2 hot spare, 3 pass-through) and byte 79
    // is its raid set number.
    EXPECT_EQ(Slice(Drive(lib, slot).bytes, 78, 2), (Bytes{1, 0})) << "member of raid set 0";
  }
  EXPECT_EQ(SystemInfo(lib)[123], 1);
  EXPECT_EQ(Newest(lib), (Event{"RAIDSET", "Create RaidSet", 0, kByCommand, "E2E-RAID"}));
  EXPECT_EQ(lib.QorCreateRaidSet(0x01, nullptr), 'N') << "drive 0 is in use";

  _VOLUMESET_CAP create{};
  create.nSize = sizeof create;
  create.bSetNo = 0;  // the raid set
  std::memcpy(create.cName, "E2E-VOL", 7);
  // Capacity is in decimal gigabytes: 100.0 gives 100 × 1953125 sectors.
  create.dCapacity = 100.0;
  create.bParam[0] = 5;  // raid level
  ASSERT_EQ(lib.QorCreateVolSet(&create), RC_OK);
  Record volume = VolumeSet(lib, 0);
  ASSERT_EQ(volume.result, RC_OK);
  EXPECT_EQ(Text(volume.bytes, 0, 16), "E2E-VOL");
  EXPECT_EQ(Slice(volume.bytes, 20, 3), (Bytes{0, 0, 5})) << "number, raid set, level";
  EXPECT_EQ(LE64(volume.bytes, 24), 100 * kSectorsPerGigabyte);
  // Byte 23 of a raid set counts its volume sets; byte 23 of a volume set is its checking flag.
  EXPECT_EQ(RaidSet(lib, 0).bytes[23], 1) << "volume sets on the raid set";
  EXPECT_EQ(Newest(lib), (Event{"VOLUMESET", "Create Volume", 0, kByCommand, "E2E-VOL"}));
  EXPECT_EQ(lib.QorDelRaidSet(0), 'N') << "the raid set still holds a volume set";

  _NEW_VOLUMESET_CAP modify{};
  modify.nSize = sizeof modify;
  modify.bSetNo = 0;  // the volume set; a zero name keeps its name
  modify.dCapacity = 200.0;
  modify.bParam[0] = 5;
  ASSERT_EQ(lib.QorModifyVolSet(&modify), RC_OK);
  volume = VolumeSet(lib, 0);
  EXPECT_EQ(LE64(volume.bytes, 24), 200 * kSectorsPerGigabyte);
  EXPECT_EQ(Text(volume.bytes, 0, 16), "E2E-VOL");
  EXPECT_EQ(Newest(lib), (Event{"VOLUMESET", "Modify Volume", 0, kByCommand, "E2E-VOL"}));

  ASSERT_EQ(lib.QorStartCheckVolume(0), RC_OK);
  EXPECT_EQ(VolumeSet(lib, 0).bytes[23], 1) << "checking";
  EXPECT_EQ(Newest(lib), (Event{"VOLUMESET", "Start Checking", 0, kByCommand, "E2E-VOL"}));
  ASSERT_EQ(lib.QorStopCheckVolume(), RC_OK);
  EXPECT_EQ(VolumeSet(lib, 0).bytes[23], 0);
  EXPECT_EQ(lib.QorStopCheckVolume(), 'N') << "no check is running";

  // 0x10 adds slot 4, so the mask becomes 0x0F | 0x10 = 0x1F and the member count becomes 5.
  ASSERT_EQ(lib.QorExpandRaidSet(0, 0x10), RC_OK);
  raid = RaidSet(lib, 0);
  EXPECT_EQ(GetLE32(&raid.bytes[16]), 0x1Fu);
  EXPECT_EQ(raid.bytes[20], 5);
  EXPECT_EQ(Drive(lib, 4).bytes[78], 1);
  EXPECT_EQ(Newest(lib), (Event{"RAIDSET", "Expand RaidSet", 0, kByCommand, "E2E-RAID"}));
  EXPECT_EQ(lib.QorActiveRaidSet(0), RC_OK);
  EXPECT_EQ(lib.QorActiveRaidSet(7), 'N');

  // 0x20 is slot 5 as a bit mask. Offset 125 of the system information counts hot spares.
  ASSERT_EQ(lib.QorCreateHotSpare(0x20), RC_OK);
  EXPECT_EQ(Drive(lib, 5).bytes[78], 2);
  EXPECT_EQ(SystemInfo(lib)[125], 1);
  ASSERT_EQ(lib.QorDeleteHotSpare(0x20), RC_OK);
  EXPECT_EQ(Drive(lib, 5).bytes[78], 0);
  EXPECT_EQ(SystemInfo(lib)[125], 0);

  // The first byte picks drive 6; the six bytes after it appear in the drive record at bytes 84 to
  // 89.
  _PASS_DISK_CAP pass{sizeof pass, {6, 1, 2, 3, 4, 5, 6}};  // drive slot, then its parameters
  ASSERT_EQ(lib.QorCreatePassthroughDisk(&pass), RC_OK);
  EXPECT_EQ(Drive(lib, 6).bytes[78], 3);
  EXPECT_EQ(Slice(Drive(lib, 6).bytes, 84, 6), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(SystemInfo(lib)[126], 1);
  EXPECT_EQ(Newest(lib), (Event{"DEVICE", "PassThrough Disk Created", 6, kByCommand, ""}));
  pass = _PASS_DISK_CAP{sizeof pass, {6, 9, 8, 7, 6, 5, 4}};
  ASSERT_EQ(lib.QorModifyPassthroughDisk(&pass), RC_OK);
  EXPECT_EQ(Slice(Drive(lib, 6).bytes, 84, 6), (Bytes{9, 8, 7, 6, 5, 4}));
  EXPECT_EQ(Newest(lib), (Event{"DEVICE", "PassThrough Disk Modified", 6, kByCommand, ""}));
  ASSERT_EQ(lib.QorDelPassthroughDisk(6), RC_OK);
  EXPECT_EQ(Drive(lib, 6).bytes[78], 0);
  EXPECT_EQ(Newest(lib), (Event{"DEVICE", "PassThrough Disk Deleted", 6, kByCommand, ""}));

  const struct {
    uint8_t selector;
    unsigned parameter;
    unsigned lit;  // drive mask
  } lights[] = {{1, 3, 0x08}, {2, 0, 0x1F}, {0, 0, 0x00}};
  for (const auto& l : lights) {
    SCOPED_TRACE(l.selector);
    ASSERT_EQ(lib.QorIdentifyDisk(l.selector, l.parameter), RC_OK);
    for (int slot = 0; slot < 8; ++slot) {
      // l.lit >> slot & 1 parses as (lit >> slot) & 1, the slot's bit in the mask; byte 82 is the
      // drive's identify light. Selector 1 with parameter 3 lights slot 3 alone, selector 2 lights
      // 0x1F (the same slots as the expanded raid set), and selector 0 lights none.
      EXPECT_EQ(Drive(lib, slot).bytes[82], l.lit >> slot & 1) << "slot " << slot;
    }
  }

  ASSERT_EQ(lib.QorDelVolSet(0), RC_OK);
  EXPECT_EQ(VolumeSet(lib, 0).result, RC_NOT_PRESENT);
  EXPECT_EQ(Newest(lib), (Event{"VOLUMESET", "Delete Volume", 0, kByCommand, "E2E-VOL"}));
  ASSERT_EQ(lib.QorDelRaidSet(0), RC_OK);
  EXPECT_EQ(RaidSet(lib, 0).result, RC_NOT_PRESENT);
  EXPECT_EQ(Drive(lib, 0).bytes[78], 0);
  EXPECT_EQ(Newest(lib), (Event{"RAIDSET", "Delete RaidSet", 0, kByCommand, "E2E-RAID"}));
  // Offsets 123 to 126 include the raid set, hot spare and pass-through counts checked above;
  // after the deletions all four read 0.
  EXPECT_EQ(Slice(SystemInfo(lib), 123, 4), (Bytes{0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------
// SMART.

TEST_F(LibraryTest, SmartAnswersEachTypeInItsForm) {
  CQorlibSMART& lib = Attach(kSmart);
  auto sealed = [](const std::array<uint8_t, 512>& block) {
    // All 512 bytes must sum to 0 modulo 256, the checksum rule of an ATA SMART data block.
    return std::accumulate(block.begin(), block.end(), 0u) % 256 == 0;
  };
  std::array<uint8_t, 512> attributes{};
  EXPECT_EQ(lib.QorExeSMART(0, 2, 0, attributes.data()), 0);
  EXPECT_EQ(GetLE16(attributes.data()), 0x0010) << "revision";
  EXPECT_EQ(attributes[2], 1) << "first attribute";
  EXPECT_TRUE(sealed(attributes));
  std::array<uint8_t, 512> thresholds{};
  EXPECT_EQ(lib.QorExeSMART(1, 2, 0, thresholds.data()), 0);
  EXPECT_EQ(Bytes(thresholds.begin() + 2, thresholds.begin() + 4), (Bytes{1, 51}));
  EXPECT_TRUE(sealed(thresholds));

  // Types 8 and 9 answer through the return value and need no data buffer.
  EXPECT_EQ(lib.QorExeSMART(8, 2, 0, nullptr), 0) << "healthy";
  EXPECT_EQ(lib.QorExeSMART(9, 2, 0, nullptr), 1) << "enabled and supported";
  std::array<uint8_t, 18> summary{};
  EXPECT_EQ(lib.QorExeSMART(18, 2, 0, summary.data()), 0);
  EXPECT_EQ(Bytes(summary.begin(), summary.begin() + 3), (Bytes{2, 1, 0}))
      << "slot, enabled, health";
  EXPECT_TRUE(summary[3] > 25 && summary[3] < 45) << "temperature " << int{summary[3]};
  EXPECT_EQ(lib.QorExeSMART(2, 2, 0, nullptr), 0) << "a type without data is accepted";

  // Type 4 switches SMART with its third argument, 0 for off and 1 for on. While it is off,
  // reading the attributes is refused with 'N', and drive byte 83 follows the switch.
  EXPECT_EQ(lib.QorExeSMART(4, 2, 0, nullptr), 0) << "switched off";
  EXPECT_EQ(Drive(lib, 2).bytes[83], 0);
  EXPECT_EQ(lib.QorExeSMART(0, 2, 0, attributes.data()), 'N');
  EXPECT_EQ(lib.QorExeSMART(4, 2, 1, nullptr), 1) << "switched on";
  EXPECT_EQ(Drive(lib, 2).bytes[83], 1);
  EXPECT_EQ(lib.QorExeSMART(0, 9, 0, attributes.data()), 'N') << "no drive in slot 9";
}

// ---------------------------------------------------------------------------------------
// The web interface through the HTTP tunnel.

TEST_F(LibraryTest, WebPagesShowTheControllerThroughTheTunnel) {
  CQorlibSMART& lib = Attach(kWebPages);
  const struct {
    const char* path;
    const char* shows;
  } pages[] = {
      {"/", "QOR-1250"},         {"/", "V1.42 2025-01-15"},      {"/", "QR-SIM-0008"},
      {"/", "2025-01-01"},       {"/", "Beeper"},                {"/raidsets", "No raid sets."},
      {"/volumes", "No volume sets."}, {"/drives", "QDISK QD4000-C7"}, {"/hwmon", "RPM"},
      {"/events", "Raid Powered On"},
  };
  for (const auto& p : pages) {
    const HttpReply page = Get(lib, p.path);
    EXPECT_EQ(page.status, 200) << p.path;
    EXPECT_TRUE(Shows(page, p.shows)) << p.path << " lacks " << p.shows;
  }
  EXPECT_EQ(Get(lib, "/nowhere").status, 404);
  // A request line the server cannot parse gives 400. A POST to a page that only answers GET gives
  // 405.
  EXPECT_EQ(Http(lib, "garbage\r\n\r\n").status, 400);
  EXPECT_EQ(Post(lib, "/drives", "a=b").status, 405);

  // Requests of several frames, one of them ending exactly on a frame boundary, so that its
  // last frame carries no data.
  const std::string get =
      qorsim::test::HttpRequestText("GET", "/drives", "", BasicCredentials("admin", kPassword));
  // Each padded request still asks for /drives, so every size must bring back the drive list.
  for (size_t size : {size_t{1500}, size_t{2048}, size_t{3100}}) {
    const HttpReply page = Http(lib, Padded(get, size));
    EXPECT_EQ(page.status, 200) << size;
    EXPECT_TRUE(Shows(page, "QDISK")) << size;
  }
}

TEST_F(LibraryTest, WebLoginsAndFormsMeetTheLibrary) {
  CQorlibSMART& lib = Attach(kWebForms);
  // With no Authorization header the answer is 401, carrying a WWW-Authenticate challenge.
  const HttpReply anonymous = Get(lib, "/", "");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_TRUE(anonymous.Header("WWW-Authenticate"));
  EXPECT_EQ(Get(lib, "/", BasicCredentials("admin", "wrong")).status, 401);
  // A failed web login is logged like a failed library login, but with the web as its source.
  EXPECT_EQ(Newest(lib), (Event{"HOST", "Login Failed", kNoObject, kByWeb, "Login Failed"}));
  EXPECT_EQ(SystemInfo(lib)[108], 1) << "the alarm sounds";

  HttpReply done = Post(lib, "/mute", "");
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.Header("Location"), "/");
  EXPECT_EQ(SystemInfo(lib)[108], 0);

  // In the form, '+' in the name decodes to a blank, and each drive field adds a slot, so drives 0
  // and 1 give mask 0x03.
  done = Post(lib, "/raidsets/create", "name=Web+Set&drive=0&drive=1");
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.Header("Location"), "/raidsets");
  const Record raid = RaidSet(lib, 0);
  ASSERT_EQ(raid.result, RC_OK);
  EXPECT_EQ(Text(raid.bytes, 0, 16), "Web Set");
  EXPECT_EQ(GetLE32(&raid.bytes[16]), 0x03u);
  EXPECT_EQ(Newest(lib), (Event{"RAIDSET", "Create RaidSet", 0, kByWeb, "Web Set"}));
  // Drive 1 already belongs to the first set, so the conflict gives 409 and no second set is made.
  EXPECT_EQ(Post(lib, "/raidsets/create", "name=Again&drive=1").status, 409) << "drive 1 in use";
  EXPECT_EQ(RaidSet(lib, 1).result, RC_NOT_PRESENT);

  // What the library changes, the pages show.
  ASSERT_EQ(LogIn(lib), RC_OK);
  // create stays zeroed apart from these fields, so bSetNo 0 puts the volume on the raid set made
  // through the web. Level 1 then shows on the page as RAID 1.
  _VOLUMESET_CAP create{};
  create.nSize = sizeof create;
  std::memcpy(create.cName, "Web Vol", 7);
  create.dCapacity = 10.0;
  create.bParam[0] = 1;
  ASSERT_EQ(lib.QorCreateVolSet(&create), RC_OK);
  EXPECT_TRUE(Shows(Get(lib, "/volumes"), "Web Vol"));
  EXPECT_TRUE(Shows(Get(lib, "/volumes"), "RAID 1"));
  EXPECT_TRUE(Shows(Get(lib, "/drives"), "Raid set 0"));
  EXPECT_TRUE(Shows(Get(lib, "/events"), "Create Volume"));
  // A raid set that still holds a volume set is refused with 409, just as the library refuses it
  // with 'N'.
  EXPECT_EQ(Post(lib, "/raidsets/delete", "set=0").status, 409) << "it holds a volume set";
  ASSERT_EQ(lib.QorDelVolSet(0), RC_OK);

  // A form that travels in several frames.
  const std::string form = "set=0";
  const std::string request = qorsim::test::HttpRequestText(
      "POST", "/raidsets/delete", form, BasicCredentials("admin", kPassword));
  // The padding goes into the head, so Content-Length still counts only the 5-byte form.
  EXPECT_EQ(Http(lib, Padded(request, 2600)).status, 303);
  EXPECT_EQ(RaidSet(lib, 0).result, RC_NOT_PRESENT);
  // The deletion's event keeps the deleted set's name as its detail.
  EXPECT_EQ(Newest(lib), (Event{"RAIDSET", "Delete RaidSet", 0, kByWeb, "Web Set"}));
  EXPECT_TRUE(Shows(Get(lib, "/raidsets"), "No raid sets."));
}

}  // namespace

int main(int argc, char** argv) {
  // Started on its own, the program runs itself again under qorsim with kLayout and returns that
  // run's status; when already attached, it runs the tests.
  if (!qorsim::test::Attached()) return qorsim::test::RunUnderQorsim(argc, argv, kLayout);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
