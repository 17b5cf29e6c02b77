// The web interface carried by the HTTP tunnel.
#include <gtest/gtest.h>

#include <string>

#include "FirmwareDefaults.h"
#include "FirmwareTestSupport.h"
#include "Frame.h"

namespace qorsim::test {
namespace {

// Every page the web interface serves; the tests below check each one for authentication,
// completeness and size.
const char* const kPages[] = {"/", "/raidsets", "/volumes", "/drives", "/hwmon", "/events"};

class WebTest : public FirmwareTest {
 protected:
  // Every reply, whatever its status, must be a complete HTTP response.
  static void ExpectWellFormed(const HttpReply& r) { ExpectCompleteResponse(r); }
};

// Missing credentials get 401 with the Basic realm header, and alarm byte 108 stays 0. Wrong user,
// wrong password, or an undecodable Basic value also get 401, and after these the alarm sounds.
TEST_F(WebTest, EveryPageNeedsTheControllerPassword) {
  for (const char* path : kPages) {
    const HttpReply r = Http("GET", path, "", "");
    ExpectWellFormed(r);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"QOR RAID Controller\"");
  }
  EXPECT_EQ(SystemInfo()[108], 0) << "asking without credentials is no failed login";
  const struct {
    const char* user;
    const char* password;
  } wrong[] = {{"admin", "guess"}, {"root", qorsim::defaults::kPassword}};
  for (const auto& w : wrong) {
    EXPECT_EQ(Http("GET", "/", "", BasicCredentials(w.user, w.password)).status, 401);
  }
  EXPECT_EQ(Http("GET", "/", "", "Basic !!!!").status, 401);
  EXPECT_EQ(qor::frame::GetLE32(&SystemInfo()[148]), 4u) << "three failed logins recorded";
  EXPECT_EQ(SystemInfo()[108], 1) << "and the alarm sounds";
}

// After a RAID 1 volume is created on a new set, each page must contain the expected text. HEAD
// must return 200 with an empty body and the same Content-Length as GET.
TEST_F(WebTest, PagesAreCompleteAndShowTheControllerState) {
  LogIn();
  ASSERT_EQ(CreateRaidSet(0x03, "Media"), 'A');
  ASSERT_EQ(CreateVolumeSet(0, "Films", 1953125, 1), 'A');
  const struct {
    const char* path;
    const char* shows;
  } expected[] = {
      {"/", "QR-SIM-0000"},           {"/", "V1.42 2025-01-15"},
      {"/", "2025-01-01 08:00:00"},   {"/raidsets", "Media"},
      {"/volumes", "Films"},          {"/volumes", "RAID 1"},
      {"/drives", "QDISK QD4000-C7"}, {"/hwmon", "RPM"},
      {"/events", "Create RaidSet"},  {"/events", "Create Volume"},
      {"/events", "Raid Powered On"},
  };
  for (const auto& e : expected) {
    const HttpReply r = Http("GET", e.path);
    ExpectWellFormed(r);
    EXPECT_EQ(r.status, 200) << e.path;
    EXPECT_NE(r.body.find(e.shows), std::string::npos) << e.path << " lacks " << e.shows;
  }
  for (const char* path : kPages) {
    const HttpReply get = Http("GET", path);
    const HttpReply head = Http("HEAD", path);
    ExpectWellFormed(get);
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_TRUE(head.body.empty()) << path;
    EXPECT_EQ(head.Header("Content-Length"), get.Header("Content-Length")) << path;
  }
}

// The status codes show that parse errors are answered before authorization. A body shorter than
// its Content-Length, or a duplicated length, gets 400 even with valid credentials. Only an
// authorized, well-formed POST without any length reaches 411. HTTP/2.0 gets 505, while FTP or a
// lowercase method get 400.
TEST_F(WebTest, UnknownPathsWrongMethodsAndMalformedRequestsGetTheirStatus) {
  EXPECT_EQ(Http("GET", "/nowhere").status, 404);
  EXPECT_EQ(Http("GET", "/raidsets/create").status, 405);
  EXPECT_EQ(Http("POST", "/drives", "a=b").status, 405);
  EXPECT_EQ(Http("DELETE", "/").status, 405);
  const std::string auth =
      "Authorization: " + BasicCredentials("admin", qorsim::defaults::kPassword);
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"garbage", 400},
      {"\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\n", 400},  // no end of head
      {"GET noslash HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"get / HTTP/1.1\r\n\r\n", 400},
      {"GET / FTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad\x01Name: x\r\n\r\n", 400},
      {"POST /mute HTTP/1.1\r\n" + auth + "\r\nContent-Length: 10\r\n\r\nshort", 400},
      {"POST /mute HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"POST /mute HTTP/1.1\r\nContent-Length: x1\r\n\r\n", 400},
      {"POST /mute HTTP/1.1\r\n" + auth + "\r\n\r\n", 411},
      {"POST /mute HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), 400},
  };
  // PrintToString makes the control and zero bytes in failing requests readable in the test
  // output.
  for (const auto& c : cases) {
    const HttpReply r = RawHttp(c.request);
    ExpectWellFormed(r);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.request);
  }
  // A request line alone ending in bare line feeds is fine.
  EXPECT_EQ(RawHttp("GET / HTTP/1.0\n" + auth + "\n\n").status, 200);
}

// The failed login raises the alarm first, so the POST visibly clears it and redirects with 303 to
// "/".
TEST_F(WebTest, MuteFormSilencesTheAlarm) {
  ASSERT_EQ(StatusFor(0x14, {1, 'x'}), 'J');
  ASSERT_EQ(SystemInfo()[108], 1);
  const HttpReply r = Http("POST", "/mute", "");
  ExpectWellFormed(r);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("Location"), "/");
  EXPECT_EQ(SystemInfo()[108], 0);
}

