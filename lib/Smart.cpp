// The SMART command: a type number and up to two parameter bytes go to the controller; the
// answer is a status, a two-byte flag reply or a data block, depending on the type.
#include <string.h>

#include <array>

#include "Exchange.h"
#include "Frame.h"
#include "Qorlib.h"

namespace {

namespace frame = qor::frame;

constexpr uint8_t kExeSmart = 0x1C;
constexpr size_t kRequestSize = 14;
constexpr int kReplyCapacity = 520;
constexpr std::array<uint8_t, 4> kTag = {'S', 'm', 'r', 'T'};

constexpr size_t kTypeOffset = 6;
constexpr size_t kTagOffset = 7;
constexpr size_t kValueOffset = 11;
constexpr size_t kValue2Offset = 12;

// Reply forms, by total reply length.
constexpr int kFlagReplySize = 8;      // two flag bytes at offsets 5 and 6
constexpr int kBlockReplySize = 520;   // two leading bytes, then a 512-byte block at 7
constexpr size_t kBlockOffset = 7;
constexpr size_t kBlockSize = 512;
constexpr int kLongTableReplySize = 24;   // 18 payload bytes from offset 5
constexpr int kShortTableReplySize = 18;  // 12 payload bytes from offset 5

// Types whose second parameter byte reaches the controller.
bool CarriesValue2(int type) { return type == 4 || type == 16; }

bool FlagSet(const uint8_t* reply) {
  return reply[frame::kPayloadOffset] != 0 || reply[frame::kPayloadOffset + 1] != 0;
}

void CopyPayload(unsigned char* buffer, const uint8_t* reply, size_t size) {
  if (buffer != nullptr) memcpy(buffer, reply + frame::kPayloadOffset, size);
}

// Reads an accepted reply by the full type value (the request carried only its low byte).
int HandleReply(int type, const uint8_t* reply, int replyLength, unsigned char* buffer) {
  switch (type) {
    case 0:
    case 1:
      if (replyLength == kBlockReplySize && buffer != nullptr)
        memcpy(buffer, reply + kBlockOffset, kBlockSize);
      return 0;
    case 4:
    case 8:
    case 9:
      return replyLength == kFlagReplySize && FlagSet(reply) ? 1 : 0;
    case 18:
      if (replyLength == kLongTableReplySize)
        CopyPayload(buffer, reply, kLongTableReplySize - frame::kOverhead);
      else if (replyLength == kShortTableReplySize)
        CopyPayload(buffer, reply, kShortTableReplySize - frame::kOverhead);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int CQorlibSMART::QorExeSMART(int type, unsigned char value, unsigned char value2,
                              unsigned char* buffer) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  std::array<uint8_t, kRequestSize> request{};
  frame::WriteHeader(request.data(), kRequestSize - frame::kOverhead, kExeSmart);
  request[kTypeOffset] = static_cast<uint8_t>(type);
  memcpy(request.data() + kTagOffset, kTag.data(), kTag.size());
  request[kValueOffset] = value;
  if (CarriesValue2(type)) request[kValue2Offset] = value2;
  frame::Seal(request.data(), request.size());

  std::array<uint8_t, kReplyCapacity> reply;
  const auto verdict = qorlib::Exchange(*pInterface, request.data(), request.size(),
                                        reply.data(), kReplyCapacity, qorlib::Rule::A,
                                        qorlib::Scope::StatusReplyOnly);
  if (!verdict.accepted) return verdict.result;
  return HandleReply(type, reply.data(), verdict.replyLength, buffer);
}
