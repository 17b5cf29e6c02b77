// A stand-in for the controller driver, for transport tests that need neither root nor a
// real /dev/qormsrN.
//
// The test executable defines open (and the names glibc routes it to), close, ioctl, usleep
// and sleep itself; a definition in the executable takes precedence over the C library's
// (and over the sanitizer runtime's weak ioctl interceptor). Calls on /dev/qormsr* paths and
// on the descriptors handed out for them go to the one FakeDriver; every other call goes on
// to the real function. While the driver is active, usleep and sleep only record the pause,
// so polling loops and busy retries run at once and their pauses can be asserted exactly.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace qortest {

using Bytes = std::vector<uint8_t>;

// One ioctl request as the driver saw it, before answering.
struct DriverCall {
  int fd;
  unsigned long request;
  uint32_t headerLength;
  std::string signature;  // all 8 bytes of the field
  uint32_t timeOut;
  uint32_t controlCode;
  uint32_t returnCode;  // as passed in, before the driver wrote it
  uint32_t dataLength;  // as passed in
  Bytes data;           // writes only: the first dataLength bytes
};

// How a probe, write or clear request is answered.
struct Answer {
  int call = 0;             // what ioctl returns; -1 sets errno to EIO
  uint32_t returnCode = 0;  // written into the block's return-code field
};

// What one read request delivers.
struct Delivery {
  int call = 0;  // what ioctl returns; -1 delivers nothing
  Bytes bytes;   // copied into the data area (at most 1031)
  // The count written into the data-length field; -1 means bytes.size(). A faulty driver
  // may claim more than it delivered.
  long reported = -1;
};

class FakeDriver {
 public:
  static FakeDriver& Instance();

  // Forgets script and record and turns sleeps into records. The default script is a
  // present, healthy device 0 that takes every write and has nothing to deliver.
  void Activate();
  // Sleeps are real again. Device paths and fake descriptors are still answered, so a
  // test can never reach a real controller.
  void Deactivate();
  bool active() const { return active_; }

  // Script.
  std::set<int> presentDevices{0};
  Answer probe{0, 63};
  std::deque<Answer> writes;  // answered in turn; then writeDefault
  Answer writeDefault{0, 1};
  std::deque<Delivery> reads;  // delivered in turn; then nothing (an empty read)
  Answer clearRead;
  Answer clearWrite;

  void Deliver(const Bytes& bytes) { reads.push_back({0, bytes}); }

  // Record. The trace lists every event in order: "open /dev/qormsr3", "probe",
  // "clear-write", "clear-read", "write <n>", "read", "close", "usleep <us>", "sleep <s>",
  // and "bad-fd" for a request on a descriptor that is not open.
  std::vector<std::string> trace;
  std::vector<DriverCall> calls;
  std::vector<int> openFlags;
  std::set<int> openFds;

  size_t Count(const std::string& event) const;

  // Hooks for the interposed functions.
  static bool IsDevicePath(const char* path);
  static bool IsFakeFd(int fd) { return fd >= kFirstFakeFd && fd < kFirstFakeFd + kFakeFdSpan; }
  int Open(const char* path, int flags);
  int Close(int fd);
  int Ioctl(int fd, unsigned long request, void* arg);
  void Pause(const char* what, unsigned long amount);

 private:
  FakeDriver() = default;
  int Answered(DriverCall call, void* arg, const Answer& answer);
  int Read(DriverCall call, void* arg);

  bool active_ = false;
  int nextFd_ = kFirstFakeFd;
  static constexpr int kFirstFakeFd = 1 << 20;  // far above any real descriptor
  static constexpr int kFakeFdSpan = 1 << 20;
};

}  // namespace qortest
