// The controller driver's message channel for one simulated controller: what the driver
// does with each ioctl request once the request has passed the checks every request gets.
//
// The write direction hands each piece to the firmware at once. The read direction queues
// the firmware's replies and delivers them, at most one reply's bytes per read. It holds at
// most kMaxWaitingReplies; while it is full, writes are answered busy, so that a client
// that writes and never reads cannot make the queue grow without end. Clearing the
// read direction drops every reply not yet read. Clearing the write direction drops a
// request the firmware has only partly received, except between the pieces of a long
// request: the transport clears before every full piece, and those clears must not cut its
// own request apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "ControlBlock.h"
#include "Faults.h"
#include "Firmware.h"

namespace qorsim {

// Who makes a request: the connection that stands for one open descriptor, and the
// process and thread calling through it.
struct Caller {
  uint64_t session = 0;
  int32_t pid = 0;
  int32_t tid = 0;
};

struct CallResult {
  int result = 0;  // 0 or -1, as the ioctl call returns it
  int error = 0;   // errno when result is -1
};

class DriverChannel {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxWaitingReplies = 64;

  DriverChannel(int controllerNumber, const Faults& faults);

  // Answers one request; the block is the caller's, already checked, and is updated the
  // way the driver updates it (return code, data length, delivered data).
  CallResult Handle(RequestKind kind, const Caller& caller, qor::driver::ControlBlock& block,
                    Clock::time_point now);

  // A descriptor went away: a request it was still writing is dropped from the firmware,
  // and replies to its requests that nobody has read are discarded.
  void Forget(uint64_t session);

  void Tick(Clock::time_point now);

 private:
  struct PendingReply {
    uint64_t session;  // whose request it answers
    std::vector<uint8_t> bytes;
    size_t delivered = 0;
    size_t perRead = 0;  // at most this many bytes per read (the split fault)
    Clock::time_point readyAt;
  };

  CallResult Write(const Caller& caller, qor::driver::ControlBlock& block, Clock::time_point now);
  void Read(const Caller& caller, qor::driver::ControlBlock& block, Clock::time_point now);
  void ClearWrite(const Caller& caller);
  void Queue(uint64_t session, std::vector<uint8_t> reply, Clock::time_point now);
  void DropPartialRequest();
  bool IsBetweenPieces(const Caller& caller) const;

  Firmware firmware_;
  Faults faults_;
  std::deque<PendingReply> replies_;
  int busyAnswered_ = 0;  // busy answers given to the write now being retried
  // The session whose request the firmware has only partly received, and the thread that
  // is between its pieces (none once that thread has gone on to read).
  std::optional<uint64_t> partialSession_;
  std::optional<std::pair<uint64_t, int32_t>> betweenPieces_;
};

}  // namespace qorsim
