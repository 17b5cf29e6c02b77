// The fake driver and the functions the test executable interposes on the C library.
//
// Fortification would turn the <fcntl.h> declarations of open into inline wrappers that
// clash with the definitions below; the transport's own calls are still covered, since a
// fortified open resolves to open, open64, __open_2 or __open64_2, all defined here.
#undef _FORTIFY_SOURCE

#include "FakeDriver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ControlBlock.h"

namespace qortest {

namespace {

namespace drv = qor::driver;

// Follows the C library's convention of setting errno and returning -1, so the transport under
// test meets its failures exactly as it would from the real calls.
int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

// A single process-wide instance, so the interposed C functions below can reach the same scripted
// state that tests configure.
FakeDriver& FakeDriver::Instance() {
  static FakeDriver driver;
  return driver;
}

// Resets every script to its default before each test: only device 0 exists, the probe succeeds,
// writes are taken, and the queues and logs are empty. Setting active_ last makes sleep and usleep
// record rather than wait. nextFd_ is not reset, so later tests receive fresh descriptor numbers.
void FakeDriver::Activate() {
  presentDevices = {0};
  probe = {0, drv::kReturnProbeOk};
  writes.clear();
  writeDefault = {0, drv::kReturnWriteTaken};
  reads.clear();
  clearRead = {};
  clearWrite = {};
  trace.clear();
  calls.clear();
  openFlags.clear();
  openFds.clear();  // descriptors of an earlier test are never valid again
  active_ = true;
}

// Only the sleep functions consult the active flag. open, close and ioctl route by path and
// descriptor alone.
void FakeDriver::Deactivate() { active_ = false; }

// Counts exact trace matches: Count("write 5") does not match "write 50".
size_t FakeDriver::Count(const std::string& event) const {
  return static_cast<size_t>(std::count(trace.begin(), trace.end(), event));
}

// A null path yields false before strncmp is reached. Any path starting with the prefix is taken,
// even if its device number later fails to parse.
bool FakeDriver::IsDevicePath(const char* path) {
  const size_t prefix = std::strlen(drv::kNodePrefix);
  return path != nullptr && std::strncmp(path, drv::kNodePrefix, prefix) == 0;
}

// Both the trace and the flags are recorded even when the open fails. The text after the prefix
// must be a plain decimal number naming a present device. An empty number, a trailing character as
// in "1x", or an absent device all give ENOENT.
int FakeDriver::Open(const char* path, int flags) {
  trace.push_back(std::string("open ") + path);
  openFlags.push_back(flags);
  const char* number = path + std::strlen(drv::kNodePrefix);
  char* end = nullptr;
  const long device = std::strtol(number, &end, 10);
  if (end == number || *end != '\0' || presentDevices.count(static_cast<int>(device)) == 0) {
    return Fail(ENOENT);
  }
  const int fd = nextFd_++;
  openFds.insert(fd);
  return fd;
}

// Each descriptor closes once; a second close fails with EBADF. The "close" entry is traced either
// way.
int FakeDriver::Close(int fd) {
  trace.push_back("close");
  return openFds.erase(fd) == 1 ? 0 : Fail(EBADF);
}

// The control block's fields are copied before any answer is written into it, so each recorded
// call shows what the library sent. An unknown descriptor leaves only "bad-fd" in the trace and
// records no call.
int FakeDriver::Ioctl(int fd, unsigned long request, void* arg) {
  if (openFds.count(fd) == 0) {
    trace.push_back("bad-fd");
    return Fail(EBADF);
  }
  auto* block = static_cast<drv::ControlBlock*>(arg);
  DriverCall call{fd,
                  request,
                  block->headerLength,
                  std::string(block->signature, sizeof block->signature),
                  block->timeOut,
                  block->controlCode,
                  block->returnCode,
                  block->dataLength,
                  {}};
  switch (request) {
    case drv::kRequestProbe:
      trace.push_back("probe");
      return Answered(std::move(call), block, probe);
    case drv::kRequestWrite: {
      trace.push_back("write " + std::to_string(block->dataLength));
      // At most one piece of data is kept, even if dataLength claims more.
      const size_t n = std::min<size_t>(block->dataLength, drv::kPieceSize);
      call.data.assign(block->data, block->data + n);
      // Scripted answers are used in order. Once the queue is empty, every further write gets
      // writeDefault.
      Answer answer = writeDefault;
      if (!writes.empty()) {
        answer = writes.front();
        writes.pop_front();
      }
      return Answered(std::move(call), block, answer);
    }
    case drv::kRequestRead:
      trace.push_back("read");
      return Read(std::move(call), block);
    case drv::kRequestClearRead:
      trace.push_back("clear-read");
      return Answered(std::move(call), block, clearRead);
    case drv::kRequestClearWrite:
      trace.push_back("clear-write");
      return Answered(std::move(call), block, clearWrite);
    default:
      trace.push_back("unknown-request");
      calls.push_back(std::move(call));
      return Fail(EINVAL);
  }
}

// The return code is written into the block even when the call fails. A call value of -1 becomes
// EIO, and any other value is returned as it is.
int FakeDriver::Answered(DriverCall call, void* arg, const Answer& answer) {
  calls.push_back(std::move(call));
  static_cast<drv::ControlBlock*>(arg)->returnCode = answer.returnCode;
  return answer.call == -1 ? Fail(EIO) : answer.call;
}

// With no queued delivery, a default Delivery is used. A failing read leaves the block's data
// untouched. `reported` lets a test claim a dataLength that differs from the bytes delivered; when
// negative, the real size is reported.
int FakeDriver::Read(DriverCall call, void* arg) {
  calls.push_back(std::move(call));
  Delivery delivery;
  if (!reads.empty()) {
    delivery = std::move(reads.front());
    reads.pop_front();
  }
  if (delivery.call == -1) return Fail(EIO);
  auto* block = static_cast<drv::ControlBlock*>(arg);
  const size_t n = std::min(delivery.bytes.size(), drv::kPieceSize);
  std::copy_n(delivery.bytes.begin(), n, block->data);
  block->dataLength =
      static_cast<uint32_t>(delivery.reported < 0 ? delivery.bytes.size() : delivery.reported);
  return delivery.call;
}

// Produces trace entries such as "usleep 500", so tests can check delays without waiting for them.
void FakeDriver::Pause(const char* what, unsigned long amount) {
  trace.push_back(std::string(what) + " " + std::to_string(amount));
}

}  // namespace qortest

// ---- Interposed C library functions ----

namespace {

using qortest::FakeDriver;

// The next definition of `name` after this executable: the C library's, or a sanitizer
// interceptor that itself ends there.
template <typename Fn>
Fn Real(const char* name) {
  // RTLD_NEXT skips this executable's own definitions. Without the next one there is nothing to
  // forward to, so the process aborts.
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  Fn fn;
  // Copying the bytes converts the object pointer from dlsym into a function pointer. The
  // assertion guarantees the two have the same size.
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

// O_TMPFILE shares bits with other flags, so all of its bits must be set. These two cases are the
// ones for which open reads a third, mode argument.
bool NeedsMode(int flags) {
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
  return (flags & O_CREAT) != 0;
}

using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);

// The mode is read only when the flags require it, since reading a variadic argument the caller
// did not pass is undefined.
int ForwardOpen(OpenFn real, const char* path, int flags, va_list args) {
  if (!NeedsMode(flags)) return real(path, flags);
  const mode_t mode = va_arg(args, mode_t);
  return real(path, flags, mode);
}

}  // namespace

extern "C" {

// Declared here because these symbols are defined below with C linkage.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);

// Device paths go to the fake. The real function is looked up once, on the first call that is not
// for a device.
int open(const char* path, int flags, ...) {
  if (FakeDriver::IsDevicePath(path)) return FakeDriver::Instance().Open(path, flags);
  static const OpenFn real = Real<OpenFn>("open");
  va_list args;
  va_start(args, flags);
  const int fd = ForwardOpen(real, path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  if (FakeDriver::IsDevicePath(path)) return FakeDriver::Instance().Open(path, flags);
  static const OpenFn real = Real<OpenFn>("open64");
  va_list args;
  va_start(args, flags);
  const int fd = ForwardOpen(real, path, flags, args);
  va_end(args);
  return fd;
}

int __open_2(const char* path, int flags) {
  if (FakeDriver::IsDevicePath(path)) return FakeDriver::Instance().Open(path, flags);
  static const Open2Fn real = Real<Open2Fn>("__open_2");
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (FakeDriver::IsDevicePath(path)) return FakeDriver::Instance().Open(path, flags);
  static const Open2Fn real = Real<Open2Fn>("__open64_2");
  return real(path, flags);
}

// Descriptors the fake reports as its own are closed there; all others go to the real close.
int close(int fd) {
  if (FakeDriver::IsFakeFd(fd)) return FakeDriver::Instance().Close(fd);
  static const auto real = Real<int (*)(int)>("close");
  return real(fd);
}

// The third argument is always read as a pointer, and that same pointer is what the real ioctl
// receives.
int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (FakeDriver::IsFakeFd(fd)) return FakeDriver::Instance().Ioctl(fd, request, arg);
  static const auto real = Real<int (*)(int, unsigned long, ...)>("ioctl");
  return real(fd, request, arg);
}

// While the fake is active, the delay is only traced and returns at once, so retry loops run
// without waiting.
int usleep(useconds_t microseconds) {
  if (FakeDriver::Instance().active()) {
    FakeDriver::Instance().Pause("usleep", microseconds);
    return 0;
  }
  static const auto real = Real<int (*)(useconds_t)>("usleep");
  return real(microseconds);
}

// Returns 0, the value sleep gives when the whole interval has elapsed.
unsigned int sleep(unsigned int seconds) {
  if (FakeDriver::Instance().active()) {
    FakeDriver::Instance().Pause("sleep", seconds);
    return 0;
  }
  static const auto real = Real<unsigned int (*)(unsigned int)>("sleep");
  return real(seconds);
}

}  // extern "C"
