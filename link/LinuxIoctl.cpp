#include "LinuxIoctl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ControlBlock.h"
#include "Frame.h"

const char* UniqueString = "QORMSR";

namespace {

using qor::driver::ControlBlock;
using qor::driver::kPieceSize;

constexpr unsigned kBusyPauseSeconds = 1;
constexpr int kMaxBusyAnswers = 10;  // the write fails at the 11th busy answer, after its pause
constexpr useconds_t kEmptyReadPauseUs = 1000;
constexpr int64_t kEmptyReadsPerTimeOutUnit = 1000;
constexpr useconds_t kPiecePauseUs = 50000;  // lets the driver hand a full piece on

// Every request starts from a zeroed block, so the bytes the channel does not own (the
// signature's tail, the return code) never carry anything over from an earlier call.
void Prepare(ControlBlock& block, uint32_t controlCode, uint32_t dataLength) {
  std::memset(&block, 0, sizeof block);
  block.headerLength = qor::driver::kHeaderLength;
  std::memcpy(block.signature, UniqueString, qor::driver::kSignatureSize);
  block.timeOut = qor::driver::kTimeOut;
  block.controlCode = controlCode;
  block.dataLength = dataLength;
}

// Issues a prepared write until the driver takes it or it has to be given up. A busy
// driver is given time to drain; an answer that is neither taken nor busy is retried at
// once, but only a bounded number of times so a confused driver cannot hang the caller.
bool IssueWrite(int fd, ControlBlock& block) {
  int busyAnswers = 0;
  int oddAnswers = 0;
  for (;;) {
    if (ioctl(fd, qor::driver::kRequestWrite, &block) == -1) return false;
    switch (block.returnCode) {
      case qor::driver::kReturnWriteTaken:
        return true;
      case qor::driver::kReturnWriteBusy:
        sleep(kBusyPauseSeconds);
        if (++busyAnswers > kMaxBusyAnswers) return false;
        break;
      default:
        if (++oddAnswers >= LinuxIoctlInterface::kMaxOddWriteAnswers) return false;
        break;
    }
  }
}

// The pieces of one reply as they arrive. What fits is stored in the caller's buffer; the
// first bytes are also kept apart, because they announce the frame's size even when the
// caller's buffer is too small to hold them.
class ReplyAssembly {
 public:
  ReplyAssembly(char* buffer, size_t room) : buffer_(buffer), room_(room) {}

  // Takes one piece; true once the bytes that arrived make the whole announced frame.
  bool Take(const uint8_t* piece, size_t size) {
    const size_t kept = std::min(size, room_ - stored_);
    std::memcpy(buffer_ + stored_, piece, kept);
    stored_ += kept;
    const size_t toHead = std::min(size, sizeof head_ - headSize_);
    std::memcpy(head_ + headSize_, piece, toHead);
    headSize_ += toHead;
    arrived_ += size;
    const size_t whole = qor::frame::AnnouncedSize(head_, headSize_);
    return whole != 0 && arrived_ >= whole;
  }

  size_t stored() const { return stored_; }

 private:
  char* buffer_;
  size_t room_;
  size_t stored_ = 0;
  size_t arrived_ = 0;
  uint8_t head_[qor::frame::kMinSize] = {};
  size_t headSize_ = 0;
};

}  // namespace

LinuxIoctlInterface::~LinuxIoctlInterface() {
  if (nDeviceFd != -1) {
    close(nDeviceFd);
    nDeviceFd = -1;
  }
}

bool LinuxIoctlInterface::init(int n) {
  char path[255] = {};
  std::snprintf(path, sizeof path, "%s%d", qor::driver::kNodePrefix, n);
  nDeviceFd = open(path, O_RDWR);
  if (nDeviceFd == -1) return false;

  ControlBlock block;
  Prepare(block, qor::driver::kProbeControlCode, 0);
  if (ioctl(nDeviceFd, qor::driver::kRequestProbe, &block) == 0 &&
      block.returnCode == qor::driver::kReturnProbeOk) {
    ClearReadWriteBuffer();  // a stale exchange must not answer our first request
    return true;
  }
  close(nDeviceFd);
  nDeviceFd = -1;
  return false;
}

int LinuxIoctlInterface::send(const char* data, int length) {
  // Callers never pass more than one piece; refusing it keeps the data area intact.
  if (length < 0 || static_cast<size_t>(length) > kPieceSize) return 0;
  ControlBlock block;
  Prepare(block, qor::driver::kRequestWrite, static_cast<uint32_t>(length));
  if (length > 0) std::memcpy(block.data, data, static_cast<size_t>(length));
  const bool taken = IssueWrite(nDeviceFd, block);
  // A login frame carries a password, a privileged one a factory code: no copy of either
  // stays behind on the stack once the driver has had the bytes.
  explicit_bzero(block.data, static_cast<size_t>(length));
  return taken ? length : 0;
}

// Gathers reads until the bytes that arrived make one whole frame, the read call fails, or
// the budget of empty reads is spent. Reads that deliver bytes do not touch the budget.
//
// Nothing is stored past `capacity`. A reply that does not fit is still read to its end and
// the excess dropped: that leaves the driver's read buffer empty for the next exchange. The
// result is then `capacity`, the bytes stored, which the caller's frame validation rejects
// because the announced length no longer matches. A capacity of 0 or less reads nothing.
int LinuxIoctlInterface::recv(char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  ReplyAssembly reply(buffer, static_cast<size_t>(capacity));

  ControlBlock block;
  Prepare(block, qor::driver::kRequestRead, 0);
  int64_t emptyReads = 0;
  const int64_t budget = static_cast<int64_t>(nTimeOut) * kEmptyReadsPerTimeOutUnit;

  for (;;) {
    block.dataLength = kPieceSize;
    if (ioctl(nDeviceFd, qor::driver::kRequestRead, &block) == -1) break;
    // The driver's count is not trusted past the data area.
    const size_t delivered = std::min<size_t>(block.dataLength, kPieceSize);
    if (delivered == 0) {
      ++emptyReads;
      usleep(kEmptyReadPauseUs);
    } else if (reply.Take(block.data, delivered)) {
      break;
    }
    if (emptyReads > budget) break;
  }
  return static_cast<int>(reply.stored());
}

int LinuxIoctlInterface::syncSend(const char* request, int requestLength, char* reply,
                                  int replyCapacity) {
  const int piece = static_cast<int>(kPieceSize);
  int offset = 0;
  // The results of the full pieces are not examined: only the final piece decides whether
  // a reply is awaited.
  for (; requestLength - offset > piece; offset += piece) {
    ClearReadWriteBuffer();
    send(request + offset, piece);
    usleep(kPiecePauseUs);
  }
  if (send(request + offset, requestLength - offset) == 0) return 0;
  return recv(reply, replyCapacity);
}

void LinuxIoctlInterface::setTimeOut(int t) {
  if (t >= 0) nTimeOut = t;
}

bool LinuxIoctlInterface::ClearReadBuffer() { return Clear(qor::driver::kRequestClearRead); }

bool LinuxIoctlInterface::ClearWriteBuffer() { return Clear(qor::driver::kRequestClearWrite); }

bool LinuxIoctlInterface::ClearReadWriteBuffer() { return ClearWriteBuffer() && ClearReadBuffer(); }

bool LinuxIoctlInterface::Clear(unsigned long request) {
  ControlBlock block;
  Prepare(block, static_cast<uint32_t>(request), static_cast<uint32_t>(kPieceSize));
  return ioctl(nDeviceFd, request, &block) != -1;
}
