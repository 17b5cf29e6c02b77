// Password and session commands: the firmware login, the new password and the logout. The
// library keeps no login state; the password lives only in the request frame, which is
// wiped on every path.
#include <string.h>

#include "Exchange.h"
#include "Frame.h"
#include "Qorlib.h"
#include "SecretFrame.h"
#include "StatusCommand.h"

namespace {

namespace frame = qor::frame;
using qorlib::Rule;

constexpr uint8_t kChkPassword = 0x14;
constexpr uint8_t kLogOut = 0x15;
constexpr uint8_t kSetPassword = 0x32;

constexpr size_t kMaxPassword = 15;
constexpr int kPasswordCapacity = 64;
constexpr int kLogOutCapacity = 7;

// Byte 6 holds the password's length, its characters follow from byte 7.
constexpr size_t kLengthByteOffset = 6;
constexpr size_t kPasswordOffset = 7;
// Both frames fit the longest password: the login frame is sized to it, the set-password
// frame is always this long.
constexpr size_t kPasswordFrameSize = kPasswordOffset + kMaxPassword + 1;  // 23

// The password's length, or -1 when it is missing or too long. Reads at most 16 bytes.
int PasswordLength(const char* password) {
  if (password == nullptr) return -1;
  const size_t n = strnlen(password, kMaxPassword + 1);
  return n <= kMaxPassword ? static_cast<int>(n) : -1;
}

// Fills a password frame of frameSize bytes and exchanges it.
int SendPasswordFrame(QorInterface& transport, uint8_t command, const char* password,
                      size_t length, size_t frameSize) {
  qorlib::SecretFrame<kPasswordFrameSize> request;
  uint8_t* f = request.data();
  frame::WriteHeader(f, static_cast<uint16_t>(frameSize - frame::kOverhead), command);
  f[kLengthByteOffset] = static_cast<uint8_t>(length);
  memcpy(f + kPasswordOffset, password, length);
  frame::Seal(f, frameSize);
  return qorlib::ExchangeForStatus(transport, f, frameSize, kPasswordCapacity, Rule::AJ);
}

}  // namespace

int CQorlib::QorChkPassword(char* password) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  const int length = PasswordLength(password);
  if (length < 0) return RC_BAD_PARAM;
  const size_t n = static_cast<size_t>(length);
  return SendPasswordFrame(*pInterface, kChkPassword, password, n, n + kPasswordOffset + 1);
}

int CQorlib::QorSetPassword(char* password) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  const int length = PasswordLength(password);
  if (length < 0) return RC_BAD_PARAM;
  return SendPasswordFrame(*pInterface, kSetPassword, password, static_cast<size_t>(length),
                           kPasswordFrameSize);
}

int CQorlib::QorLogOut() {
  return qorlib::SendCommandOnly(*this, kLogOut, kLogOutCapacity, Rule::AM);
}
