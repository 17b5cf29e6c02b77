/*
 * Builds request frames and parameter blocks, and sends them to a Firmware through Exchange in
 * pieces of 1031 bytes. It reads back status letters, payloads, record texts and HTTP responses.
 * FirmwareTest wraps Exchange in Ask, turning a missing reply into a gtest failure and an empty
 * result; StatusFor, LogIn and the create helpers rest on it. AdvanceBy keeps a simulated clock
 * that starts at the steady_clock epoch, and every request goes through the one firmware member.
 */
#include "FirmwareTestSupport.h"

#include <algorithm>

#include "FirmwareDefaults.h"
#include "Frame.h"

namespace qorsim::test {

namespace frame = qor::frame;

// The length field counts the command byte as well as the parameters. Six header bytes (command at
// offset 5), the parameters and one checksum byte follow, so a frame without parameters is 7 bytes
// long with a length of 1.
Bytes MakeFrame(uint8_t command, const Bytes& params) {
  Bytes f(params.size() + 7);
  frame::WriteHeader(f.data(), static_cast<uint16_t>(params.size() + 1), command);
  std::copy(params.begin(), params.end(), f.begin() + 6);
  frame::Seal(f.data(), f.size());
  return f;
}

Bytes HttpTunnelRequest(std::string_view request) {
  Bytes out;
  size_t offset = 0;
  // The loop stops only on a frame shorter than 1024 bytes. So 1500 bytes give frames of 1031 and
  // 483 bytes, 2048 bytes end with an empty data frame, and an empty request still yields one
  // frame.
  do {
    const size_t n = std::min<size_t>(1024, request.size() - offset);
    const Bytes data(request.begin() + offset, request.begin() + offset + n);
    const Bytes f = MakeFrame(0x16, data);
    out.insert(out.end(), f.begin(), f.end());
    offset += n;
    if (n < 1024) break;
  } while (true);
  return out;
}

std::optional<Bytes> Exchange(Firmware& firmware, const Bytes& request) {
  constexpr size_t kPiece = 1031;
  size_t offset = 0;
  // A request of exactly 1031 bytes goes out as a single write with no clearing. A 2012-byte
  // request is cleared first, then sent as 1031 bytes and 981 bytes.
  if (request.size() > kPiece) firmware.ClearInput();
  while (request.size() - offset > kPiece) {
    const auto early = firmware.Write(request.data() + offset, kPiece);
    EXPECT_FALSE(early.has_value()) << "a piece before the last was answered";
    offset += kPiece;
  }
  return firmware.Write(request.data() + offset, request.size() - offset);
}

bool IsValidFrame(const Bytes& reply) { return frame::IsValid(reply.data(), reply.size()); }

uint8_t StatusLetter(const std::optional<Bytes>& reply) {
  // Returns 0 for no reply, a reply of another length or a bad frame, so a data reply never reads
  // as a status letter.
  if (!reply || reply->size() != 7 || !IsValidFrame(*reply)) return 0;
  return (*reply)[5];
}

Bytes PayloadOf(const Bytes& reply) {
  if (!IsValidFrame(reply)) {
    ADD_FAILURE() << "reply is not a valid frame";
    return {};
  }
  // Offset 5 holds the command or status byte, and the checksum byte at the end is dropped.
  return Bytes(reply.begin() + 5, reply.end() - 1);
}

std::string NameText(const Bytes& record, size_t offset, size_t width) {
  std::string text(record.begin() + offset, record.begin() + offset + width);
  // The text ends at the first NUL, or after width bytes if there is none.
  return text.substr(0, text.find('\0'));
}

HttpReply ParseHttpReply(const Bytes& f) {
  const Bytes payload = PayloadOf(f);
  return ParseHttpResponse(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

Bytes FirmwareTest::Ask(uint8_t command, const Bytes& params) {
  const auto reply = Exchange(firmware, MakeFrame(command, params));
  if (!reply) {
    ADD_FAILURE() << "no reply to command " << int{command};
    return {};
  }
  EXPECT_TRUE(IsValidFrame(*reply));
  return *reply;
}

uint8_t FirmwareTest::StatusFor(uint8_t command, const Bytes& params) {
  return StatusLetter(Ask(command, params));
}

void FirmwareTest::LogIn() {
  ASSERT_EQ(StatusFor(0x14, LengthPrefixed(qorsim::defaults::kPassword)), 'A');
}

uint8_t FirmwareTest::CreateRaidSet(uint32_t mask, std::string_view name) {
  return StatusFor(0x50, RaidSetParams(mask, name));
}

uint8_t FirmwareTest::CreateVolumeSet(uint8_t raidSet, std::string_view name, uint64_t sectors,
                                      uint8_t level) {
  return StatusFor(0x60, VolumeParams(raidSet, name, sectors, {level, 0, 0, 0, 0, 0, 0, 0, 0}));
}

HttpReply FirmwareTest::Http(std::string_view method, std::string_view path, std::string_view body,
                             std::optional<std::string> authorization) {
  const std::string credentials =
      authorization.value_or(BasicCredentials("admin", qorsim::defaults::kPassword));
  return RawHttp(HttpRequestText(method, path, body, credentials));
}

HttpReply FirmwareTest::RawHttp(std::string_view request) {
  const auto reply = Exchange(firmware, HttpTunnelRequest(request));
  if (!reply) {
    ADD_FAILURE() << "no reply to an HTTP request";
    return {};
  }
  // No tunnelled HTTP reply may exceed 51200 bytes.
  EXPECT_LE(reply->size(), 51200u);
  return ParseHttpReply(*reply);
}

void FirmwareTest::AdvanceBy(std::chrono::seconds seconds) {
  // The first call ticks at the epoch before advancing, so the firmware has seen a start time when
  // the first interval is measured.
  if (!ticked_) {
    firmware.Tick(now_);
    ticked_ = true;
  }
  now_ += seconds;
  firmware.Tick(now_);
}

Bytes MaskParams(uint32_t mask) {
  Bytes p(4);
  frame::PutLE32(p.data(), mask);
  return p;
}

Bytes RaidSetParams(uint32_t mask, std::string_view name) {
  Bytes p = MaskParams(mask);
  // Mask as 32-bit little-endian, then a name cut to 16 bytes and zero-padded, 20 bytes in all.
  p.resize(20, 0);
  std::copy_n(name.begin(), std::min<size_t>(16, name.size()), p.begin() + 4);
  return p;
}

Bytes VolumeParams(uint8_t setNumber, std::string_view name, uint64_t sectors,
                   const Bytes& params) {
  // Set number at 0, name at 1-16, sectors at 17-24, up to nine parameter bytes at 25-33; byte 34
  // stays zero.
  Bytes p(35, 0);
  p[0] = setNumber;
  std::copy_n(name.begin(), std::min<size_t>(16, name.size()), p.begin() + 1);
  frame::PutLE64(&p[17], sectors);
  std::copy_n(params.begin(), std::min<size_t>(9, params.size()), p.begin() + 25);
  return p;
}

Bytes PrivilegedParams(uint8_t lengthByte, std::string_view code, const Bytes& payload,
                       size_t payloadSize) {
  // The payload is cut or zero-padded to payloadSize bytes, starting at offset 17.
  Bytes p(17 + payloadSize, 0);
  p[0] = lengthByte;
  std::copy(code.begin(), code.end(), p.begin() + 1);
  std::copy_n(payload.begin(), std::min(payload.size(), payloadSize), p.begin() + 17);
  return p;
}

// Sized up front: g++ 12 misreads an insert into a one-byte vector as an overflow.
Bytes LengthPrefixed(std::string_view text) {
  Bytes p(text.size() + 1);
  p[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), p.begin() + 1);
  return p;
}

Bytes ClockParams(std::string_view code, const Bytes& fields) {
  Bytes p(1 + code.size() + fields.size());
  p[0] = 8;
  // The inner copy returns the end of the code, where the fields begin.
  std::copy(fields.begin(), fields.end(), std::copy(code.begin(), code.end(), p.begin() + 1));
  return p;
}

Bytes SmartParams(uint8_t type, uint8_t slot, uint8_t value2) {
  return {type, 'S', 'm', 'r', 'T', slot, value2};
}

}  // namespace qorsim::test
