// The messages between the interposer, inside an attached program, and the simulator.
//
// Each attached call travels over a Unix SOCK_SEQPACKET connection: one Request, one Reply,
// each a single packet of exactly its struct's size. Calls on paths (mknod, unlink, stat)
// use a connection of their own that ends with the call. An open descriptor keeps its
// connection for life: the simulator knows the descriptor as that connection, and when the
// connection ends (the descriptor is closed or its process dies) the simulator forgets it.
// Both ends are built from this one header, so the layout needs no versioning beyond the
// magic number that rejects strangers.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ControlBlock.h"

namespace qorsim::wire {

// The environment variable that attaches a process to a running simulator: the address of
// its socket. A leading '@' names a socket in the abstract namespace, which leaves no file
// behind however the simulator ends; anything else is a path.
inline constexpr char kSocketVariable[] = "QORSIM_SOCKET";

// Fills `address` for a socket named as above; returns its length, or 0 when the name is
// empty or too long.
inline socklen_t SocketAddress(const char* name, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(name);
  if (length == 0 || length >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') {
    address.sun_path[0] = '\0';
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  }
  return static_cast<socklen_t>(sizeof address);
}

inline constexpr uint32_t kMagic = 0x51534D31;  // "QSM1"

// Node names are what follows "/dev/" ("qormsr0"); longer names are refused.
inline constexpr size_t kMaxNameSize = 64;

enum class Op : uint32_t {
  kMknod = 1,  // name, mode (file type and permission bits, umask applied), device
  kUnlink,     // name
  kStat,       // name; the reply carries mode and device
  kOpen,       // name, flags; binds the connection to the node's device
  kAttach,     // device; binds the connection to a device without a name (a forked
               // child taking over a descriptor it inherited)
  kIoctl,      // request number, the control block header and the data bytes copied
  kClose,      // the descriptor is closed; the simulator answers and hangs up
};

struct Request {
  uint32_t magic;
  Op op;
  int32_t pid;  // the calling process and thread, as the program sees them
  int32_t tid;
  uint32_t mode;         // kMknod: file type and permissions; kOpen: open flags
  uint32_t copied;       // kIoctl: data bytes copied from the caller's block
  uint64_t device;       // kMknod, kAttach
  uint64_t ioctlNumber;  // kIoctl
  char name[kMaxNameSize];  // NUL-terminated
  qor::driver::ControlBlock block;
};

struct Reply {
  uint32_t magic;
  int32_t result;  // what the call returns to the program
  int32_t error;   // errno when result is -1
  uint32_t mode;   // kStat, kOpen: the node's file type and permissions
  uint64_t device;
  uint64_t inode;     // kStat, kOpen: a number unique to the node while it exists
  int64_t madeAtNs;   // kStat, kOpen: when the node was made, in ns since the epoch
  uint32_t delivered; // kIoctl read: data bytes to copy back into the caller's block
  uint32_t reserved;
  qor::driver::ControlBlock block;  // kIoctl: the header after the call, and read data
};

}  // namespace qorsim::wire
