// Commands whose request is one of the two fixed forms and whose reply carries nothing but
// a status: the transport test, the request, one exchange and the status rule on every
// reply. Internal to the library.
#pragma once

#include <cstdint>

#include "Exchange.h"
#include "Qorlib.h"

namespace qorlib {

inline int SendCommandOnly(CQorlib& lib, uint8_t command, int capacity, Rule rule) {
  if (!lib.IsValidHandle()) return RC_NO_SESSION;
  const auto request = CommandOnlyRequest(command);
  return ExchangeForStatus(*lib.pInterface, request.data(), request.size(), capacity, rule);
}

inline int SendIndex(CQorlib& lib, uint8_t command, uint8_t value, int capacity, Rule rule) {
  if (!lib.IsValidHandle()) return RC_NO_SESSION;
  const auto request = IndexRequest(command, value);
  return ExchangeForStatus(*lib.pInterface, request.data(), request.size(), capacity, rule);
}

}  // namespace qorlib
