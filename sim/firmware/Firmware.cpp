/*
 * Passes each driver write to the assembler, stamped with the controller's simulated uptime, and
 * turns the finished request into one reply frame. Plain frames go to AnswerFrame, and tunnelled
 * HTTP goes to AnswerHttp with the result wrapped in a data reply. A malformed request gets an 'F'
 * status reply.
 */
#include "Firmware.h"

#include <string_view>

#include "Commands.h"
#include "Controller.h"
#include "RequestAssembler.h"
#include "WebServer.h"

namespace qorsim {

Firmware::Firmware(int controllerNumber)
    : controller_(std::make_unique<Controller>(controllerNumber)),
      assembler_(std::make_unique<RequestAssembler>()) {}

// Defaulted here, where Controller and RequestAssembler are complete types, because destroying the
// unique_ptr members needs complete types.
Firmware::~Firmware() = default;
Firmware::Firmware(Firmware&&) noexcept = default;
Firmware& Firmware::operator=(Firmware&&) noexcept = default;

std::optional<std::vector<uint8_t>> Firmware::Write(const uint8_t* data, size_t n) {
  // A null pointer counts as an empty write, so Take never reads through it.
  if (data == nullptr) n = 0;
  // Abandonment is measured in the controller's clock, which only moves through Tick.
  auto request = assembler_->Take(data, n, controller_->clock().Uptime());
  if (!request) return std::nullopt;
  switch (request->kind) {
    case RequestAssembler::Request::Kind::kFrame: return AnswerFrame(*controller_, request->bytes);
    case RequestAssembler::Request::Kind::kHttp: {
      const std::string_view http(reinterpret_cast<const char*>(request->bytes.data()),
                                  request->bytes.size());
      const std::string response = AnswerHttp(*controller_, http, request->httpTooLarge);
      return DataReply(
          std::span(reinterpret_cast<const uint8_t*>(response.data()), response.size()));
    }
    case RequestAssembler::Request::Kind::kMalformed: break;
  }
  return StatusReply(status::kBadFrame);
}

void Firmware::ClearInput() { assembler_->Clear(); }

void Firmware::Tick(std::chrono::steady_clock::time_point now) { controller_->Tick(now); }

}  // namespace qorsim
