// The driver control block: the record passed by address with every ioctl request on a
// controller node /dev/qormsrN. All numbers are 32-bit unsigned in the host's byte order.
// Both the transport and anything standing in for the driver read this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::driver {

inline constexpr char kSignature[] = "QORMSR";  // copied without its terminating zero
inline constexpr size_t kSignatureSize = 6;
inline constexpr uint32_t kHeaderLength = 28;   // size of the header, offsets 0..27
inline constexpr uint32_t kTimeOut = 10000;     // put into every request
inline constexpr size_t kPieceSize = 1031;      // most bytes one write or read carries
inline constexpr const char* kNodePrefix = "/dev/qormsr";

// ioctl request numbers. The control code field carries the request number itself,
// except for the probe, which carries only its low twelve bits.
inline constexpr unsigned long kRequestRead = 0x90000801;
inline constexpr unsigned long kRequestWrite = 0x90000802;
inline constexpr unsigned long kRequestClearRead = 0x90000803;
inline constexpr unsigned long kRequestClearWrite = 0x90000804;
inline constexpr unsigned long kRequestProbe = 0x90000806;
inline constexpr uint32_t kProbeControlCode = 0x806;

// Return codes the driver writes.
inline constexpr uint32_t kReturnProbeOk = 63;  // the device is a controller of this driver
inline constexpr uint32_t kReturnWriteTaken = 1;
inline constexpr uint32_t kReturnWriteBusy = 6;

struct ControlBlock {
  uint32_t headerLength;  // 28
  char signature[8];      // "QORMSR"; bytes 6..7 are not written by the channel
  uint32_t timeOut;       // 10000 in every request
  uint32_t controlCode;   // per request; see the request numbers above
  uint32_t returnCode;    // written by the driver after the probe and a write
  uint32_t dataLength;    // bytes in data; after a read, what the driver delivered
  uint8_t data[kPieceSize];  // bytes written, or delivered by a read
};

static_assert(offsetof(ControlBlock, signature) == 4);
static_assert(offsetof(ControlBlock, timeOut) == 12);
static_assert(offsetof(ControlBlock, controlCode) == 16);
static_assert(offsetof(ControlBlock, returnCode) == 20);
static_assert(offsetof(ControlBlock, dataLength) == 24);
static_assert(offsetof(ControlBlock, data) == kHeaderLength);

}  // namespace qor::driver
