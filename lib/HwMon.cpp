// The hardware monitor: one reply (command 0x1B) carries every reading of the controller's
// fans, voltages, temperatures, power supplies and UPS. Payload layout, with the four counts
// F, V, T and P:
//
//   0       4 bytes   F, V, T, P
//   4       2F bytes  fan readings, 16-bit little-endian
//   4+2F    4V bytes  voltage readings, two 16-bit little-endian words each
//   +4V     T bytes   temperatures, one byte each
//   +T      1 byte    power status: bit i belongs to power supply i
//   +1      1 byte    UPS status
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

constexpr uint8_t kHwMonCommand = 0x1B;
constexpr int kReplyCapacity = 100;
using ReplyBuffer = std::array<uint8_t, kReplyCapacity>;

constexpr size_t kMaxValues = sizeof(_HWMON_INFO::wValues) / sizeof(uint16_t);
constexpr size_t kMaxFans = 2;
constexpr size_t kPowerBits = 8;
constexpr uint8_t kTemperatureInvalid = 0x80;
constexpr uint8_t kHwMonModel = 5;

// Reads the payload as if it were followed by zeros, so that counts that place a block
// partly or wholly past the readable bytes yield zeros there and never read beyond them.
class Payload {
 public:
  Payload(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  uint8_t Byte(size_t offset) const { return offset < size_ ? bytes_[offset] : 0; }
  uint16_t Word(size_t offset) const {
    return static_cast<uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
  }
  size_t Fans() const { return Byte(0); }
  size_t Voltages() const { return Byte(1); }
  size_t Temperatures() const { return Byte(2); }
  size_t PowerSupplies() const { return Byte(3); }
  size_t FanBlock() const { return 4; }
  size_t VoltageBlock() const { return FanBlock() + 2 * Fans(); }
  size_t TemperatureBlock() const { return VoltageBlock() + 4 * Voltages(); }
  size_t PowerStatus() const { return TemperatureBlock() + Temperatures(); }
  size_t UpsStatus() const { return PowerStatus() + 1; }

 private:
  const unsigned char* bytes_;
  size_t size_;
};

// Writes word `slot` of the record (slot 0 is wCount). The record is a packed wire record
// and may sit at any address, so the words are stored bytewise.
void StoreWord(uint16_t* record, size_t slot, uint16_t value) {
  memcpy(reinterpret_cast<unsigned char*>(record) + slot * sizeof(value), &value, sizeof(value));
}

// Writes wCount and the first `count` values; a count beyond the record's 50 values is cut
// to 50. Entries past the count are left as they were.
template <typename ValueAt>
int Fill(uint16_t* record, size_t count, ValueAt valueAt) {
  count = std::min(count, kMaxValues);
  StoreWord(record, 0, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) StoreWord(record, 1 + i, valueAt(i));
  return 0;
}

using Decoder = int (*)(const unsigned char*, size_t, uint16_t*);
// Indexed by type - 1.
constexpr std::array<Decoder, 5> kDecoders = {GetFansState, GetVolState, GetTmpState,
                                              GetPwrState, GetUPSState};

// Makes the exchange and judges the reply by rule A on status replies only ('M' is not
// mapped); every other valid reply, the 7-byte 'A' included, is a hardware monitor reply.
qorlib::Verdict FetchHwMon(QorInterface& transport, ReplyBuffer& reply) {
  const auto request = qorlib::CommandOnlyRequest(kHwMonCommand);
  return qorlib::Exchange(transport, request.data(), request.size(), reply.data(),
                          kReplyCapacity, Rule::A, Scope::StatusReplyOnly);
}

}  // namespace

// A controller may report more than two fans; only the first two readings are kept, but the
// later blocks are still located with the full count.
int GetFansState(const unsigned char* payload, size_t payloadSize, uint16_t* info) {
  const Payload p(payload, payloadSize);
  return Fill(info, std::min(p.Fans(), kMaxFans),
              [&](size_t i) { return p.Word(p.FanBlock() + 2 * i); });
}

// Each voltage reading is two words and counts as two values.
int GetVolState(const unsigned char* payload, size_t payloadSize, uint16_t* info) {
  const Payload p(payload, payloadSize);
  return Fill(info, 2 * p.Voltages(),
              [&](size_t i) { return p.Word(p.VoltageBlock() + 2 * i); });
}

// A temperature byte with bit 7 set is no reading and reports 0.
int GetTmpState(const unsigned char* payload, size_t payloadSize, uint16_t* info) {
  const Payload p(payload, payloadSize);
  return Fill(info, p.Temperatures(), [&](size_t i) -> uint16_t {
    const uint8_t reading = p.Byte(p.TemperatureBlock() + i);
    return reading < kTemperatureInvalid ? reading : 0;
  });
}

// Supply i reports its bit's weight (1, 2, 4, ...) when set, 0 when clear; the status byte
// has eight bits, so supplies from the ninth on always report 0.
int GetPwrState(const unsigned char* payload, size_t payloadSize, uint16_t* info) {
  const Payload p(payload, payloadSize);
  const unsigned status = p.Byte(p.PowerStatus());
  return Fill(info, p.PowerSupplies(), [&](size_t i) -> uint16_t {
    return i < kPowerBits ? static_cast<uint16_t>((1u << i) & status) : 0;
  });
}

int GetUPSState(const unsigned char* payload, size_t payloadSize, uint16_t* info) {
  const Payload p(payload, payloadSize);
  return Fill(info, 1, [&](size_t) -> uint16_t { return p.Byte(p.UpsStatus()); });
}

// Every call fetches the whole reply; the type only picks the decoder. From the clearing on,
// a failure leaves the record all zeros.
int CQorlib::QorGetHWMon(unsigned int type, _HWMON_INFO* info) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (info == nullptr || type == 0 || type > kDecoders.size()) return RC_BAD_PARAM;
  memset(info, 0, sizeof(*info));
  ReplyBuffer reply;
  const auto verdict = FetchHwMon(*pInterface, reply);
  if (!verdict.accepted) return verdict.result;
  // The decoders read the reply from offset 5 to its end, checksum included; counts that
  // point further read zeros, as they would from the cleared buffer, but never what a
  // transport may have left behind the reply it reported.
  const size_t readable = static_cast<size_t>(verdict.replyLength) - frame::kPayloadOffset;
  kDecoders[type - 1](reply.data() + frame::kPayloadOffset, readable,
                      reinterpret_cast<uint16_t*>(info));
  return RC_OK;
}

// Only model 5 serves the raw read; the model comes from a system-information read made
// through the virtual slot, whose failure leaves model 0 and so ends in RC_BAD_PARAM too.
// The payload is copied as it stands and `data` is not cleared: bytes past the payload keep
// their values.
int CQorlib::QorGetHWMon5010(_HWMON_5010* data) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (data == nullptr) return RC_BAD_PARAM;
  sSYSTEM_INFO system{};
  QorGetSysInfo(&system);
  if (system.bModelCode != kHwMonModel) return RC_BAD_PARAM;
  ReplyBuffer reply;
  const auto verdict = FetchHwMon(*pInterface, reply);
  if (!verdict.accepted) return verdict.result;
  const size_t payloadLength =
      std::min(static_cast<size_t>(verdict.replyLength) - frame::kOverhead, sizeof(data->bData));
  memcpy(data->bData, reply.data() + frame::kPayloadOffset, payloadLength);
  return RC_OK;
}
