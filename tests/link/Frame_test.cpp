/*
 * Checks the frame helpers in qor::frame against hand-built bytes. The cases fix a layout: lead-in
 * 0x5E 0x01 0x61, then a little-endian 16-bit length counting the bytes between the length field
 * and the last byte, then a final checksum. The checksum is the 8-bit sum of the length field
 * through the byte before it. IsValid checks all three, PassesLightCheck skips the length,
 * AnnouncedSize reads the expected total from a partial frame, and WriteHeader followed by Seal
 * builds a frame.
 */
#include "Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qortest {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace qor::frame;

// The request for command 0x23 without parameters.
const Bytes kRequest23 = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24};

bool Valid(const Bytes& frame) { return IsValid(frame.data(), frame.size()); }
bool Light(const Bytes& frame) { return PassesLightCheck(frame.data(), frame.size()); }

TEST(FrameValidation, RequestPassesAtItsOwnLengthOnly) {
  EXPECT_TRUE(Valid(kRequest23));
  Bytes longer = kRequest23;
  longer.push_back(0x00);
  // Length 1 fixes the frame at 7 bytes, so an eighth byte fails even though the first seven are a
  // valid request.
  EXPECT_FALSE(IsValid(longer.data(), 8));
}

// Each byte of the request changed without resealing breaks one of the three steps.
TEST(FrameValidation, AnyChangedByteFails) {
  for (size_t i = 0; i < kRequest23.size(); ++i) {
    for (uint8_t delta : {0x01, 0x80, 0xFF}) {
      Bytes changed = kRequest23;
      // Adding 0x01, 0x80 or 0xFF always changes the byte modulo 256, so no case leaves the frame
      // as it was.
      changed[i] = static_cast<uint8_t>(changed[i] + delta);
      EXPECT_FALSE(Valid(changed)) << "byte " << i << " + " << int{delta};
    }
  }
}

TEST(FrameValidation, ChecksumWrapsAtEightBits) {
  // 0x02 + 0x00 + 0xFF + 0xA2 = 0x1A3
  Bytes frame = {0x5E, 0x01, 0x61, 0x02, 0x00, 0xFF, 0xA2, 0x00};
  EXPECT_EQ(Checksum(frame.data(), frame.size()), 0xA3);
  frame.back() = 0xA3;
  EXPECT_TRUE(Valid(frame));
}

TEST(FrameValidation, EmptyFrameOfSixBytesPasses) {
  EXPECT_TRUE(Valid({0x5E, 0x01, 0x61, 0x00, 0x00, 0x00}));
}

TEST(FrameValidation, FiveBytesOrFewerNeverPass) {
  // A frame that passes at six bytes, one whose length field is all ones (n - 6 computed
  // without care wraps around), and no lead-in at all.
  const std::vector<Bytes> contents = {
      {0x5E, 0x01, 0x61, 0x00, 0x00, 0x00},
      {0x5E, 0x01, 0x61, 0xFF, 0xFF, 0xFE},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  for (const Bytes& bytes : contents) {
    for (size_t n = 0; n <= 5; ++n) EXPECT_FALSE(IsValid(bytes.data(), n)) << "n=" << n;
  }
}

TEST(FrameValidation, LongestFramePasses) {
  Bytes frame(kMaxSize);
  WriteHeader(frame.data(), 0xFFFF, 0x7F);
  // Seal overwrites the last byte with the checksum. Passing at kMaxSize with length 0xFFFF means
  // kMaxSize is 0xFFFF + kOverhead.
  for (size_t i = kParamOffset; i + 1 < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  Seal(frame.data(), frame.size());
  EXPECT_TRUE(Valid(frame));
}

TEST(FrameChecksum, SumsLengthFieldThroughByteBeforeChecksum) {
  Bytes frame = kRequest23;
  for (int last = 0; last <= 0xFF; ++last) {
    frame[6] = static_cast<uint8_t>(last);
    // The final byte is outside the sum: 0x01 + 0x00 + 0x23 = 0x24, whatever byte 6 holds.
    ASSERT_EQ(Checksum(frame.data(), 7), 0x24) << "byte 6 = " << last;
  }
}

TEST(FrameChecksum, FourBytesOrFewerSumNothing) {
  const Bytes bytes = {0x5E, 0x01, 0x61, 0x77, 0x55};
  for (size_t n = 0; n <= 4; ++n) EXPECT_EQ(Checksum(bytes.data(), n), 0) << "n=" << n;
}

TEST(FrameBuilding, HeaderAndSealGiveTheRequest) {
  Bytes frame(7);
  WriteHeader(frame.data(), 1, 0x23);
  Seal(frame.data(), frame.size());
  EXPECT_EQ(frame, kRequest23);
}

TEST(FrameLightCheck, IgnoresLengthFieldButNotLeadInOrChecksum) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool light;
    bool full;
  };
  // With length 5, 0x05 + 0x00 + 0x23 = 0x28 still matches, so only the full check fails. Four
  // bytes pass the light check because the empty sum 0 matches the last byte 0x00.
  const Case cases[] = {
      {"request", kRequest23, true, true},
      {"length says 5, checksum right", {0x5E, 0x01, 0x61, 0x05, 0x00, 0x23, 0x28}, true, false},
      {"four bytes", {0x5E, 0x01, 0x61, 0x00}, true, false},
      {"three bytes", {0x5E, 0x01, 0x61}, false, false},
      {"wrong checksum", {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x25}, false, false},
      {"wrong lead-in", {0x5E, 0x02, 0x61, 0x01, 0x00, 0x23, 0x24}, false, false},
      {"empty", {}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Light(c.bytes), c.light) << c.name;
    EXPECT_EQ(Valid(c.bytes), c.full) << c.name;
  }
}

TEST(FrameAnnouncedSize, KnownOnceLeadInAndLengthHaveArrived) {
  struct Case {
    Bytes gathered;
    size_t announced;
  };
  // Five bytes still give 0, and six give length + kOverhead, e.g. 1 + 6 = 7. Length bytes 0x01
  // 0x04 read as 0x401, and a wrong first lead-in byte gives 0.
  const Case cases[] = {
      {{}, 0},
      {{0x5E, 0x01, 0x61, 0x01, 0x00}, 0},
      {{0x5E, 0x01, 0x61, 0x01, 0x00, 0x23}, 7},
      {{0x5E, 0x01, 0x61, 0x00, 0x00, 0x00}, 6},
      {{0x5E, 0x01, 0x61, 0xFF, 0xFF, 0x00}, kMaxSize},
      {{0x5E, 0x01, 0x61, 0x01, 0x04, 0x16, 0x00, 0x00}, 0x401 + kOverhead},
      {{0x5F, 0x01, 0x61, 0x01, 0x00, 0x23}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnnouncedSize(c.gathered.data(), c.gathered.size()), c.announced)
        << testing::PrintToString(c.gathered);
  }
}

}  // namespace
}  // namespace qortest
