// Arbitrary input never breaks the firmware: every answer is one valid frame within the
// sizes the host accepts. Runs under the sanitizers too.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "FirmwareDefaults.h"
#include "FirmwareTestSupport.h"

namespace qorsim::test {
namespace {

constexpr size_t kPiece = 1031;

// Command codes with the parameter sizes the firmware expects, so that random parameters
// reach the commands themselves and not only the size check.
struct Shape {
  uint8_t code;
  size_t params;
};
constexpr Shape kShapes[] = {
    {0x10, 33}, {0x11, 57}, {0x12, 25}, {0x13, 0}, {0x14, 4},  {0x15, 0},  {0x17, 23}, {0x18, 5},
    {0x19, 0},  {0x1A, 1},  {0x1B, 0},  {0x1C, 7}, {0x1D, 15}, {0x1E, 3},  {0x20, 1},  {0x21, 1},
    {0x22, 1},  {0x23, 0},  {0x24, 0},  {0x30, 0}, {0x31, 1},  {0x32, 16}, {0x33, 1},  {0x34, 1},
    {0x35, 1},  {0x36, 0},  {0x37, 6},  {0x39, 5}, {0x40, 7},  {0x41, 7},  {0x42, 1},  {0x43, 5},
    {0x50, 20}, {0x51, 1},  {0x52, 11}, {0x53, 1}, {0x54, 4},  {0x55, 4},  {0x60, 35}, {0x61, 35},
    {0x62, 1},  {0x63, 1},  {0x64, 0},
};

class Fuzzer {
 public:
  explicit Fuzzer(uint32_t seed) : rng_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  uint8_t Byte() { return static_cast<uint8_t>(Below(256)); }

  Bytes RandomBytes(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = Byte();
    return b;
  }

  // Mostly zeros and small numbers, so that random parameters often name real drives,
  // sets and pages and pass the checks in front of the commands.
  Bytes PlausibleBytes(size_t n) {
    Bytes b(n);
    for (auto& x : b) {
      const size_t kind = Below(4);
      x = kind < 2 ? 0 : kind == 2 ? static_cast<uint8_t>(Below(20)) : Byte();
    }
    return b;
  }

  Bytes CommandFrame() {
    const Shape& s = kShapes[Below(std::size(kShapes))];
    size_t n = s.params;
    if (s.code == 0x18 && Below(2)) n = 2005;  // a whole logo page
    if (Below(8) == 0) n = Below(40);
    Bytes params = PlausibleBytes(n);
    if (s.code == 0x18 && n >= 5 && Below(4)) {
      std::copy_n(Bytes{0x55, 0xAA, 0xA5, 0x5A}.begin(), 4, params.begin() + 1);
    }
    if (s.code == 0x1C && n >= 5 && Below(4)) {
      std::copy_n(std::string_view("SmrT").begin(), 4, params.begin() + 1);
    }
    if (s.code == 0x32 && n == 16) {
      // A new password would lock the loop out; set the one it logs in with.
      const std::string_view password = qorsim::defaults::kPassword;
      params.assign(16, 0);
      params[0] = static_cast<uint8_t>(password.size());
      std::copy(password.begin(), password.end(), params.begin() + 1);
    }
    return MakeFrame(s.code, params);
  }

  Bytes HttpFrames() {
    static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "get", ""};
    static const char* const kPaths[] = {
        "/",       "/raidsets",        "/volumes",         "/drives", "/hwmon",
        "/events", "/raidsets/create", "/raidsets/delete", "/mute",   "/%zz?x=1",
        "x"};
    static const char* const kVersions[] = {"HTTP/1.1", "HTTP/1.0", "HTTP/9", ""};
    std::string request = std::string(kMethods[Below(std::size(kMethods))]) + " " +
                          kPaths[Below(std::size(kPaths))] + " " +
                          kVersions[Below(std::size(kVersions))] + "\r\n";
    if (Below(2)) {
      request +=
          "Authorization: " + BasicCredentials("admin", qorsim::defaults::kPassword) + "\r\n";
    }
    const std::string body = Below(2) ? "name=x%41&drive=" + std::to_string(Below(10)) +
                                            "&set=" + std::to_string(Below(10))
                                      : std::string(Below(3000), static_cast<char>(Byte()));
    if (Below(3))
      request += "Content-Length: " + std::to_string(Below(2) ? body.size() : Below(5000)) + "\r\n";
    request += Below(4) ? "\r\n" : "";
    request += body;
    const Bytes random = RandomBytes(Below(50));
    request.append(random.begin(), random.end());
    return HttpTunnelRequest(request);
  }

  // A request as bytes: valid frames, damaged frames or plain noise.
  Bytes Request() {
    switch (Below(6)) {
      case 0: return RandomBytes(Below(2) ? Below(16) : Below(3000));
      case 1: {
        Bytes f = CommandFrame();
        f[Below(f.size())] ^= static_cast<uint8_t>(1u << Below(8));
        return f;
      }
      case 2: {
        Bytes f = {0x5E, 0x01, 0x61, Byte(), Byte()};  // a lead-in and any length
        const Bytes rest = RandomBytes(Below(1500));
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
      }
      case 3: return HttpFrames();
      default: return CommandFrame();
    }
  }

 private:
  std::mt19937 rng_;
};

void ExpectSaneReply(const std::optional<Bytes>& reply) {
  if (!reply) return;
  ASSERT_TRUE(IsValidFrame(*reply));
  ASSERT_LE(reply->size(), 51200u);
}

TEST(RobustnessTest, RandomRequestsAlwaysGetSaneReplies) {
  Fuzzer fuzz(20250101);
  Firmware firmware(0);
  auto now = std::chrono::steady_clock::time_point{};
  const std::string_view password = qorsim::defaults::kPassword;
  const Bytes login = LengthPrefixed(password);

  for (int round = 0; round < 6000; ++round) {
    if (fuzz.Below(10) == 0) {
      ASSERT_TRUE(Exchange(firmware, MakeFrame(0x14, login)));
    }
    if (fuzz.Below(20) == 0) {
      now += std::chrono::seconds(fuzz.Below(40));
      firmware.Tick(now);
    }
    const Bytes request = fuzz.Request();
    // Mostly as the host sends it; sometimes in pieces of any size, or without the clears.
    if (fuzz.Below(4) != 0) {
      size_t offset = 0;
      while (request.size() - offset > kPiece) {
        if (fuzz.Below(3) != 0) firmware.ClearInput();
        ExpectSaneReply(firmware.Write(request.data() + offset, kPiece));
        offset += kPiece;
      }
      ExpectSaneReply(firmware.Write(request.data() + offset, request.size() - offset));
    } else {
      size_t offset = 0;
      while (offset < request.size()) {
        const size_t n = std::min(request.size() - offset, fuzz.Below(kPiece + 1));
        ExpectSaneReply(firmware.Write(request.data() + offset, n));
        offset += n;
      }
    }
    if (HasFatalFailure()) return;
  }
  // Whatever happened, the firmware still serves an ordinary request.
  const auto reply = Exchange(firmware, MakeFrame(0x23));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 262u);
}

}  // namespace
}  // namespace qorsim::test
