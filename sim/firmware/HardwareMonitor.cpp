/*
 * Derives every reading from a per-controller seed and the simulated uptime, keeping no state
 * between calls. Wander hashes the seed, a sensor number and the current 3 s period into a small
 * offset. Read and DriveTemperature add these offsets to fixed nominal values, and Payload packs a
 * SensorReadings into the 36-byte reply layout.
 */
#include "HardwareMonitor.h"

#include "Frame.h"

namespace qorsim {
namespace {

constexpr std::chrono::seconds kReadingPeriod{3};

// Integer mixer: nearby inputs give unrelated outputs, so neighbouring controller numbers, sensors
// and periods get independent offsets.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Nominal {
  std::string_view name;
  uint16_t millivolts;
};

constexpr Nominal kVoltages[] = {{"12V", 12000}, {"5V", 5000},   {"3.3V", 3300},
                                 {"2.5V", 2500}, {"1.5V", 1500}, {"1.25V", 1250}};

// Fans take sensor numbers 0 and 1, voltages 2 to 7, temperatures 8 and 9, and drive slots 16
// upward, so no two sensors share a Wander stream.
enum Sensor : unsigned { kFan0 = 0, kVoltage0 = 2, kTemperature0 = 8, kDrive0 = 16 };

}  // namespace

HardwareMonitor::HardwareMonitor(int controllerNumber)
    : seed_(Mix(static_cast<uint64_t>(controllerNumber))) {}

int HardwareMonitor::Wander(unsigned sensor, std::chrono::steady_clock::duration uptime,
                            int amplitude) const {
  // Each 3 s of uptime is one period, so a reading holds still within a period; 7 s, for example,
  // is period 2. The remainder modulo 2a+1 spans 0 to 2a, so amplitude 60 gives -60 to 60.
  const auto period = static_cast<uint64_t>(uptime / kReadingPeriod);
  const uint64_t h = Mix(seed_ ^ Mix(sensor) ^ Mix(period << 8));
  return static_cast<int>(h % static_cast<uint64_t>(2 * amplitude + 1)) - amplitude;
}

SensorReadings HardwareMonitor::Read(std::chrono::steady_clock::duration uptime) const {
  SensorReadings r;
  for (unsigned i = 0; i < r.fanRpm.size(); ++i) {
    // Fan 0 reads 2940 to 3060 RPM and fan 1 reads 3090 to 3210.
    r.fanRpm[i] = static_cast<uint16_t>(3000 + 150 * i + Wander(kFan0 + i, uptime, 60));
  }
  for (unsigned i = 0; i < r.voltages.size(); ++i) {
    // The spread uses integer division: 12000 mV wanders by up to 60, and 1250 mV by up to 6.
    const Nominal& n = kVoltages[i];
    // Within about half a percent of nominal.
    const int spread = n.millivolts / 200;
    r.voltages[i] = {n.name,
                     static_cast<uint16_t>(n.millivolts + Wander(kVoltage0 + i, uptime, spread)),
                     n.millivolts};
  }
  r.temperatures[0] = static_cast<uint8_t>(45 + Wander(kTemperature0, uptime, 2));
  r.temperatures[1] = static_cast<uint8_t>(33 + Wander(kTemperature0 + 1, uptime, 1));
  r.powerStatus = 0x03;
  r.upsStatus = 0;
  return r;
}

uint8_t HardwareMonitor::DriveTemperature(unsigned slot,
                                          std::chrono::steady_clock::duration uptime) const {
  // Slots cycle through bases 31 to 34 and wander by 1, so drives read 30 to 35 degrees C.
  return static_cast<uint8_t>(31 + slot % 4 + Wander(kDrive0 + slot, uptime, 1));
}

Bytes HardwareMonitor::Payload(const SensorReadings& r) {
  // Sized up front (layout in the header): g++ 12 misreads inserts into a tiny vector as
  // overflows.
  Bytes p(4 + 2 * r.fanRpm.size() + 4 * r.voltages.size() + r.temperatures.size() + 2);
  // Count bytes come from the array sizes, so with the fixed SensorReadings arrays the buffer is 4
  // + 4 + 24 + 2 + 2 = 36 bytes.
  p[0] = static_cast<uint8_t>(r.fanRpm.size());
  p[1] = static_cast<uint8_t>(r.voltages.size());
  p[2] = static_cast<uint8_t>(r.temperatures.size());
  p[3] = r.powerSupplies;
  size_t at = 4;
  auto putWord = [&p, &at](uint16_t v) {
    qor::frame::PutLE16(&p[at], v);
    at += 2;
  };
  for (uint16_t rpm : r.fanRpm) putWord(rpm);
  for (const VoltageReading& v : r.voltages) {
    putWord(v.millivolts);
    putWord(v.nominal);
  }
  for (uint8_t t : r.temperatures) p[at++] = t;
  p[at++] = r.powerStatus;
  p[at] = r.upsStatus;
  return p;
}

}  // namespace qorsim
