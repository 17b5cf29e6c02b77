// Shared pieces of the settings, password, storage and SMART command tests: a library object
// with a scripted transport, recorded waits, wipe observation, frame comparison that keeps
// factory codes out of test output, and runners for the tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LibClock.h"
#include "Frame.h"
#include "Qorlib.h"
#include "ScriptedTransport.h"
#include "SecretFrame.h"

namespace familytest {

using qortest::Bytes;
using qortest::ScriptedTransport;

// "5E 01 61 01 00 23 24" -> bytes.
inline Bytes Hex(const std::string& text) {
  std::istringstream in(text);
  Bytes bytes;
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// A request frame of the given total size: header, parameters from byte 6, checksum.
inline Bytes RequestFrame(size_t size, uint8_t command, const Bytes& params) {
  Bytes frame(size, 0);
  qor::frame::WriteHeader(frame.data(), static_cast<uint16_t>(size - qor::frame::kOverhead),
                          command);
  std::copy(params.begin(), params.end(), frame.begin() + qor::frame::kParamOffset);
  qor::frame::Seal(frame.data(), frame.size());
  return frame;
}

// A valid reply frame whose checksum is then spoiled.
inline Bytes CorruptReply(Bytes frame) {
  frame.back() = static_cast<uint8_t>(frame.back() + 1);
  return frame;
}

// Compares two frames that carry a factory code at [offset, offset + size). The code bytes
// are compared without ever being printed: a mismatch elsewhere prints both frames with
// the code masked.
inline void ExpectFrameHidingCode(const Bytes& actual, const Bytes& expected, size_t offset,
                                  size_t size) {
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_LE(offset + size, actual.size());
  const bool codeMatches = std::equal(actual.begin() + static_cast<long>(offset),
                                      actual.begin() + static_cast<long>(offset + size),
                                      expected.begin() + static_cast<long>(offset));
  EXPECT_TRUE(codeMatches) << "factory code bytes differ (not shown)";
  Bytes maskedActual = actual;
  Bytes maskedExpected = expected;
  std::fill_n(maskedActual.begin() + static_cast<long>(offset), size, 0xEE);
  std::fill_n(maskedExpected.begin() + static_cast<long>(offset), size, 0xEE);
  EXPECT_EQ(maskedActual, maskedExpected);
}

// Also remembers where each request lay, so a wipe can be matched to the request storage.
class RecordingTransport : public ScriptedTransport {
 public:
  int syncSend(const char* request, int requestLength, char* reply, int replyCapacity) override {
    requestAddresses.push_back(request);
    return ScriptedTransport::syncSend(request, requestLength, reply, replyCapacity);
  }
  bool NothingSent() const { return calls.empty() && sends.empty(); }

  std::vector<const char*> requestAddresses;
};

// Replaces the library's waits for the object's life: each wait is recorded, with how far
// the transport had got, and returns at once.
class RecordedWaits {
 public:
  struct Wait {
    std::chrono::milliseconds duration;
    size_t exchangesBefore;
    size_t sendsBefore;
    size_t receivesBefore;
  };

  explicit RecordedWaits(const ScriptedTransport* transport)
      : transport_(transport), previous_(qorlib::gSleep) {
    active_ = this;
    qorlib::gSleep = &Record;
  }
  ~RecordedWaits() {
    qorlib::gSleep = previous_;
    active_ = nullptr;
  }
  RecordedWaits(const RecordedWaits&) = delete;
  RecordedWaits& operator=(const RecordedWaits&) = delete;

  std::vector<Wait> waits;

 private:
  static void Record(std::chrono::milliseconds duration) {
    const ScriptedTransport* t = active_->transport_;
    active_->waits.push_back(
        {duration, t->calls.size(), t->sends.size(), t->recvCapacities.size()});
  }
  static inline RecordedWaits* active_ = nullptr;
  const ScriptedTransport* transport_;
  qorlib::SleepFunction previous_;
};

// Watches the library release secret request storage: for each release, whether it was
// already all zero and whether it is the storage the transport was handed.
class WipeWatch {
 public:
  struct Release {
    bool allZero;
    bool wasTheRequest;
  };

  explicit WipeWatch(const RecordingTransport* transport) : transport_(transport) {
    active_ = this;
    qorlib::gSecretWiped = &Seen;
  }
  ~WipeWatch() {
    qorlib::gSecretWiped = nullptr;
    active_ = nullptr;
  }
  WipeWatch(const WipeWatch&) = delete;
  WipeWatch& operator=(const WipeWatch&) = delete;

  std::vector<Release> releases;

 private:
  // Runs while the storage is still alive, so reading it and comparing its address is sound.
  static void Seen(const uint8_t* data, size_t size) {
    const auto& seen = active_->transport_->requestAddresses;
    const bool wasTheRequest =
        !seen.empty() && reinterpret_cast<const uint8_t*>(seen.back()) == data;
    active_->releases.push_back(
        {std::all_of(data, data + size, [](uint8_t b) { return b == 0; }), wasTheRequest});
  }
  static inline WipeWatch* active_ = nullptr;
  const RecordingTransport* transport_;
};

// A library object of type Lib with a scripted transport attached; waits are recorded.
template <typename Lib>
struct Attached {
  Attached() { lib.QorInitSession(transport); }
  Lib lib;
  RecordingTransport* transport = new RecordingTransport;  // owned by lib
  RecordedWaits waits{transport};
};

template <typename Lib>
using Call = std::function<int(Lib&)>;

// One request a call must send.
template <typename Lib>
struct FrameCase {
  const char* name;
  Call<Lib> call;
  Bytes frame;
  int capacity;
};

template <typename Lib>
void ExpectFrames(const std::vector<FrameCase<Lib>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<Lib> a;
    a.transport->ReplyStatus('A');
    EXPECT_EQ(c.call(a.lib), RC_OK);
    ASSERT_EQ(a.transport->calls.size(), 1u);
    EXPECT_EQ(a.transport->calls[0].request, c.frame);
    EXPECT_EQ(a.transport->calls[0].capacity, c.capacity);
  }
}

// What one call returns for each kind of answer: a 7-byte status reply with 'A', 'M' and
// 'J', and an 8-byte reply whose byte 5 is 'M' (a command with capacity 7 only ever sees
// its first 7 bytes, which no longer form a valid frame).
template <typename Lib>
struct StatusCase {
  const char* name;
  Call<Lib> call;
  int onA;
  int onM;
  int onJ;
  int onLongM;
};

// Runs each case against every kind of answer, and also checks the failures that every
// exchanging command shares: no transport, no reply (0 and -1), a reply with a bad checksum.
template <typename Lib>
void ExpectStatusHandling(const std::vector<StatusCase<Lib>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<Lib> a;
    auto& t = *a.transport;
    t.ReplyStatus('A');
    EXPECT_EQ(c.call(a.lib), c.onA) << "status A";
    t.ReplyStatus('M');
    EXPECT_EQ(c.call(a.lib), c.onM) << "status M";
    t.ReplyStatus('J');
    EXPECT_EQ(c.call(a.lib), c.onJ) << "status J";
    t.ReplyPayload({'M', 0});
    EXPECT_EQ(c.call(a.lib), c.onLongM) << "8-byte reply, byte 5 M";
    t.Fail(0);
    EXPECT_EQ(c.call(a.lib), RC_NO_REPLY) << "exchange gave 0";
    t.Fail(-1);
    EXPECT_EQ(c.call(a.lib), RC_NO_REPLY) << "exchange gave -1";
    t.Reply(CorruptReply(qortest::StatusReply('A')));
    EXPECT_EQ(c.call(a.lib), RC_BAD_REPLY) << "bad checksum";
    EXPECT_EQ(t.calls.size(), 7u) << "one exchange per call";

    Lib detached;
    EXPECT_EQ(c.call(detached), RC_NO_SESSION) << "no transport";
  }
}

