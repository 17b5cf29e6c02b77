/*
 * Builds the two fixed request forms and runs the one exchange every command shares: zero the
 * reply, send through the transport, validate the frame, then judge the status byte by Rule within
 * Scope. ExchangeForStatus wraps Exchange with a stack buffer for status-only replies.
 */
#include "Exchange.h"

#include <string.h>

#include "Frame.h"

namespace qorlib {

namespace frame = qor::frame;

std::array<uint8_t, 7> CommandOnlyRequest(uint8_t command) {
  std::array<uint8_t, 7> request{};
  frame::WriteHeader(request.data(), 1, command);
  // Seal runs last so the checksum covers the header just written.
  frame::Seal(request.data(), request.size());
  return request;
}

std::array<uint8_t, 8> IndexRequest(uint8_t command, uint8_t value) {
  std::array<uint8_t, 8> request{};
  frame::WriteHeader(request.data(), 2, command);
  // The parameter byte is written before Seal so the checksum includes it.
  request[frame::kParamOffset] = value;
  frame::Seal(request.data(), request.size());
  return request;
}

int MapStatus(Rule rule, uint8_t status) {
  if (rule == Rule::NoCheck || status == frame::kStatusAccepted) return RC_OK;
  // A status the rule does not name comes back as the raw byte, so 'X' under AM returns 88.
  if (rule == Rule::AM && status == 'M') return RC_REPLY_M;
  if (rule == Rule::AJ && status == 'J') return RC_REPLY_J;
  return status;
}

Verdict Exchange(QorInterface& transport, const uint8_t* request, size_t requestLength,
                 uint8_t* reply, int capacity, Rule rule, Scope scope) {
  memset(reply, 0, static_cast<size_t>(capacity));
  const int length =
      transport.syncSend(reinterpret_cast<const char*>(request), static_cast<int>(requestLength),
                         reinterpret_cast<char*>(reply), capacity);
  // 0 and -1 both mean no reply; any other negative length falls to RC_BAD_REPLY below.
  if (length == 0 || length == -1) return {false, RC_NO_REPLY, 0};
  // A transport that claims more than it was allowed to store is treated as corrupt.
  if (length < 0 || length > capacity || !frame::IsValid(reply, static_cast<size_t>(length)))
    return {false, RC_BAD_REPLY, 0};
  // Under StatusReplyOnly a longer valid reply is data, and its byte 5 is not judged.
  const bool ruleApplies =
      scope == Scope::EveryReply || static_cast<size_t>(length) == frame::kStatusReplySize;
  const uint8_t status = reply[frame::kPayloadOffset];
  if (ruleApplies && rule != Rule::NoCheck && status != frame::kStatusAccepted)
    return {false, MapStatus(rule, status), 0};
  return {true, RC_OK, length};
}

int ExchangeForStatus(QorInterface& transport, const uint8_t* request, size_t requestLength,
                      int capacity, Rule rule, Scope scope) {
  std::array<uint8_t, kMaxStatusCapacity> reply;
  // The capacity must fit the 64-byte stack buffer; otherwise nothing is sent.
  if (capacity < 0 || capacity > static_cast<int>(reply.size())) return RC_BAD_PARAM;
  return Exchange(transport, request, requestLength, reply.data(), capacity, rule, scope).Result();
}

void WipeSecret(void* data, size_t size) { explicit_bzero(data, size); }

}  // namespace qorlib
