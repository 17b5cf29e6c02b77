// The hardware monitor: the request, the decoders on the examples of a well-formed reply,
// counts that point beyond the reply or the record, and the raw read of model 5.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Qorlib.h"
#include "ScriptedTransport.h"

namespace {

using qortest::Bytes;
using qortest::ReplyFrame;
using qortest::ScriptedTransport;
using qortest::StatusReply;
using Words = std::vector<uint16_t>;

constexpr uint8_t kUntouched = 0xCC;
const Bytes kHwMonRequest = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x1B, 0x1C};
const Bytes kSysInfoRequest = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24};

enum Type : unsigned { kFans = 1, kVoltages, kTemperatures, kPower, kUps };

// A hardware monitor payload. Voltage readings are given as words, two per reading.
Bytes Monitor(const Words& fans, const Words& voltageWords, const Bytes& temperatures,
              uint8_t supplies, uint8_t powerStatus, uint8_t upsStatus) {
  Bytes p = {static_cast<uint8_t>(fans.size()), static_cast<uint8_t>(voltageWords.size() / 2),
             static_cast<uint8_t>(temperatures.size()), supplies};
  for (const Words* block : {&fans, &voltageWords})
    for (uint16_t w : *block) {
      p.push_back(static_cast<uint8_t>(w));
      p.push_back(static_cast<uint8_t>(w >> 8));
    }
  p.insert(p.end(), temperatures.begin(), temperatures.end());
  p.push_back(powerStatus);
  p.push_back(upsStatus);
  return p;
}

// The record as count and the values it announces; the values past the count must be zero.
struct Decoded {
  uint16_t count;
  Words values;
  bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  os << "count " << d.count << " values";
  for (uint16_t v : d.values) os << ' ' << v;
  return os;
}

Decoded Read(const _HWMON_INFO& info) {
  Decoded d{info.wCount, {}};
  for (size_t i = 0; i < 50; ++i) {
    const uint16_t v = info.wValues[i];
    if (i < info.wCount)
      d.values.push_back(v);
    else
      EXPECT_EQ(v, 0) << "entry " << i << " past the count";
  }
  return d;
}

class HwMonTest : public ::testing::Test {
 protected:
  HwMonTest() { lib.QorInitSession(transport); }

  Decoded Get(unsigned type, const Bytes& payload, int expected = RC_OK) {
    transport->ReplyPayload(payload);
    memset(&info, kUntouched, sizeof(info));
    EXPECT_EQ(lib.QorGetHWMon(type, &info), expected) << "type " << type;
    return Read(info);
  }

  CQorlib lib;
  ScriptedTransport* transport = new ScriptedTransport;  // owned by lib
  _HWMON_INFO info;
};

TEST_F(HwMonTest, EveryTypeSendsTheSameRequest) {
  for (unsigned type = kFans; type <= kUps; ++type) lib.QorGetHWMon(type, &info);
  ASSERT_EQ(transport->calls.size(), 5u);
  for (const auto& call : transport->calls) {
    EXPECT_EQ(call.request, kHwMonRequest);
    EXPECT_EQ(call.capacity, 100);
  }
}

TEST_F(HwMonTest, RefusedArgumentsSendNothing) {
  EXPECT_EQ(lib.QorGetHWMon(0, &info), RC_BAD_PARAM);
  EXPECT_EQ(lib.QorGetHWMon(6, &info), RC_BAD_PARAM);
  EXPECT_EQ(lib.QorGetHWMon(kFans, nullptr), RC_BAD_PARAM);
  EXPECT_EQ(lib.QorGetHWMon5010(nullptr), RC_BAD_PARAM);
  EXPECT_TRUE(transport->calls.empty());
}

