/*
 * Gathers driver writes in pending_ and cuts complete frames off its front. An ordinary frame is
 * returned at once, while HTTP tunnel frames add their data to http_ until a frame shorter than
 * full size ends the run. Broken input yields a malformed request and can set discarding_, which
 * drops the rest of that write sequence.
 */
#include "RequestAssembler.h"

#include "Frame.h"

namespace qorsim {

namespace frame = qor::frame;

std::optional<RequestAssembler::Request> RequestAssembler::Take(
    const uint8_t* data, size_t n, std::chrono::steady_clock::duration now) {
  // The check runs before lastWrite_ moves and uses a strict comparison: pieces 20 s apart are
  // joined, while 5 s then 26 s starts afresh.
  if (HoldsSomething() && now - lastWrite_ > kAbandonedAfter) Reset();
  lastWrite_ = now;
  const bool endsRequest = n < kPieceSize;

  if (discarding_) {
    if (!frame::HasLeadIn(data, n)) {
      if (endsRequest) discarding_ = false;
      return std::nullopt;
    }
    discarding_ = false;
  }
  // An empty write while something is held still runs the loop; being shorter than a piece, it
  // ends the request as malformed.
  if (n == 0 && !HoldsSomething()) return std::nullopt;

  pending_.insert(pending_.end(), data, data + n);
  for (;;) {
    if (pending_.size() >= frame::kLeadInSize &&
        !frame::HasLeadIn(pending_.data(), pending_.size())) {
      return Broken(endsRequest);
    }
    const size_t size = frame::AnnouncedSize(pending_.data(), pending_.size());
    if (size == 0 || pending_.size() < size) break;
    if (size <= frame::kMinSize || !frame::IsValid(pending_.data(), size)) {
      return Broken(endsRequest);
    }
    if (pending_[frame::kCommandOffset] != kHttpCommand) {
      Request request{Request::Kind::kFrame, Bytes(pending_.begin(), pending_.begin() + size)};
      Reset();
      return request;
    }
    // The data is the payload after the command byte, hence one byte less than the payload.
    AppendHttp(pending_.data() + frame::kParamOffset, size - frame::kOverhead - 1);
    const bool moreFollow = frame::LengthField(pending_.data()) == kFullHttpDataLength;
    // Erasing the frame lets the loop parse a next data frame already gathered in the same write.
    pending_.erase(pending_.begin(), pending_.begin() + size);
    if (!moreFollow) {
      Request request{Request::Kind::kHttp, std::move(http_), httpTooLarge_};
      Reset();
      return request;
    }
  }
  if (endsRequest) return Broken(true);
  return std::nullopt;
}

void RequestAssembler::Reset() {
  pending_.clear();
  http_.clear();
  httpTooLarge_ = false;
  discarding_ = false;
}

RequestAssembler::Request RequestAssembler::Broken(bool writeEndsRequest) {
  Reset();
  discarding_ = !writeEndsRequest;
  return Request{};
}

void RequestAssembler::AppendHttp(const uint8_t* data, size_t n) {
  // An oversized frame's data is dropped whole. What was already gathered stays, and the flag
  // holds until Reset.
  if (http_.size() + n > kMaxHttpRequest) {
    httpTooLarge_ = true;
    return;
  }
  http_.insert(http_.end(), data, data + n);
}

}  // namespace qorsim
