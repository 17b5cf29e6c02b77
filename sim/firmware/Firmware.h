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
  // empty write asked nothing). A write shorter than 1031 bytes always ends the request.
  std::optional<std::vector<uint8_t>> Write(const uint8_t* data, size_t n);

  // The host cleared the write direction: drops any partly received request, HTTP tunnel
  // data frames included. The host's transport also clears before every piece of a long
  // request but the last; those clears must not reach here, or the request loses its
  // first pieces.
  void ClearInput();

  // Advances simulated time to now (the clock, readings, a running volume check). The
  // first call sets the origin; earlier times than the last one are ignored. Without
  // calls, time stands still.
  void Tick(std::chrono::steady_clock::time_point now);

 private:
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<RequestAssembler> assembler_;
};

}  // namespace qorsim