// A call with a rejected argument: without a transport it gives the result of whichever
// test runs first; with one, RC_BAD_PARAM. Nothing is sent either way.
template <typename Lib>
struct RefusalCase {
  const char* name;
  Call<Lib> call;
  int withoutTransport;
};

template <typename Lib>
void ExpectRefusals(const std::vector<RefusalCase<Lib>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lib detached;
    EXPECT_EQ(c.call(detached), c.withoutTransport);
    Attached<Lib> a;
    EXPECT_EQ(c.call(a.lib), RC_BAD_PARAM);
    EXPECT_TRUE(a.transport->NothingSent());
  }
}

// One way an exchange can end, scripted on the transport before the call.
struct ExchangeOutcome {
  const char* name;
  std::function<void(RecordingTransport&)> script;
};

// A call that sends a secret: its name and the call.
template <typename Lib>
struct SecretCall {
  const char* name;
  Call<Lib> call;
};

// Runs every call against every outcome and checks that the one request sent satisfies
// checkSent, and that exactly one secret frame was released: the storage the transport was
// handed, already all zero.
template <typename Lib>
void ExpectSecretFramesWiped(const std::vector<SecretCall<Lib>>& calls,
                             const std::vector<ExchangeOutcome>& outcomes,
                             const std::function<void(const Bytes& sent)>& checkSent) {
  for (const auto& command : calls) {
    for (const auto& outcome : outcomes) {
      SCOPED_TRACE(std::string(command.name) + ", " + outcome.name);
      Attached<Lib> a;
      WipeWatch watch(a.transport);
      outcome.script(*a.transport);
      command.call(a.lib);
      ASSERT_EQ(a.transport->calls.size(), 1u);
      checkSent(a.transport->calls[0].request);
      ASSERT_EQ(watch.releases.size(), 1u);
      EXPECT_TRUE(watch.releases[0].wasTheRequest);
      EXPECT_TRUE(watch.releases[0].allZero);
    }
  }
}

}  // namespace familytest
