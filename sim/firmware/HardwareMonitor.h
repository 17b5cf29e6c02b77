// Simulated sensors: fans, voltages, temperatures, power supplies and UPS, with readings
// that wander a little around their nominal values as simulated time passes.
//
// Hardware monitor reply payload (0x1B), 36 bytes:
//   0 fans (2)  1 voltages (6)  2 temperatures (2)  3 power supplies (2)
//   4..7    fan speeds in RPM, 16-bit each
//   8..31   voltages, 4 bytes each: the reading and the nominal value, 16-bit millivolts,
//           in the order 12V, 5V, 3.3V, 2.5V, 1.5V, 1.25V
//   32..33  temperatures in degrees C: controller, backplane
//   34      power status: bit i set while power supply i works (both do: 0x03)
//   35      UPS status: 0, no UPS attached
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "Reply.h"

namespace qorsim {

struct VoltageReading {
  std::string_view name;
  uint16_t millivolts = 0;
  uint16_t nominal = 0;
};

struct SensorReadings {
  std::array<uint16_t, 2> fanRpm{};
  std::array<VoltageReading, 6> voltages{};
  std::array<uint8_t, 2> temperatures{};  // controller, backplane
  uint8_t powerSupplies = 2;
  uint8_t powerStatus = 0;
  uint8_t upsStatus = 0;
};

class HardwareMonitor {
 public:
  explicit HardwareMonitor(int controllerNumber);

  SensorReadings Read(std::chrono::steady_clock::duration uptime) const;
  uint8_t DriveTemperature(unsigned slot, std::chrono::steady_clock::duration uptime) const;

  static Bytes Payload(const SensorReadings& readings);

 private:
  // A deterministic offset in [-amplitude, amplitude] that changes every few seconds.
  int Wander(unsigned sensor, std::chrono::steady_clock::duration uptime, int amplitude) const;

  uint64_t seed_;
};

}  // namespace qorsim
