// Message frames: the unit of every exchange with a controller's firmware.
//
//   offset 0      3 bytes  lead-in 0x5E 0x01 0x61
//   offset 3      2 bytes  L, little-endian: bytes from offset 5 up to the checksum
//   offset 5      1 byte   request: command code; reply: first payload byte
//   offset 6    L-1 bytes  request: parameters;   reply: rest of the payload
//   offset 5+L    1 byte   checksum: 8-bit sum of bytes 3 .. 4+L (the lead-in is not summed)
//
// A frame is L + 6 bytes. A status reply is a 7-byte reply whose one payload byte is a
// status letter ('A' accepted). Everything here is a pure function on bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::frame {

inline constexpr uint8_t kLeadIn0 = 0x5E;
inline constexpr uint8_t kLeadIn1 = 0x01;
inline constexpr uint8_t kLeadIn2 = 0x61;
inline constexpr size_t kLeadInSize = 3;
inline constexpr size_t kLengthOffset = 3;   // 16-bit little-endian L
inline constexpr size_t kCommandOffset = 5;  // command code in a request
inline constexpr size_t kPayloadOffset = 5;  // first payload byte in a reply
inline constexpr size_t kParamOffset = 6;    // first parameter byte in a request
inline constexpr size_t kOverhead = 6;       // lead-in, length field and checksum
inline constexpr size_t kMinSize = kOverhead;
inline constexpr size_t kMaxSize = 0xFFFF + kOverhead;  // 65541
inline constexpr size_t kStatusReplySize = 7;
inline constexpr uint8_t kStatusAccepted = 'A';

// The checksum of a frame of total size n, checksum byte included: the 8-bit sum of bytes
// 3 .. n-2. For n <= 4 nothing is summed and the result is 0. The checksum byte is not read.
uint8_t Checksum(const uint8_t* frame, size_t n);

// Bytes 0..2 are the lead-in. Frames shorter than 3 bytes have none.
bool HasLeadIn(const uint8_t* frame, size_t n);

// The little-endian length field; the caller guarantees at least 5 bytes.
uint16_t LengthField(const uint8_t* frame);

// Size of the whole frame announced by the first bytes gathered so far (L + 6), or 0 while
// fewer than 6 bytes have arrived or they do not begin with the lead-in.
size_t AnnouncedSize(const uint8_t* gathered, size_t n);

// Full validation of a reply: lead-in, L == n - 6, checksum. Fewer than 6 bytes never pass.
bool IsValid(const uint8_t* frame, size_t n);

// The lighter test the daemon's UDP services apply to what they receive: at least 4 bytes,
// the lead-in, and a checksum over the received size. The length field is not compared.
bool PassesLightCheck(const uint8_t* frame, size_t n);

// Writes the lead-in, the length field and the command code. The caller fills the
// parameters and then seals the frame.
void WriteHeader(uint8_t* frame, uint16_t length, uint8_t command);

// Stores the checksum of a frame of total size n (n >= 1) in its last byte.
void Seal(uint8_t* frame, size_t n);

// Little-endian helpers for the multi-byte numbers frames carry.
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace qor::frame
