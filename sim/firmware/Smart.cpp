/*
 * Builds the SMART attribute block, the threshold block and the 18-byte summary for one simulated
 * drive from its live figures. Both blocks walk the same kAttributes table, so entry i sits at the
 * same offset in each. SealBlock runs last so that the checksum covers every byte already written.
 */
#include "Smart.h"

#include <numeric>

#include "Frame.h"

namespace qorsim {
namespace {

// Entry i starts at kFirstEntry + i × kEntrySize. The nine attributes fill bytes 2..109, and the
// remaining entry slots stay zero.
constexpr size_t kEntrySize = 12;
constexpr size_t kFirstEntry = 2;
constexpr uint16_t kRevision = 0x0010;

struct Attribute {
  uint8_t id;
  uint16_t flags;
  uint8_t threshold;
};

constexpr Attribute kAttributes[] = {
    {1, 0x000F, 51},   // read error rate
    {3, 0x0003, 21},   // spin-up time
    {4, 0x0032, 0},    // start/stop count
    {5, 0x0033, 10},   // reallocated sectors
    {9, 0x0032, 0},    // power-on hours
    {12, 0x0032, 0},   // power cycles
    {194, 0x0022, 0},  // temperature
    {197, 0x0012, 0},  // pending sectors
    {199, 0x003E, 0},  // interface CRC errors
};

// Writes the low 48 bits of v in little-endian order; any higher bits are dropped.
void PutRaw48(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 6; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sums bytes 0..510 and stores the two's complement of the sum's low byte. A sum ending in 0x37
// gives 0xC9. A sum ending in 0x00 stores 0, because 0x100 truncates to zero.
void SealBlock(std::array<uint8_t, kSmartBlockSize>& block) {
  const unsigned sum = std::accumulate(block.begin(), block.end() - 1, 0u);
  block.back() = static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

}  // namespace

std::array<uint8_t, kSmartBlockSize> SmartAttributeBlock(const SmartFigures& figures) {
  std::array<uint8_t, kSmartBlockSize> block{};
  qor::frame::PutLE16(&block[0], kRevision);
  for (size_t i = 0; i < std::size(kAttributes); ++i) {
    const Attribute& a = kAttributes[i];
    uint8_t* entry = &block[kFirstEntry + i * kEntrySize];
    uint8_t value = 100;
    uint64_t raw = 0;
    // Attributes not listed keep value 100 and raw 0. Attributes 4 and 12 both report the
    // power-cycle count.
    switch (a.id) {
      case 3:
        value = 97;
        raw = 4200;
        break;
      case 4:
      case 12: raw = figures.powerCycles; break;
      case 9:
        value = 98;
        raw = figures.powerOnHours;
        break;
      case 194:
        // The value falls as the drive warms, so 35 °C gives 65.
        value = static_cast<uint8_t>(100 - figures.temperature);
        raw = figures.temperature;
        break;
      case 199: value = 200; break;
      default: break;
    }
    entry[0] = a.id;
    qor::frame::PutLE16(entry + 1, a.flags);
    // The same value goes into bytes 3 and 4 of the entry.
    entry[3] = value;
    entry[4] = value;
    PutRaw48(entry + 5, raw);
  }
  // These fields lie just past the 30 entry slots, which end at 2 + 30 × 12 = 362.
  block[362] = 0x82;  // off-line data collection completed
  block[367] = 0x5B;  // off-line capabilities
  qor::frame::PutLE16(&block[368], 0x0003);
  block[370] = 0x01;  // error logging supported
  block[372] = 2;     // short self-test, minutes
  block[373] = 180;   // extended self-test, minutes
  SealBlock(block);
  return block;
}

std::array<uint8_t, kSmartBlockSize> SmartThresholdBlock() {
  std::array<uint8_t, kSmartBlockSize> block{};
  qor::frame::PutLE16(&block[0], kRevision);
  for (size_t i = 0; i < std::size(kAttributes); ++i) {
    block[kFirstEntry + i * kEntrySize] = kAttributes[i].id;
    block[kFirstEntry + i * kEntrySize + 1] = kAttributes[i].threshold;
  }
  SealBlock(block);
  return block;
}

std::array<uint8_t, kSmartSummarySize> SmartSummary(uint8_t slot, bool enabled,
                                                    const SmartFigures& figures) {
  std::array<uint8_t, kSmartSummarySize> s{};
  s[0] = slot;
  s[1] = enabled ? 1 : 0;
  // Health is always reported as good, and bytes 12..17 stay zero.
  s[2] = 0;
  s[3] = figures.temperature;
  qor::frame::PutLE32(&s[4], figures.powerOnHours);
  qor::frame::PutLE32(&s[8], figures.powerCycles);
  return s;
}

}  // namespace qorsim
