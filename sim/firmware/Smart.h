// SMART data of the simulated drives.
//
// SMART command (0x1C): type, drive slot, second value. Types:
//   0  attribute data: 520-byte reply, payload = slot, 0, then the 512-byte attribute block
//   1  threshold data: 520-byte reply, payload = slot, 0, then the 512-byte threshold block
//   4  enable (second value 1) or disable (0) SMART: 8-byte reply, payload = new state, 0
//   8  health: 8-byte reply, payload = 1 when an attribute has crossed its threshold, 0
//   9  state: 8-byte reply, payload = SMART enabled, SMART supported (1)
//   18 summary: 24-byte reply with an 18-byte payload:
//        0 slot  1 SMART enabled  2 health (0 good)  3 temperature in degrees C
//        4..7 power-on hours  8..11 power cycles  12..15 reallocated sectors
//        16..17 pending sectors
//   any other type: status 'A'
// A slot without a drive gives 'N'; so do types 0, 1, 8 and 18 while SMART is disabled.
// The blocks follow the usual drive layout: a 16-bit revision, then 30 entries of 12 bytes,
// and a checksum byte at 511 that makes the block's bytes add up to zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qorsim {

struct SmartFigures {
  uint8_t temperature = 0;
  uint32_t powerOnHours = 0;
  uint32_t powerCycles = 0;
};

inline constexpr size_t kSmartBlockSize = 512;
inline constexpr size_t kSmartSummarySize = 18;

std::array<uint8_t, kSmartBlockSize> SmartAttributeBlock(const SmartFigures& figures);
std::array<uint8_t, kSmartBlockSize> SmartThresholdBlock();
std::array<uint8_t, kSmartSummarySize> SmartSummary(uint8_t slot, bool enabled,
                                                    const SmartFigures& figures);

}  // namespace qorsim