TEST_F(HwMonTest, DecodesEachClass) {
  // Three fans: only two are reported, but the voltages still start at offset 4 + 2 * 3.
  const Bytes threeFans = Monitor({0x1111, 0x2222, 0x3333}, {0xA0A1, 0xB0B1}, {0x20}, 1, 1, 0);
  const Bytes threeVoltages =
      Monitor({0x0102}, {1, 2, 3, 4, 5, 6}, {0xFF, 0x7F, 0x80, 0x00, 0x25}, 4, 0x05, 0x03);
  const struct {
    const char* name;
    unsigned type;
    const Bytes& payload;
    Decoded expected;
  } cases[] = {
      {"fans cut to two", kFans, threeFans, {2, {0x1111, 0x2222}}},
      {"voltages after three fans", kVoltages, threeFans, {2, {0xA0A1, 0xB0B1}}},
      {"temperature after three fans", kTemperatures, threeFans, {1, {0x20}}},
      {"one fan", kFans, threeVoltages, {1, {0x0102}}},
      {"three voltages are six words", kVoltages, threeVoltages, {6, {1, 2, 3, 4, 5, 6}}},
      {"bit 7 marks no reading", kTemperatures, threeVoltages, {5, {0, 127, 0, 0, 0x25}}},
      {"supplies by bit weight", kPower, threeVoltages, {4, {1, 0, 4, 0}}},
      {"ups", kUps, threeVoltages, {1, {3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.type, c.payload), c.expected) << c.name;
}

// Rule A on status replies only, 'M' unmapped. An accepting status reply is decoded as a
// reply whose F is 'A' and whose V is the checksum 0x42; beyond the reply everything is zero.
TEST_F(HwMonTest, StatusReplies) {
  const struct {
    const char* name;
    Bytes answer;  // empty: the exchange fails
    unsigned type;
    int expected;
    Decoded decoded;
  } cases[] = {
      {"A as fans", StatusReply('A'), kFans, RC_OK, {2, {0, 0}}},
      {"A as voltages", StatusReply('A'), kVoltages, RC_OK, {50, Words(50, 0)}},
      {"A as temperatures", StatusReply('A'), kTemperatures, RC_OK, {0, {}}},
      {"A as ups", StatusReply('A'), kUps, RC_OK, {1, {0}}},
      {"M", StatusReply('M'), kFans, 'M', {0, {}}},
      {"J", StatusReply('J'), kFans, 'J', {0, {}}},
      {"status 0 is no data", StatusReply(0x00), kUps, 0, {0, {}}},
      {"8 bytes beginning with M are data", ReplyFrame({'M', 0}), kFans, RC_OK, {2, {0, 0}}},
      {"no reply", {}, kUps, RC_NO_REPLY, {0, {}}},
  };
  for (const auto& c : cases) {
    if (c.answer.empty())
      transport->Fail();
    else
      transport->Reply(c.answer);
    memset(&info, kUntouched, sizeof(info));
    EXPECT_EQ(lib.QorGetHWMon(c.type, &info), c.expected) << c.name;
    EXPECT_EQ(Read(info), c.decoded) << c.name;
  }
}

// Counts are trusted only as far as the readable bytes and the record's 50 values go: the
// payload reads as if followed by zeros, and a count beyond 50 is cut to 50. Payloads and
// records live on the heap at their exact sizes so that the sanitizer build sees any stray
// access.
TEST(HwMonDecoderTest, HostileCountsStayInsidePayloadAndRecord) {
  using DecoderFn = int (*)(const unsigned char*, size_t, uint16_t*);
  const DecoderFn decoders[] = {GetFansState, GetVolState, GetTmpState, GetPwrState,
                                GetUPSState};
  auto decode = [](DecoderFn decoder, const Bytes& payload) {
    auto bytes = std::make_unique<unsigned char[]>(std::max<size_t>(payload.size(), 1));
    std::copy(payload.begin(), payload.end(), bytes.get());
    auto record = std::make_unique<_HWMON_INFO>();
    EXPECT_EQ(decoder(bytes.get(), payload.size(), reinterpret_cast<uint16_t*>(record.get())), 0);
    return Read(*record);
  };
  for (size_t size = 0; size <= 95; ++size) {
    for (DecoderFn decoder : decoders) {
      const Decoded d = decode(decoder, Bytes(size, 0xFF));
      EXPECT_LE(d.count, 50) << size;
    }
  }

  Bytes all = Bytes(95, 0xFF);
  EXPECT_EQ(decode(GetFansState, all), (Decoded{2, {0xFFFF, 0xFFFF}}));
  // 255 voltages start at offset 4 + 2 * 255, beyond the 95 readable bytes.
  EXPECT_EQ(decode(GetVolState, all), (Decoded{50, Words(50, 0)}));
  EXPECT_EQ(decode(GetTmpState, all), (Decoded{50, Words(50, 0)}));
  EXPECT_EQ(decode(GetPwrState, all), (Decoded{50, Words(50, 0)}));
  EXPECT_EQ(decode(GetUPSState, all), (Decoded{1, {0}}));
  // Counts without the bytes they need.
  EXPECT_EQ(decode(GetFansState, {0x02, 0, 0, 0, 0x34}), (Decoded{2, {0x0034, 0}}));
  EXPECT_EQ(decode(GetUPSState, {}), (Decoded{1, {0}}));

  // Thirty voltages would be 60 words: cut to 50. Word 45 has only its low byte inside.
  Bytes voltages(95);
  voltages[1] = 30;
  for (size_t i = 4; i < voltages.size(); ++i) voltages[i] = static_cast<uint8_t>(i);
  Words expectedWords;
  for (size_t w = 0; w < 45; ++w)
    expectedWords.push_back(static_cast<uint16_t>((4 + 2 * w) | ((5 + 2 * w) << 8)));
  expectedWords.push_back(94);
  expectedWords.resize(50, 0);
  EXPECT_EQ(decode(GetVolState, voltages), (Decoded{50, expectedWords}));

  // Supplies past the eighth have no bit and report 0; the count is kept up to 50.
  Bytes supplies = {0, 0, 0, 20, 0xFF};
  Words weights = {1, 2, 4, 8, 16, 32, 64, 128};
  weights.resize(20, 0);
  EXPECT_EQ(decode(GetPwrState, supplies), (Decoded{20, weights}));
  supplies[3] = 200;
  weights.resize(50, 0);
  EXPECT_EQ(decode(GetPwrState, supplies), (Decoded{50, weights}));

  // A hundred temperatures inside the readable bytes: the first 50 are taken.
  Bytes temperatures(95, 0x10);
  temperatures[0] = temperatures[1] = temperatures[3] = 0;
  temperatures[2] = 100;
  EXPECT_EQ(decode(GetTmpState, temperatures), (Decoded{50, Words(50, 0x10)}));
}

// Through the command, the decoders see the reply from offset 5, checksum included, and
// zeros after it.
TEST_F(HwMonTest, HostileCountsThroughTheCommand) {
  const Bytes longest(94, 0xFF);
  EXPECT_EQ(Get(kFans, longest), (Decoded{2, {0xFFFF, 0xFFFF}}));
  EXPECT_EQ(Get(kVoltages, longest), (Decoded{50, Words(50, 0)}));
  EXPECT_EQ(Get(kPower, longest), (Decoded{50, Words(50, 0)}));
  // The checksum and the cleared bytes after a short reply are read as readings.
  const Bytes shortReply = {0x00, 0x00, 0x03, 0x00, 0x11};
  const uint8_t checksum = ReplyFrame(shortReply).back();
  EXPECT_EQ(Get(kTemperatures, shortReply),
            (Decoded{3, {0x11, static_cast<uint16_t>(checksum < 0x80 ? checksum : 0), 0}}));
}

// Stores its reply followed by stray bytes up to the capacity, but reports only the reply.
class StrayBytesTransport : public ScriptedTransport {
 public:
  explicit StrayBytesTransport(Bytes answer) : answer_(std::move(answer)) {}
  int syncSend(const char*, int, char* reply, int capacity) override {
    memset(reply, 0xFF, static_cast<size_t>(capacity));
    memcpy(reply, answer_.data(), answer_.size());
    return static_cast<int>(answer_.size());
  }

 private:
  Bytes answer_;
};

// What lies in the buffer behind the reported reply is never taken for readings: an
// accepting status reply decodes the same as from a cleared buffer.
TEST(HwMonReplyBoundTest, NothingBehindTheReplyIsRead) {
  const struct {
    unsigned type;
    Decoded expected;
  } cases[] = {
      {kFans, {2, {0, 0}}},
      {kVoltages, {50, Words(50, 0)}},
      {kTemperatures, {0, {}}},
      {kPower, {0, {}}},
      {kUps, {1, {0}}},
  };
  for (const auto& c : cases) {
    CQorlib lib;
    lib.QorInitSession(new StrayBytesTransport(StatusReply('A')));
    _HWMON_INFO info;
    EXPECT_EQ(lib.QorGetHWMon(c.type, &info), RC_OK) << "type " << c.type;
    EXPECT_EQ(Read(info), c.expected) << "type " << c.type;
  }
}

class HwMon5010Test : public HwMonTest {
 protected:
  void AnswerModel(uint8_t model) {
    Bytes system(256, 0);
    system[174] = model;
    transport->ReplyPayload(system);
  }
  Bytes Data() const { return Bytes(raw.bData, raw.bData + sizeof(raw.bData)); }

  _HWMON_5010 raw;
};

TEST_F(HwMon5010Test, CopiesThePayloadOfModel5) {
  const struct {
    const char* name;
    Bytes answer;
    size_t copied;
  } cases[] = {
      {"40-byte reply", ReplyFrame(Bytes(34, 0x5A)), 34},
      {"largest reply", ReplyFrame(Bytes(94, 0x5A)), 94},
      {"status A", StatusReply('A'), 1},
  };
  for (const auto& c : cases) {
    transport->calls.clear();
    AnswerModel(5);
    transport->Reply(c.answer);
    memset(&raw, kUntouched, sizeof(raw));
    EXPECT_EQ(lib.QorGetHWMon5010(&raw), RC_OK) << c.name;
    Bytes expected(sizeof(raw.bData), kUntouched);
    std::copy_n(c.answer.begin() + 5, c.copied, expected.begin());
    EXPECT_EQ(Data(), expected) << c.name;
    ASSERT_EQ(transport->calls.size(), 2u) << c.name;
    EXPECT_EQ(transport->calls[0].request, kSysInfoRequest) << c.name;
    EXPECT_EQ(transport->calls[1].request, kHwMonRequest) << c.name;
    EXPECT_EQ(transport->calls[1].capacity, 100) << c.name;
  }
}

TEST_F(HwMon5010Test, FailuresLeaveTheDataUntouched) {
  const struct {
    const char* name;
    uint8_t model;  // 0: the system-information read fails
    Bytes answer;   // empty: the exchange fails
    int expected;
    size_t exchanges;
  } cases[] = {
      {"other model", 4, {}, RC_BAD_PARAM, 1},
      {"system information fails", 0, {}, RC_BAD_PARAM, 1},
      {"M is not mapped", 5, StatusReply('M'), 'M', 2},
      {"status 0", 5, StatusReply(0x00), 0, 2},
      {"no reply", 5, {}, RC_NO_REPLY, 2},
  };
  for (const auto& c : cases) {
    transport->calls.clear();
    if (c.model == 0)
      transport->Fail();
    else
      AnswerModel(c.model);
    if (c.model == 5) {
      if (c.answer.empty())
        transport->Fail();
      else
        transport->Reply(c.answer);
    }
    memset(&raw, kUntouched, sizeof(raw));
    EXPECT_EQ(lib.QorGetHWMon5010(&raw), c.expected) << c.name;
    EXPECT_EQ(Data(), Bytes(sizeof(raw.bData), kUntouched)) << c.name;
    EXPECT_EQ(transport->calls.size(), c.exchanges) << c.name;
  }
}

// The model is read through the virtual slot, so a derived object decides it.
TEST(HwMon5010SlotTest, ModelComesFromTheVirtualSystemInformation) {
  struct Model5 : CQorlib {
    int QorGetSysInfo(sSYSTEM_INFO* system) override {
      memset(system, 0, sizeof(*system));
      system->bModelCode = 5;
      return RC_OK;
    }
  };
  Model5 lib;
  auto* transport = new ScriptedTransport;
  lib.QorInitSession(transport);
  transport->ReplyPayload({1, 2, 3});
  _HWMON_5010 raw{};
  EXPECT_EQ(lib.QorGetHWMon5010(&raw), RC_OK);
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].request, kHwMonRequest);
  EXPECT_EQ(raw.bData[2], 3);
}

}  // namespace
