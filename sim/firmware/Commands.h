// The management commands: one request frame in, one reply frame out.
//
// Commands that change the storage configuration or a setting need a management login
// (0x14) and answer 'M' without one: 0x24, 0x31, 0x33-0x37, 0x39, 0x40-0x43, 0x50-0x55,
// 0x60-0x64. Setting the password (0x32) answers 'J' without a login. The privileged frames
// (0x10, 0x11, 0x12, 0x17, 0x1D) carry a factory code instead and answer 'K' when it is
// wrong. The rest (queries, identify, beeper mute, logo pages, SMART, SNMP) need nothing.
// A request of the wrong size or with a value out of range answers 'P'; a change the
// configuration does not allow answers 'N'; an unknown command code answers 'U'.
#pragma once

#include <span>

#include "Controller.h"
#include "Reply.h"

namespace qorsim {

// frame is one complete, valid request frame with a command code.
Bytes AnswerFrame(Controller& controller, std::span<const uint8_t> frame);

}  // namespace qorsim
