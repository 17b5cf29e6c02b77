/*
 * Stateless helpers over raw byte buffers. A request is built with WriteHeader, filled with
 * parameters and then passed to Seal. A reply is checked with IsValid once it is complete, or
 * sized with AnnouncedSize while its pieces are still arriving.
 */
#include "Frame.h"

namespace qor::frame {

uint8_t Checksum(const uint8_t* frame, size_t n) {
  uint8_t sum = 0;
  // The bound i + 1 < n stops before the checksum byte. For example, n = 7 sums bytes 3, 4 and 5:
  // the length field and the one payload byte.
  for (size_t i = kLengthOffset; i + 1 < n; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  return sum;
}

bool HasLeadIn(const uint8_t* frame, size_t n) {
  return n >= kLeadInSize && frame[0] == kLeadIn0 && frame[1] == kLeadIn1 &&
         frame[2] == kLeadIn2;
}

uint16_t LengthField(const uint8_t* frame) { return GetLE16(frame + kLengthOffset); }

size_t AnnouncedSize(const uint8_t* gathered, size_t n) {
  if (n < kMinSize || !HasLeadIn(gathered, n)) return 0;
  return LengthField(gathered) + kOverhead;
}

bool IsValid(const uint8_t* frame, size_t n) {
  if (!HasLeadIn(frame, n)) return false;
  // The size test runs first, so n - kOverhead cannot wrap and the length field's bytes exist. A
  // cut-short or padded frame then fails the length comparison.
  if (n < kMinSize || LengthField(frame) != n - kOverhead) return false;
  return Checksum(frame, n) == frame[n - 1];
}

// Four bytes are the fewest that keep the checksum byte apart from the lead-in.
bool PassesLightCheck(const uint8_t* frame, size_t n) {
  return n >= 4 && HasLeadIn(frame, n) && Checksum(frame, n) == frame[n - 1];
}

void WriteHeader(uint8_t* frame, uint16_t length, uint8_t command) {
  frame[0] = kLeadIn0;
  frame[1] = kLeadIn1;
  frame[2] = kLeadIn2;
  PutLE16(frame + kLengthOffset, length);
  frame[kCommandOffset] = command;
}

void Seal(uint8_t* frame, size_t n) { frame[n - 1] = Checksum(frame, n); }

}  // namespace qor::frame
