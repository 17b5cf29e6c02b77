// Gathers the bytes of driver writes into requests.
//
// A request longer than one driver write arrives as consecutive writes of kPieceSize bytes;
// the write that completes a frame completes the request, and a shorter write always ends
// it. An HTTP tunnel request is a run of data frames: one of full size (length 1025) waits
// for the next frame, a shorter one completes the request with the data of all of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "Reply.h"

namespace qorsim {

class RequestAssembler {
 public:
  static constexpr size_t kPieceSize = 1031;
  static constexpr uint8_t kHttpCommand = 0x16;
  static constexpr uint16_t kFullHttpDataLength = 1025;
  // HTTP request bytes beyond this are dropped and the request is marked too large.
  static constexpr size_t kMaxHttpRequest = 64 * 1024;
  // The pieces of one request arrive well within this; a partly received request that has
  // waited longer was abandoned and is dropped when the next write comes.
  static constexpr std::chrono::seconds kAbandonedAfter{20};

  struct Request {
    enum class Kind {
      kFrame,      // bytes: one complete, valid frame with a command code
      kHttp,       // bytes: the HTTP request carried by the tunnel's data frames
      kMalformed,  // the bytes gathered were not a valid frame
    };
    Kind kind = Kind::kMalformed;
    Bytes bytes;
    bool httpTooLarge = false;
  };

  // Takes one driver write. `now` is the caller's simulated time. Returns the request once
  // it is complete, nullopt while more writes are expected or when nothing was asked.
  //
  // Input that cannot be a valid frame (no lead-in, a wrong checksum, length 0) ends the
  // request at once as malformed. When that happens inside a full-size write, the following
  // full-size writes that do not begin with the lead-in are taken as the rest of the same
  // broken request and dropped without a reply, up to and including the next shorter write.
  // A complete frame ends the request; bytes after it in the same write are dropped. An
  // empty write with nothing gathered asks nothing.
  std::optional<Request> Take(const uint8_t* data, size_t n,
                              std::chrono::steady_clock::duration now);

  // Drops whatever was partly received: frame bytes and HTTP data frames alike.
  void Clear() { Reset(); }

 private:
  bool HoldsSomething() const { return !pending_.empty() || !http_.empty() || discarding_; }
  void Reset();
  Request Broken(bool writeEndsRequest);
  void AppendHttp(const uint8_t* data, size_t n);

  Bytes pending_;  // bytes of frames not yet complete
  Bytes http_;     // data of the HTTP request's full data frames so far
  bool httpTooLarge_ = false;
  bool discarding_ = false;
  std::chrono::steady_clock::duration lastWrite_{};
};

}  // namespace qorsim
