// An in-memory transport for library tests: records every request (bytes and reply
// capacity) and plays back scripted replies, including failures and corrupt frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "Frame.h"
#include "LinuxIoctl.h"

namespace qortest {

using Bytes = std::vector<uint8_t>;

// A well-formed reply frame carrying payload.
inline Bytes ReplyFrame(const Bytes& payload) {
  Bytes frame(payload.size() + qor::frame::kOverhead);
  frame[0] = qor::frame::kLeadIn0;
  frame[1] = qor::frame::kLeadIn1;
  frame[2] = qor::frame::kLeadIn2;
  qor::frame::PutLE16(frame.data() + 3, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + 5);
  qor::frame::Seal(frame.data(), frame.size());
  return frame;
}

// The 7-byte status reply with the given letter.
inline Bytes StatusReply(uint8_t letter) { return ReplyFrame({letter}); }

class ScriptedTransport : public QorInterface {
 public:
  struct Call {
    Bytes request;
    int capacity;
  };
  // What one exchange answers: the bytes to deliver, or a bare result (0 or -1).
  struct Answer {
    Bytes bytes;
    int result;  // used when bytes is empty
  };

  explicit ScriptedTransport(int* destroyed = nullptr) : destroyed_(destroyed) {}
  ~ScriptedTransport() override {
    if (destroyed_) ++*destroyed_;
  }

  void Reply(const Bytes& bytes) { answers_.push_back({bytes, 0}); }
  void ReplyStatus(uint8_t letter) { Reply(StatusReply(letter)); }
  void ReplyPayload(const Bytes& payload) { Reply(ReplyFrame(payload)); }
  void Fail(int result = 0) { answers_.push_back({{}, result}); }

  // Exchanges beyond the script answer as a transport with nothing to say: 0.
  int syncSend(const char* request, int requestLength, char* reply, int replyCapacity) override {
    calls.push_back({Bytes(request, request + std::max(requestLength, 0)), replyCapacity});
    if (answers_.empty()) return 0;
    Answer answer = answers_.front();
    answers_.pop_front();
    if (answer.bytes.empty()) return answer.result;
    const size_t n = std::min(answer.bytes.size(), static_cast<size_t>(replyCapacity));
    std::memcpy(reply, answer.bytes.data(), n);
    return static_cast<int>(n);
  }

  // The reset command writes with send and reads with recv.
  int send(const char* data, int length) override {
    sends.push_back(Bytes(data, data + std::max(length, 0)));
    return sendResult.value_or_length(length);
  }
  int recv(char* buffer, int capacity) override {
    recvCapacities.push_back(capacity);
    if (answers_.empty()) return 0;
    Answer answer = answers_.front();
    answers_.pop_front();
    if (answer.bytes.empty()) return answer.result;
    const size_t n = std::min(answer.bytes.size(), static_cast<size_t>(capacity));
    std::memcpy(buffer, answer.bytes.data(), n);
    return static_cast<int>(n);
  }

  struct SendResult {
    bool overridden = false;
    int value = 0;
    int value_or_length(int length) const { return overridden ? value : length; }
  };
  void FailSends(int result) { sendResult = {true, result}; }

  std::vector<Call> calls;
  std::vector<Bytes> sends;
  std::vector<int> recvCapacities;
  SendResult sendResult;

 private:
  std::deque<Answer> answers_;
  int* destroyed_;
};

}  // namespace qortest
