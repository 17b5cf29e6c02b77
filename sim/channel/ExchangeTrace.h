// The trace of exchanges: one line for every exchange when it ends, and an OVERLAP line
// whenever one process runs two exchanges at once.
//
// An exchange is seen from the thread that makes it, the way the transport makes one: on
// one controller, it begins with the thread's first write there after it last read there
// (or its first write there ever), takes in the thread's further pieces and the clears
// between them, then the thread's reads. It ends when the bytes the thread has read make
// one whole reply frame, when the thread starts anew on that controller (a new request, a
// clear after reading), when its descriptor is closed or its process ends, or when the
// simulator stops.
//
// Two exchanges of one process overlap when a thread goes on with an exchange (a further
// piece, a clear between pieces, a read) after another exchange of the same process has
// begun, on any controller and in any thread. The OVERLAP line is written at that moment.
// A thread that gave up on its exchange and never touches it again does not count: it is
// only the going on that proves overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "DriverChannel.h"

namespace qorsim {

class ExchangeTrace {
 public:
  using Clock = std::chrono::system_clock;

  // Lines go to `out`, flushed one by one; the caller keeps the stream open.
  explicit ExchangeTrace(std::FILE* out) : out_(out) {}
  ExchangeTrace(const ExchangeTrace&) = delete;
  ExchangeTrace& operator=(const ExchangeTrace&) = delete;

  // Bytes the driver took from a write of `caller` on `controller`.
  void OnWrite(const Caller& caller, int controller, const uint8_t* data, size_t n,
               Clock::time_point now);
  // A read, with the bytes it delivered (none for an empty read).
  void OnRead(const Caller& caller, int controller, const uint8_t* data, size_t n,
              Clock::time_point now);
  void OnClear(const Caller& caller, int controller, Clock::time_point now);
  void OnSessionClosed(uint64_t session, Clock::time_point now);
  // Ends every exchange still under way.
  void Finish(Clock::time_point now);

 private:
  struct Key {  // process, thread, controller
    int32_t pid;
    int32_t tid;
    int controller;
    auto operator<=>(const Key&) const = default;
  };

  struct Exchange {
    uint64_t order = 0;  // begin order over all exchanges
    uint64_t session = 0;
    Clock::time_point begunAt;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    bool reading = false;
    bool overlapReported = false;
  };

  struct LatestBegin {
    uint64_t order = 0;
    int controller = 0;
    int32_t tid = 0;
    Clock::time_point at;
  };

  void GoOn(const Key& key, Exchange& exchange, Clock::time_point now);
  Exchange& Begin(const Key& key, uint64_t session, Clock::time_point now);
  void End(std::map<Key, Exchange>::iterator it, const char* how, Clock::time_point now);

  std::FILE* out_;
  uint64_t nextOrder_ = 1;
  std::map<Key, Exchange> underWay_;            // at most one per thread and controller
  std::map<int32_t, LatestBegin> latestBegin_;  // per process with an exchange under way
};

}  // namespace qorsim
