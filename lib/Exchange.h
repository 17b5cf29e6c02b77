// The steps every command shares, written once: request forms, the exchange, frame
// validation and the status rules. Internal to the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Qorlib.h"

namespace qorlib {

// How a command turns the byte at reply offset 5 into a result.
enum class Rule {
  AM,       // 'A' -> RC_OK, 'M' -> RC_REPLY_M, anything else is returned as it stands
  AJ,       // 'A' -> RC_OK, 'J' -> RC_REPLY_J, anything else is returned as it stands
  A,        // 'A' -> RC_OK, anything else is returned as it stands
  NoCheck,  // every valid reply is success; byte 5 is data
};

// Where the rule applies.
enum class Scope {
  EveryReply,         // byte 5 of every valid reply
  StatusReplyOnly,    // only 7-byte replies; a longer valid reply is data
};

// A command-only request: 7 bytes, length 1, checksum command + 1.
std::array<uint8_t, 7> CommandOnlyRequest(uint8_t command);
// An index request: 8 bytes, length 2, one parameter byte.
std::array<uint8_t, 8> IndexRequest(uint8_t command, uint8_t value);

// What one exchange came to. A refusing status byte can be 0, which reads as RC_OK, so
// whether the command goes on is told apart from the result.
struct Verdict {
  bool accepted;    // the reply is valid and passed the rule: the command goes on with it
  int result;       // when not accepted: the command's result
  int replyLength;  // when accepted: the length of the reply

  // The result of a command that uses nothing of the reply beyond its status.
  int Result() const { return accepted ? RC_OK : result; }
};

// Zero-fills reply[0..capacity), makes one exchange, validates the reply and applies the
// rule: RC_NO_REPLY, RC_BAD_REPLY, or what the rule gives for a refusing status byte.
// The caller has made the transport and argument tests.
Verdict Exchange(QorInterface& transport, const uint8_t* request, size_t requestLength,
                 uint8_t* reply, int capacity, Rule rule, Scope scope);

// Exchange() for a command whose reply carries nothing more than its status; its reply
// capacity is at most kMaxStatusCapacity.
inline constexpr int kMaxStatusCapacity = 64;
int ExchangeForStatus(QorInterface& transport, const uint8_t* request, size_t requestLength,
                      int capacity, Rule rule, Scope scope = Scope::EveryReply);

// Maps a status byte by a rule (the scope has already been decided).
int MapStatus(Rule rule, uint8_t status);

// Wipes memory that held a secret so that the compiler cannot drop the store.
void WipeSecret(void* data, size_t size);

}  // namespace qorlib
