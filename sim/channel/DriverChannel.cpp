/*
 * Simulates one controller's driver channel. Handle checks for an injected failure, then routes
 * each request kind to a write, read or clear step. A write passes its bytes to the firmware and
 * queues any completed reply with its delay and per-read split. A read drains the front reply. Two
 * optionals record the session whose request is half delivered and the thread between its pieces.
 * That thread's clear-write leaves the partial request alone, and its read ends that protection.
 */
#include "DriverChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qorsim {

using qor::driver::ControlBlock;

DriverChannel::DriverChannel(int controllerNumber, const Faults& faults)
    : firmware_(controllerNumber), faults_(faults) {}

CallResult DriverChannel::Handle(RequestKind kind, const Caller& caller, ControlBlock& block,
                                 Clock::time_point now) {
  // A configured failure answers like a failed ioctl with EIO, before the block is touched.
  if (faults_.Fails(kind)) return {-1, EIO};
  switch (kind) {
    case RequestKind::kProbe:
      block.returnCode = qor::driver::kReturnProbeOk;
      return {};
    case RequestKind::kWrite:
      return Write(caller, block, now);
    case RequestKind::kRead:
      Read(caller, block, now);
      return {};
    case RequestKind::kClearRead:
      replies_.clear();
      return {};
    case RequestKind::kClearWrite:
      ClearWrite(caller);
      return {};
  }
  return {-1, EINVAL};
}

CallResult DriverChannel::Write(const Caller& caller, ControlBlock& block, Clock::time_point now) {
  // busyAnswered_ counts busy answers to the write being retried, capped at faults_.busyAnswers.
  // With busyAnswers = 2, two attempts are busy and the third is taken, which resets the count. A
  // value at or above kNeverTaken keeps every write busy.
  if (faults_.busyAnswers >= kNeverTaken || busyAnswered_ < faults_.busyAnswers) {
    busyAnswered_ = std::min(busyAnswered_ + 1, faults_.busyAnswers);
    block.returnCode = qor::driver::kReturnWriteBusy;
    return {};
  }
  // A full queue answers busy without counting toward the busy fault and without reaching the
  // firmware.
  if (replies_.size() >= kMaxWaitingReplies) {
    block.returnCode = qor::driver::kReturnWriteBusy;
    return {};
  }
  busyAnswered_ = 0;
  block.returnCode = qor::driver::kReturnWriteTaken;
  // An empty write carries nothing for the firmware.
  if (block.dataLength == 0) return {};

  // No reply means the firmware holds only part of a request. The session and thread are
  // remembered so that clears between pieces do not discard it.
  std::optional<std::vector<uint8_t>> reply = firmware_.Write(block.data, block.dataLength);
  if (!reply) {
    partialSession_ = caller.session;
    betweenPieces_ = std::make_pair(caller.session, caller.tid);
    return {};
  }
  partialSession_.reset();
  betweenPieces_.reset();
  if (!faults_.noReply) Queue(caller.session, std::move(*reply), now);
  return {};
}

void DriverChannel::Queue(uint64_t session, std::vector<uint8_t> reply, Clock::time_point now) {
  if (reply.empty()) return;
  if (faults_.corruptChecksum) reply.back() ^= 0xFF;
  const size_t reads = static_cast<size_t>(std::max(faults_.replyReads, 1));
  // Ceiling division spreads a reply over replyReads reads. For example, 10 bytes over 3 reads
  // gives 4 per read, delivered as 4, 4, 2.
  const size_t perRead = (reply.size() + reads - 1) / reads;
  replies_.push_back(PendingReply{session, std::move(reply), 0, perRead, now + faults_.replyDelay});
}

void DriverChannel::Read(const Caller& caller, ControlBlock& block, Clock::time_point now) {
  // The thread that wrote the first pieces of a request has gone on to read: whatever it
  // clears next starts something new.
  if (IsBetweenPieces(caller)) betweenPieces_.reset();
  const size_t room = block.dataLength;  // already checked against the data area
  // Zeroed first, so a read with nothing queued, or nothing ready yet, reports an empty read.
  block.dataLength = 0;
  if (replies_.empty() || now < replies_.front().readyAt) return;

  PendingReply& front = replies_.front();
  // One read never crosses into the next reply, however large room is.
  const size_t count = std::min({room, front.perRead, front.bytes.size() - front.delivered});
  std::memcpy(block.data, front.bytes.data() + front.delivered, count);
  front.delivered += count;
  block.dataLength = static_cast<uint32_t>(count);
  if (front.delivered == front.bytes.size()) replies_.pop_front();
}

bool DriverChannel::IsBetweenPieces(const Caller& caller) const {
  return betweenPieces_ == std::make_pair(caller.session, caller.tid);
}

void DriverChannel::ClearWrite(const Caller& caller) {
  if (!IsBetweenPieces(caller)) DropPartialRequest();
}

void DriverChannel::DropPartialRequest() {
  firmware_.ClearInput();
  partialSession_.reset();
  betweenPieces_.reset();
}

void DriverChannel::Forget(uint64_t session) {
  if (partialSession_ == session) DropPartialRequest();
  std::erase_if(replies_, [session](const PendingReply& r) { return r.session == session; });
}

void DriverChannel::Tick(Clock::time_point now) { firmware_.Tick(now); }

}  // namespace qorsim