// "Web+Set%21" decodes to "Web Set!", and drives 4 and 5 give the mask 0x30 (bits 4 and 5). Byte 3
// of event record 15 (records are 32 bytes) must be 2. Afterwards, a drive already in use gets
// 409, while no drive, drive 9, a 17-character name or a bad escape get 400, and no second set
// appears. Deleting set 0 twice gives 303, then 409.
TEST_F(WebTest, RaidSetFormsCreateAndDeleteWhatTheRecordsShow) {
  HttpReply r = Http("POST", "/raidsets/create", "name=Web+Set%21&drive=4&drive=5");
  ExpectWellFormed(r);
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("Location"), "/raidsets");
  Bytes set = RaidSetRecord(0);
  EXPECT_EQ(set[61], 1);
  EXPECT_EQ(NameText(set, 0, 16), "Web Set!");
  EXPECT_EQ(qor::frame::GetLE32(&set[16]), 0x30u);
  EXPECT_EQ(PayloadOf(Ask(0x1A, {0}))[15 * 32 + 3], 2) << "the event names the web as source";

  r = Http("POST", "/raidsets/create", "drive=5");
  ExpectWellFormed(r);
  EXPECT_EQ(r.status, 409) << "drive 5 is in use";
  EXPECT_EQ(Http("POST", "/raidsets/create", "name=x").status, 400) << "no drive";
  EXPECT_EQ(Http("POST", "/raidsets/create", "drive=9").status, 400);
  EXPECT_EQ(Http("POST", "/raidsets/create", "drive=1&name=12345678901234567").status, 400);
  EXPECT_EQ(Http("POST", "/raidsets/create", "drive=1&name=%zz").status, 400);
  EXPECT_EQ(RaidSetRecord(1)[61], 0);

  r = Http("POST", "/raidsets/delete", "set=0");
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(RaidSetRecord(0)[61], 0);
  EXPECT_EQ(Http("POST", "/raidsets/delete", "set=0").status, 409);
  EXPECT_EQ(Http("POST", "/raidsets/delete", "").status, 400);
}

// The 2600-byte padding field pushes the body across several tunnel frames. Drives 0 and 7 must
// still give the mask 0x81, so the whole body was gathered before it was parsed.
TEST_F(WebTest, PostSpreadOverSeveralFramesIsGatheredWhole) {
  // Over two full data frames and a final one.
  const std::string body = "pad=" + std::string(2600, 'p') + "&name=Long+Post&drive=0&drive=7";
  const HttpReply r = Http("POST", "/raidsets/create", body);
  ExpectWellFormed(r);
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(NameText(RaidSetRecord(0), 0, 16), "Long Post");
  EXPECT_EQ(qor::frame::GetLE32(&RaidSetRecord(0)[16]), 0x81u);
}

// Markup characters in set names must come out as entities. Bytes 0x01, 0x7F and 0xFF must each be
// shown as '?'.
TEST_F(WebTest, StateTextIsEscapedInPages) {
  LogIn();
  ASSERT_EQ(CreateRaidSet(0x01, "<b>&\"x'"), 'A');
  const HttpReply r = Http("GET", "/raidsets");
  EXPECT_NE(r.body.find("&lt;b&gt;&amp;&quot;x&#39;"), std::string::npos);
  EXPECT_EQ(r.body.find("<b>"), std::string::npos);
  ASSERT_EQ(CreateRaidSet(0x02, "\x01\x7F\xFFok"), 'A');
  EXPECT_NE(Http("GET", "/raidsets").body.find("???ok"), std::string::npos);
}

// Each 16-character name escapes to 72 bytes (8 × "&lt;" plus 8 × "&amp;"). With eight sets and
// sixteen volume requests carrying such names, plus forty create/0x51 rounds in the event log,
// every page must still be served whole with 200.
TEST_F(WebTest, PagesStayWithinTheTunnelLimitWithTheFullestState) {
  LogIn();
  const std::string nasty = "<<<<<<<<&&&&&&&&";
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(CreateRaidSet(0x01, nasty), 'A');
    ASSERT_EQ(StatusFor(0x51, {0}), 'A');
  }
  for (uint8_t slot = 0; slot < 8; ++slot) ASSERT_EQ(CreateRaidSet(1u << slot, nasty), 'A');
  for (uint8_t v = 0; v < 8; ++v) ASSERT_EQ(CreateVolumeSet(v, nasty, 1000, 0), 'A');
  for (uint8_t v = 0; v < 8; ++v) ASSERT_EQ(CreateVolumeSet(v, nasty, 1000, 0), 'A');
  for (const char* path : kPages) {
    const HttpReply r = Http("GET", path);
    ExpectWellFormed(r);
    EXPECT_EQ(r.status, 200) << path;
  }
}

// A 70 KiB body must be refused with 413, and the reply must still be a complete response.
TEST_F(WebTest, OversizedRequestIsRefusedWith413) {
  const HttpReply r = Http("POST", "/mute", std::string(70 * 1024, 'a'));
  ExpectWellFormed(r);
  EXPECT_EQ(r.status, 413);
}

}  // namespace
}  // namespace qorsim::test
