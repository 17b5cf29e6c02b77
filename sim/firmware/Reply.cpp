/*
 * Builds reply frames. A status reply is a data reply whose payload is the single status letter.
 * Every reply gets a header and is sealed over the whole buffer.
 */
#include "Reply.h"

#include <algorithm>

#include "Frame.h"

namespace qorsim {

Bytes StatusReply(Status letter) {
  const uint8_t payload[] = {letter};
  return DataReply(payload);
}

Bytes DataReply(std::span<const uint8_t> payload) {
  namespace frame = qor::frame;
  // Payloads longer than 0xFFFF bytes are cut to 0xFFFF, the most the 16-bit length holds.
  const size_t length = std::min<size_t>(payload.size(), 0xFFFF);
  Bytes reply(length + frame::kOverhead);
  frame::WriteHeader(reply.data(), static_cast<uint16_t>(length), 0);
  std::copy_n(payload.begin(), length, reply.begin() + frame::kPayloadOffset);
  frame::Seal(reply.data(), reply.size());
  return reply;
}

}  // namespace qorsim
