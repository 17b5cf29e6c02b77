// Faults a simulated controller can be told to show, so that every failure path of the
// transport and its callers can be driven on purpose.
#pragma once

#include <chrono>

namespace qorsim {

// The kinds of driver request, as bits for the set of requests made to fail.
enum class RequestKind : unsigned {
  kProbe = 1u << 0,
  kWrite = 1u << 1,
  kRead = 1u << 2,
  kClearRead = 1u << 3,
  kClearWrite = 1u << 4,
};
inline constexpr unsigned kAllRequestKinds = 0x1F;

// The host's transport gives a write up after 11 busy answers in a row, so a fault of that
// many or more answers every write busy and never takes one: otherwise the count would run
// on into the next write, which would then be taken after fewer busy answers.
inline constexpr int kNeverTaken = 11;

struct Faults {
  int busyAnswers = 0;  // busy answers (return code 6) before each write is taken
  int replyReads = 1;   // reads each reply is spread over
  std::chrono::milliseconds replyDelay{0};  // a reply becomes readable this long after the request
  bool noReply = false;          // requests are taken but never answered
  bool corruptChecksum = false;  // every reply carries a wrong checksum
  unsigned failingRequests = 0;  // RequestKind bits whose ioctl fails with -1 (errno EIO)

  bool Fails(RequestKind kind) const { return (failingRequests & static_cast<unsigned>(kind)) != 0; }
};

}  // namespace qorsim
