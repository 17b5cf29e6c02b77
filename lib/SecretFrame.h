// Storage for a request frame that carries a password or a factory access code. The bytes
// are wiped when the storage goes out of scope, so every return path of a command leaves
// nothing of the secret behind. Internal to the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Exchange.h"

namespace qorlib {

// Called, when set, with the storage of each secret frame after it has been wiped and
// before it is released. It lets a test check the wipe while the storage is still alive;
// the library never sets it.
using SecretWipedObserver = void (*)(const uint8_t* data, size_t size);
inline SecretWipedObserver gSecretWiped = nullptr;

template <size_t N>
class SecretFrame {
 public:
  SecretFrame() = default;
  SecretFrame(const SecretFrame&) = delete;
  SecretFrame& operator=(const SecretFrame&) = delete;
  ~SecretFrame() {
    WipeSecret(bytes_.data(), bytes_.size());
    if (gSecretWiped != nullptr) gSecretWiped(bytes_.data(), bytes_.size());
  }

  uint8_t* data() { return bytes_.data(); }
  static constexpr size_t size() { return N; }

 private:
  std::array<uint8_t, N> bytes_{};
};

}  // namespace qorlib
