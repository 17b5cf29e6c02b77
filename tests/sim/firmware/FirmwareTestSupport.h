// Helpers for driving a simulated firmware the way the host's channel does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Firmware.h"
#include "HttpTestSupport.h"

namespace qorsim::test {

using Bytes = std::vector<uint8_t>;

// A request frame: lead-in, length, command, parameters, checksum.
Bytes MakeFrame(uint8_t command, const Bytes& params = {});

// The frames of an HTTP tunnel request, back to back: one full data frame per 1024 bytes
// and a final frame with the rest.
Bytes HttpTunnelRequest(std::string_view request);

// Sends a request as the driver channel passes it on: the write direction cleared before a
// request of several pieces, then pieces of 1031 bytes. Returns what the firmware answered
// to the last piece; earlier pieces must not be answered.
std::optional<Bytes> Exchange(Firmware& firmware, const Bytes& request);

bool IsValidFrame(const Bytes& reply);

// Byte 5 of a valid 7-byte status reply, or 0 for anything else.
uint8_t StatusLetter(const std::optional<Bytes>& reply);

// The payload of a valid reply: the bytes between the length field and the checksum.
Bytes PayloadOf(const Bytes& reply);

std::string NameText(const Bytes& record, size_t offset, size_t width);

// The HTTP response a reply frame carries.
HttpReply ParseHttpReply(const Bytes& frame);

class FirmwareTest : public ::testing::Test {
 protected:
  Firmware firmware{0};

  Bytes Ask(uint8_t command, const Bytes& params = {});
  uint8_t StatusFor(uint8_t command, const Bytes& params = {});
  void LogIn();

  Bytes SystemInfo() { return PayloadOf(Ask(0x23)); }
  Bytes RaidSetRecord(uint8_t index) { return PayloadOf(Ask(0x20, {index})); }
  Bytes VolumeSetRecord(uint8_t index) { return PayloadOf(Ask(0x21, {index})); }
  Bytes DriveRecord(uint8_t slot) { return PayloadOf(Ask(0x22, {slot})); }
  uint8_t EventIndex() { return PayloadOf(Ask(0x19)).at(0); }
  Bytes EventPage(uint8_t page) { return PayloadOf(Ask(0x1A, {page})); }

  uint8_t CreateRaidSet(uint32_t mask, std::string_view name = "");
  uint8_t CreateVolumeSet(uint8_t raidSet, std::string_view name, uint64_t sectors, uint8_t level);

  // A GET (or other) request with the default credentials unless told otherwise.
  HttpReply Http(std::string_view method, std::string_view path, std::string_view body = "",
                 std::optional<std::string> authorization = std::nullopt);
  HttpReply RawHttp(std::string_view request);

  void AdvanceBy(std::chrono::seconds seconds);

 private:
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{};
  bool ticked_ = false;
};

// Parameters of the request frames the library builds.
Bytes MaskParams(uint32_t mask);
Bytes RaidSetParams(uint32_t mask, std::string_view name);
Bytes VolumeParams(uint8_t setNumber, std::string_view name, uint64_t sectors, const Bytes& params);
// Byte 6 the length byte, the code from byte 7, the payload from byte 23.
Bytes PrivilegedParams(uint8_t lengthByte, std::string_view code, const Bytes& payload,
                       size_t payloadSize);
// A length byte followed by the text, the way passwords travel.
Bytes LengthPrefixed(std::string_view text);
Bytes ClockParams(std::string_view code, const Bytes& fields);
Bytes SmartParams(uint8_t type, uint8_t slot, uint8_t value2 = 0);

}  // namespace qorsim::test
