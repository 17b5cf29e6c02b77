// The HTTP and SNMP tunnels: an opaque request goes to the firmware in message frames and the
// payload of the firmware's reply frame comes back to the caller unchanged.
#include <string.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>

#include "Exchange.h"
#include "Frame.h"
#include "Qorlib.h"

namespace {

namespace frame = qor::frame;
using qorlib::Rule;
using qorlib::Scope;

constexpr uint8_t kHttpCommand = 0x16;
constexpr uint8_t kSnmpCommand = 0x1E;

// An HTTP request travels in frames of 1024 data bytes, so that the transport's 1031-byte
// pieces each carry exactly one frame, followed by one final frame with the rest (possibly
// nothing).
constexpr size_t kHttpBlock = 1024;
constexpr size_t kFrameCost = frame::kOverhead + 1;  // lead-in, length, command, checksum
constexpr size_t kHttpFrameSize = kHttpBlock + kFrameCost;
constexpr int kHttpReplyCapacity = 51200;

constexpr int kSnmpReplyCapacity = 256;
// The length field holds the request length plus the command code.
constexpr int kSnmpMaxRequest = 0xFFFF - 1;

// The library throws nothing, so a buffer that cannot be had comes back as null.
std::unique_ptr<uint8_t[]> ZeroedBuffer(size_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
}

// Writes a frame carrying data[0..size) after the command code; returns its total size.
size_t PutDataFrame(uint8_t* out, uint8_t command, const uint8_t* data, size_t size) {
  frame::WriteHeader(out, static_cast<uint16_t>(size + 1), command);
  if (size > 0) memcpy(out + frame::kParamOffset, data, size);
  const size_t total = size + kFrameCost;
  frame::Seal(out, total);
  return total;
}

bool IsStatusReply(int replyLength) {
  return static_cast<size_t>(replyLength) == frame::kStatusReplySize;
}

// Hands the reply payload (offset 5 up to the checksum) to the caller.
void CopyPayload(const uint8_t* reply, int replyLength, char* out, int* outLength) {
  const int payloadLength = replyLength - static_cast<int>(frame::kOverhead);
  memcpy(out, reply + frame::kPayloadOffset, static_cast<size_t>(payloadLength));
  *outLength = payloadLength;
}

}  // namespace

// Every argument is tested up front, the reply pointers included, so that nothing is sent
// for a call that could not take the answer.
int CQorlib::QorHttp(char* request, int length, char* reply, int* replyLength) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (request == nullptr || length < 1 || reply == nullptr || replyLength == nullptr)
    return RC_BAD_PARAM;

  const size_t requestSize = static_cast<size_t>(length);
  const size_t fullFrames = requestSize / kHttpBlock;
  const size_t rest = requestSize - fullFrames * kHttpBlock;
  const size_t framedSize = fullFrames * kHttpFrameSize + rest + kFrameCost;
  // The exchange takes an int length; a request that cannot be framed within it is refused.
  if (framedSize > static_cast<size_t>(INT_MAX)) return RC_BAD_PARAM;

  auto replyBuffer = ZeroedBuffer(kHttpReplyCapacity);
  if (!replyBuffer) return RC_NO_MEMORY;
  auto frames = ZeroedBuffer((fullFrames + 1) * kHttpFrameSize);
  if (!frames) return RC_NO_MEMORY;

  const auto* data = reinterpret_cast<const uint8_t*>(request);
  for (size_t k = 0; k < fullFrames; ++k)
    PutDataFrame(frames.get() + k * kHttpFrameSize, kHttpCommand, data + k * kHttpBlock,
                 kHttpBlock);
  PutDataFrame(frames.get() + fullFrames * kHttpFrameSize, kHttpCommand,
               data + fullFrames * kHttpBlock, rest);

  const auto verdict =
      qorlib::Exchange(*pInterface, frames.get(), framedSize, replyBuffer.get(),
                       kHttpReplyCapacity, Rule::AJ, Scope::StatusReplyOnly);
  if (!verdict.accepted) return verdict.result;
  // An accepting status reply reaches the caller as the one-byte payload 'A'.
  CopyPayload(replyBuffer.get(), verdict.replyLength, reply, replyLength);
  return RC_OK;
}

// Unlike the HTTP tunnel, an accepting status reply carries nothing back: the reply buffer
// and length are written only for a data reply.
int CQorlib::QorSNMP(char* request, int length, char* reply, int* replyLength) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (length < 0 || length > kSnmpMaxRequest || (request == nullptr && length > 0) ||
      reply == nullptr || replyLength == nullptr)
    return RC_BAD_PARAM;

  const size_t requestSize = static_cast<size_t>(length);
  auto frameBuffer = ZeroedBuffer(requestSize + kFrameCost);
  if (!frameBuffer) return RC_NO_MEMORY;
  const size_t frameSize = PutDataFrame(frameBuffer.get(), kSnmpCommand,
                                        reinterpret_cast<const uint8_t*>(request), requestSize);

  std::array<uint8_t, kSnmpReplyCapacity> replyArea;
  const auto verdict = qorlib::Exchange(*pInterface, frameBuffer.get(), frameSize,
                                        replyArea.data(), kSnmpReplyCapacity, Rule::AM,
                                        Scope::StatusReplyOnly);
  if (!verdict.accepted || IsStatusReply(verdict.replyLength)) return verdict.Result();
  CopyPayload(replyArea.data(), verdict.replyLength, reply, replyLength);
  return RC_OK;
}
