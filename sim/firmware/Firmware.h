// The firmware of one simulated controller: takes the bytes the host writes through the
// driver channel and answers every request with one reply frame, as the controller does.
// Pure and in-process: no I/O, no threads, no clock of its own. Not thread-safe: the
// caller serialises every call on one object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qorsim {

class Controller;
class RequestAssembler;

class Firmware {
 public:
  // The number makes each controller distinct (serial number, addresses, model, readings).
  explicit Firmware(int controllerNumber);
  ~Firmware();
  Firmware(Firmware&&) noexcept;
  Firmware& operator=(Firmware&&) noexcept;

  // Takes the bytes of one driver write (at most 1031). Returns the complete reply frame
  // once a request is complete, std::nullopt while more pieces are expected (or when an
  // empty write asked nothing, or the write was the dropped rest of a broken request). A
  // write shorter than 1031 bytes always ends the request. A partly received request whose
  // next piece comes more than 20 s of simulated time (see Tick) after the last is dropped
  // first.
  std::optional<std::vector<uint8_t>> Write(const uint8_t* data, size_t n);

  // Drops whatever was partly received: frame bytes, HTTP tunnel data frames, and the rest
  // of a broken request still being skipped. The channel calls it when the host clears the
  // write direction and when the writer's descriptor goes away; the clears the host's
  // transport makes before every piece of its own long request but the last must not reach
  // here, or the request loses its first pieces.
  void ClearInput();

  // Advances simulated time to now: the clock, the sensor readings, a running volume check
  // and the 20 s a partly received request may wait for its next piece. The first call only
  // sets the origin; a time earlier than the last one is ignored; without calls time
  // stands still.
  void Tick(std::chrono::steady_clock::time_point now);

 private:
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<RequestAssembler> assembler_;
};

}  // namespace qorsim
