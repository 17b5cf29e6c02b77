// Control blocks as the transport fills them, for tests that talk to the driver channel
// below the transport.
#pragma once

#include <cstdint>
#include <cstring>

#include "ControlBlock.h"

namespace qorsim::test {

inline qor::driver::ControlBlock Block(uint32_t controlCode, uint32_t dataLength) {
  qor::driver::ControlBlock block{};
  block.headerLength = qor::driver::kHeaderLength;
  std::memcpy(block.signature, qor::driver::kSignature, qor::driver::kSignatureSize);
  block.timeOut = qor::driver::kTimeOut;
  block.controlCode = controlCode;
  block.dataLength = dataLength;
  return block;
}

}  // namespace qorsim::test
