// Shared state and entry points of the qorhttp daemon: the controller table, the exchange
// mutex, the console and debug sinks, and the three network services.
#pragma once

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Qorlib.h"

inline constexpr int kMaxControllers = 4;
inline constexpr uint16_t kRootMonPort = 7890;   // discovery queries
inline constexpr uint16_t kFirstMonPort = 7891;  // monitor relay of controller 0
inline constexpr uint16_t kDefaultHttpPort = 81;

// One slot of the controller table. Discovery fills it once, before the slot's threads
// start; afterwards only the slot's own monitor relay writes nMonSocket.
struct _CONTROLLER_INFO {
  uint8_t bState{};
  int8_t bDeviceNo{};   // N of the /dev/qormsrN that answered
  int8_t bCtrlIndex{};  // the slot's own index, printed by its services
  std::unique_ptr<unsigned char[]> pBuffer;  // reserved 10240-byte block, unused
  uint16_t nHttpPort{};
  uint16_t nMonPort{};
  int32_t nHttpSocket{};
  int32_t nMonSocket{};
  CQorlib ctrlLib;  // owns the controller's transport once discovery attaches it
  pthread_t httpThread{};
  pthread_t monThread{};
};

struct _CONTROLLER_LIST {
  uint8_t bCtrlCount{};  // registered slots, 0..4; written once, at the end of discovery
  std::array<_CONTROLLER_INFO, kMaxControllers> ctrlInfo;
};

extern int nBeginOfTcpPort;
extern _CONTROLLER_LIST gCtrlList;
// Serialises every exchange with any controller: the transports take no lock, and the HTTP
// proxy and the monitor relay of one controller drive the same transport.
extern std::mutex gSyncHttpAndMon;
extern pthread_t rootMonThread;
extern int RootMonSocket;

// Start-up and discovery.
int GlobalDataInit();
int MakeDevice();
void DiscoveryDevice();

// Formats a debug line into a bounded buffer and discards it; nothing is ever shown.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the clear-screen sequence, and the cursor-home sequence when home is true.
void clearscreen(bool home);
// 8-bit sum of bytes 3 .. n-2 of a frame of total size n; 0 for n <= 4.
unsigned char CalChecksum(unsigned char* frame, int n);

// Says on standard error, prefixed with the program name, why a service cannot run.
// Standard output carries only the console lines.
void ReportServiceFault(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The system's text for an error number, safe to call from any thread.
std::string ErrorText(int error);

// Service threads. Each takes the address of its _CONTROLLER_INFO slot (the root
// responder takes null) and returns null when its service ends.
void* HttpSrvThread(void* argument);
void* MonSrvThread(void* argument);
void* RootMonSrvThread(void* argument);

// Binds a socket to the port on every local IPv4 address.
bool BindToAllAddresses(int socket, uint16_t port);

// select() on one socket for readability: > 0 readable (data or end of stream), 0 when the
// time-out passed, -1 on error. A time-out of 0 polls without waiting.
int WaitForReply(int socket, long seconds, long microseconds);

// Owns one socket descriptor; shuts it down in both directions and closes it on release.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() { Close(); }
  SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};
