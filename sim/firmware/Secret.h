// Comparison of secrets (passwords, factory codes) whose time does not reveal where the
// first difference lies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorsim {

inline bool SecretsEqual(std::string_view a, std::string_view b) {
  size_t difference = a.size() ^ b.size();
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint8_t>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<uint8_t>(i < b.size() ? b[i] : 0);
    difference |= static_cast<size_t>(x ^ y);
  }
  return difference == 0;
}

}  // namespace qorsim
