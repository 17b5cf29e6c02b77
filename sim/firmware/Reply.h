// Status letters and reply frames of the simulated firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qorsim {

using Bytes = std::vector<uint8_t>;
using Status = uint8_t;

// The letter in a status reply. The library names 'A', 'M' and 'J'; the others are this
// firmware's own and reach a library caller as their byte value.
namespace status {
inline constexpr Status kAccepted = 'A';
inline constexpr Status kLoginNeeded = 'M';       // the command needs a firmware login
inline constexpr Status kPasswordRejected = 'J';  // wrong password, or no login to change it
inline constexpr Status kBadFrame = 'F';          // the request is not one valid frame
inline constexpr Status kUnknownCommand = 'U';    // no such command code
inline constexpr Status kBadParameter = 'P';      // wrong request size or a value out of range
inline constexpr Status kNotPossible = 'N';       // not possible in the current configuration
inline constexpr Status kBadFactoryCode = 'K';    // a privileged frame with a wrong factory code
}  // namespace status

// The largest HTTP response the tunnel carries: the library's reply buffer less the frame
// overhead.
inline constexpr size_t kMaxHttpResponse = 51200 - 6;

// A 7-byte status reply.
Bytes StatusReply(Status letter);

// A reply frame around payload, which holds at most 0xFFFF bytes.
Bytes DataReply(std::span<const uint8_t> payload);

}  // namespace qorsim
