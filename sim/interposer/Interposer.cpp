// The interposer: preloaded into a program, it sends every call on a node of the simulated
// /dev, and on the descriptors it hands out for such nodes, to the simulator named by
// QORSIM_SOCKET, and passes every other call to the system unchanged.
//
// A call on a simulated node never reaches the real /dev, not even when the simulator cannot
// be reached: then it fails with ENXIO. The descriptors handed out are real descriptor
// numbers (each holds /dev/null open), so they never collide with the program's own, and
// the number is released on close.
//
// The calls a program makes on its own files take the fast path: a search of the path for
// the node prefix, or one atomic load for a descriptor. Those are async-signal-safe; the
// calls routed to the simulator take locks and allocate, as no signal handler should need.
//
// A forked child inherits the parent's descriptors but not its connections: at its first
// call on such a descriptor it attaches a connection of its own to the same device.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NodePath.h"
#include "Wire.h"

#define QORSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qorsim::PathKind;
using qorsim::wire::Op;
using qorsim::wire::Reply;
using qorsim::wire::Request;
namespace driver = qor::driver;

// ---------------------------------------------------------------------------------------
// The functions the system would have run.

template <typename Fn>
class Next {
 public:
  explicit constexpr Next(const char* name) : name_(name) {}
  Fn get() {
    Fn fn = fn_.load(std::memory_order_acquire);
    if (fn == nullptr) {
      fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name_));
      fn_.store(fn, std::memory_order_release);
    }
    return fn;
  }

 private:
  const char* name_;
  std::atomic<Fn> fn_{nullptr};
};

Next<int (*)(const char*, int, ...)> gOpen("open");
Next<int (*)(const char*, int, ...)> gOpen64("open64");
Next<int (*)(int, const char*, int, ...)> gOpenat("openat");
Next<int (*)(int, const char*, int, ...)> gOpenat64("openat64");
Next<int (*)(const char*, int)> gOpen2("__open_2");
Next<int (*)(const char*, int)> gOpen64_2("__open64_2");
Next<int (*)(int, const char*, int)> gOpenat2("__openat_2");
Next<int (*)(int, const char*, int)> gOpenat64_2("__openat64_2");
Next<int (*)(const char*, mode_t)> gCreat("creat");
Next<int (*)(const char*, mode_t)> gCreat64("creat64");
Next<int (*)(int)> gClose("close");
Next<int (*)(unsigned, unsigned, int)> gCloseRange("close_range");
Next<void (*)(int)> gClosefrom("closefrom");
Next<int (*)(int, int)> gDup2("dup2");
Next<int (*)(int, int, int)> gDup3("dup3");
Next<int (*)(int, unsigned long, ...)> gIoctl("ioctl");
Next<int (*)(const char*, mode_t, dev_t)> gMknod("mknod");
Next<int (*)(int, const char*, mode_t, dev_t)> gMknodat("mknodat");
Next<int (*)(const char*, mode_t)> gMkfifo("mkfifo");
Next<int (*)(int, const char*, mode_t)> gMkfifoat("mkfifoat");
Next<int (*)(const char*)> gUnlink("unlink");
Next<int (*)(int, const char*, int)> gUnlinkat("unlinkat");
Next<int (*)(const char*)> gRemove("remove");
Next<int (*)(const char*, struct stat*)> gStat("stat");
Next<int (*)(const char*, struct stat64*)> gStat64("stat64");
Next<int (*)(const char*, struct stat*)> gLstat("lstat");
Next<int (*)(const char*, struct stat64*)> gLstat64("lstat64");
Next<int (*)(int, struct stat*)> gFstat("fstat");
Next<int (*)(int, struct stat64*)> gFstat64("fstat64");
Next<int (*)(int, const char*, struct stat*, int)> gFstatat("fstatat");
Next<int (*)(int, const char*, struct stat64*, int)> gFstatat64("fstatat64");
Next<int (*)(int, const char*, int, unsigned, struct statx*)> gStatx("statx");
Next<int (*)(const char*, int)> gAccess("access");
Next<int (*)(int, const char*, int, int)> gFaccessat("faccessat");
Next<int (*)(const char*, int)> gEuidaccess("euidaccess");
Next<ssize_t (*)(const char*, const char*, void*, size_t)> gGetxattr("getxattr");
Next<ssize_t (*)(const char*, const char*, void*, size_t)> gLgetxattr("lgetxattr");
Next<ssize_t (*)(const char*, char*, size_t)> gListxattr("listxattr");
Next<ssize_t (*)(const char*, char*, size_t)> gLlistxattr("llistxattr");

// Calls the system's function, or fails with ENOSYS when the C library has none.
template <typename Fn, typename... Args>
auto System(Next<Fn>& next, Args... args) {
  Fn fn = next.get();
  if (fn != nullptr) return fn(args...);
  errno = ENOSYS;
  return static_cast<decltype(fn(args...))>(-1);
}

void SystemClose(int fd) {
  if (fd >= 0) System(gClose, fd);
}

// ---------------------------------------------------------------------------------------
// The connection to the simulator.

class Connection {
 public:
  Connection() = default;
  ~Connection() { SystemClose(fd_); }
  Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      SystemClose(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  // Connects to the simulator; an invalid connection, errno ENXIO, when there is none.
  static Connection Open() {
    Connection connection;
    const char* name = std::getenv(qorsim::wire::kSocketVariable);
    sockaddr_un address;
    const socklen_t length = qorsim::wire::SocketAddress(name != nullptr ? name : "", address);
    if (length == 0) {
      errno = ENXIO;
      return connection;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd == -1) return connection;
    int result;
    do {
      result = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (result == -1 && errno == EINTR);
    if (result == -1) {
      SystemClose(fd);
      errno = ENXIO;
      return connection;
    }
    connection.fd_ = fd;
    return connection;
  }

  bool valid() const { return fd_ != -1; }
  // The socket's number, handed over; the caller closes it.
  int Release() { return std::exchange(fd_, -1); }

  // One request and its reply. False, errno EIO, when the simulator did not answer.
  bool Call(Request& request, Reply& reply) {
    request.magic = qorsim::wire::kMagic;
    request.pid = getpid();
    request.tid = gettid();
    ssize_t n;
    do {
      n = send(fd_, &request, sizeof request, MSG_NOSIGNAL);
    } while (n == -1 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof request)) {
      do {
        n = recv(fd_, &reply, sizeof reply, 0);
      } while (n == -1 && errno == EINTR);
      if (n == static_cast<ssize_t>(sizeof reply) && reply.magic == qorsim::wire::kMagic) {
        return true;
      }
    }
    errno = EIO;
    return false;
  }

 private:
  int fd_ = -1;
};

// The reply's result as the program sees it.
int Result(const Reply& reply) {
  if (reply.result == -1) errno = reply.error;
  return reply.result;
}

// ---------------------------------------------------------------------------------------
// Descriptors handed out for simulated nodes.

struct NodeInfo {
  mode_t mode = 0;
  dev_t device = 0;
  uint64_t inode = 0;
  int64_t madeAtNs = 0;
};

NodeInfo InfoOf(const Reply& reply) {
  return {static_cast<mode_t>(reply.mode), static_cast<dev_t>(reply.device), reply.inode,
          reply.madeAtNs};
}

struct Descriptor {
  std::mutex lock;  // one call at a time over the connection
  Connection connection;
  pid_t owner = 0;  // the process the connection belongs to
  NodeInfo node;
};

constexpr int kTrackedLimit = 1 << 16;
std::atomic<bool> gTracked[kTrackedLimit];  // the fast test, readable from a signal handler
std::mutex gTableLock;

// Neither table is ever destroyed: programs close descriptors from exit handlers too.
std::unordered_map<int, std::shared_ptr<Descriptor>>& Table() {
  static auto* table = new std::unordered_map<int, std::shared_ptr<Descriptor>>;
  return *table;
}
// Descriptors a forked child inherited and replaced. Their lock may have been held by a
// thread that does not exist in the child, so they are never touched or destroyed again.
std::vector<std::shared_ptr<Descriptor>>& Inherited() {
  static auto* kept = new std::vector<std::shared_ptr<Descriptor>>;
  return *kept;
}

__attribute__((constructor)) void GuardTableAcrossFork() {
  pthread_atfork([] { gTableLock.lock(); }, [] { gTableLock.unlock(); },
                 [] { gTableLock.unlock(); });
}

bool IsTracked(int fd) {
  return fd >= 0 && fd < kTrackedLimit && gTracked[fd].load(std::memory_order_acquire);
}

// In a forked child, drops the inherited connection (the child's copy of the socket) and
// keeps the descriptor's description for a connection of its own. Table lock held.
std::shared_ptr<Descriptor> Adopt(std::shared_ptr<Descriptor> inherited) {
  SystemClose(inherited->connection.Release());
  auto own = std::make_shared<Descriptor>();
  own->owner = getpid();
  own->node = inherited->node;
  Inherited().push_back(std::move(inherited));
  return own;
}

std::shared_ptr<Descriptor> Find(int fd) {
  std::lock_guard<std::mutex> guard(gTableLock);
  auto it = Table().find(fd);
  if (it == Table().end()) return nullptr;
  if (it->second->owner != getpid()) it->second = Adopt(std::move(it->second));
  return it->second;
}

void Track(int fd, std::shared_ptr<Descriptor> descriptor) {
  std::lock_guard<std::mutex> guard(gTableLock);
  Table()[fd] = std::move(descriptor);
  gTracked[fd].store(true, std::memory_order_release);
}

// Removes the descriptor from the table; the simulator is told once the caller lets go.
std::shared_ptr<Descriptor> Untrack(int fd) {
  std::lock_guard<std::mutex> guard(gTableLock);
  auto it = Table().find(fd);
  if (it == Table().end()) return nullptr;
  std::shared_ptr<Descriptor> descriptor = std::move(it->second);
  Table().erase(it);
  gTracked[fd].store(false, std::memory_order_release);
  if (descriptor->owner != getpid()) {
    Adopt(std::move(descriptor));
    return nullptr;
  }
  return descriptor;
}

// Tells the simulator the descriptor is closed and waits for its answer, so that the next
// call of any process finds the closing done.
void HangUp(const std::shared_ptr<Descriptor>& descriptor) {
  if (!descriptor) return;
  std::lock_guard<std::mutex> guard(descriptor->lock);
  if (!descriptor->connection.valid()) return;
  Request request{};
  request.op = Op::kClose;
  Reply reply{};
  const int saved = errno;
  descriptor->connection.Call(request, reply);
  errno = saved;
  descriptor->connection = Connection();
}

void UntrackRange(unsigned first, unsigned last) {
  std::vector<int> closing;
  {
    std::lock_guard<std::mutex> guard(gTableLock);
    for (const auto& entry : Table()) {
      const auto fd = static_cast<unsigned>(entry.first);
      if (fd >= first && fd <= last) closing.push_back(entry.first);
    }
  }
  for (int fd : closing) HangUp(Untrack(fd));
}

// Connects a descriptor's connection when it has none (a forked child's first call).
// Descriptor lock held.
bool Connected(Descriptor& descriptor) {
  if (descriptor.connection.valid()) return true;
  Connection connection = Connection::Open();
  if (!connection.valid()) return false;
  Request request{};
  request.op = Op::kAttach;
  request.device = descriptor.node.device;
  Reply reply{};
  if (!connection.Call(request, reply) || Result(reply) == -1) return false;
  descriptor.connection = std::move(connection);
  return true;
}

// A real descriptor number for the program to hold.
int ReserveNumber(bool closeOnExec) {
  const int fd = System(gOpen, "/dev/null", O_RDWR | (closeOnExec ? O_CLOEXEC : 0));
  if (fd != -1) return fd;
  return eventfd(0, closeOnExec ? EFD_CLOEXEC : 0);
}

// ---------------------------------------------------------------------------------------
// The calls routed to the simulator.

// A call on a path, over a connection of its own.
int PathCall(Request& request, Reply& reply) {
  Connection connection = Connection::Open();
  if (!connection.valid() || !connection.Call(request, reply)) return -1;
  return Result(reply);
}

Request PathRequest(Op op, const char* name) {
  Request request{};
  request.op = op;
  std::strncpy(request.name, name, sizeof request.name - 1);
  return request;
}

mode_t Umask() {
  // Reading the mask with umask() would change it for a moment under the program's threads.
  char status[4096];
  const int fd = System(gOpen, "/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd == -1) return 022;
  const ssize_t n = read(fd, status, sizeof status - 1);
  SystemClose(fd);
  if (n <= 0) return 022;
  status[n] = '\0';
  const char* line = std::strstr(status, "\nUmask:");
  return line != nullptr ? static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) : 022;
}

int SimMknod(const char* name, mode_t mode, dev_t device) {
  Request request = PathRequest(Op::kMknod, name);
  request.mode = (mode & S_IFMT) | (mode & 07777 & ~Umask());
  request.device = device;
  Reply reply{};
  return PathCall(request, reply);
}

int SimUnlink(const char* name) {
  Request request = PathRequest(Op::kUnlink, name);
  Reply reply{};
  return PathCall(request, reply);
}

int SimStat(const char* name, NodeInfo& node) {
  Request request = PathRequest(Op::kStat, name);
  Reply reply{};
  if (PathCall(request, reply) == -1) return -1;
  node = InfoOf(reply);
  return 0;
}

int SimOpen(const char* name, int flags) {
  Connection connection = Connection::Open();
  if (!connection.valid()) return -1;
  Request request = PathRequest(Op::kOpen, name);
  request.mode = static_cast<uint32_t>(flags);
  Reply reply{};
  if (!connection.Call(request, reply) || Result(reply) == -1) return -1;

  const int fd = ReserveNumber((flags & O_CLOEXEC) != 0);
  if (fd == -1) return -1;
  if (fd >= kTrackedLimit) {
    SystemClose(fd);
    errno = EMFILE;
    return -1;
  }
  auto descriptor = std::make_shared<Descriptor>();
  descriptor->connection = std::move(connection);
  descriptor->owner = getpid();
  descriptor->node = InfoOf(reply);
  Track(fd, std::move(descriptor));
  return fd;
}

// Copies between the caller's control block and ours the way the kernel does: a pointer
// the process cannot read or write gives EFAULT instead of a crash. Where the system offers
// no checked copy, there is no way to check: the caller is trusted.
bool Copied(ssize_t copied, void* to, const void* from, size_t n) {
  if (copied == static_cast<ssize_t>(n)) return true;
  if (copied == -1 && (errno == ENOSYS || errno == EPERM)) {
    std::memcpy(to, from, n);
    return true;
  }
  return false;
}

bool CopyFromCaller(void* to, const void* from, size_t n) {
  iovec local{to, n};
  iovec remote{const_cast<void*>(from), n};
  return Copied(process_vm_readv(getpid(), &local, 1, &remote, 1, 0), to, from, n);
}

bool CopyToCaller(void* to, const void* from, size_t n) {
  iovec local{const_cast<void*>(from), n};
  iovec remote{to, n};
  return Copied(process_vm_writev(getpid(), &local, 1, &remote, 1, 0), to, from, n);
}

int Fault() {
  errno = EFAULT;
  return -1;
}

int SimIoctl(Descriptor& descriptor, unsigned long number, void* argument) {
  if (argument == nullptr) return Fault();
  auto* block = static_cast<unsigned char*>(argument);
  Request request{};
  request.op = Op::kIoctl;
  request.ioctlNumber = static_cast<uint32_t>(number);  // the kernel passes 32 bits on
  if (!CopyFromCaller(&request.block, block, driver::kHeaderLength)) return Fault();
  if (static_cast<uint32_t>(number) == driver::kRequestWrite) {
    const size_t n = std::min<size_t>(request.block.dataLength, driver::kPieceSize);
    if (!CopyFromCaller(request.block.data, block + driver::kHeaderLength, n)) return Fault();
    request.copied = static_cast<uint32_t>(n);
  }

  Reply reply{};
  {
    std::lock_guard<std::mutex> guard(descriptor.lock);
    if (!Connected(descriptor) || !descriptor.connection.Call(request, reply)) {
      errno = EIO;
      return -1;
    }
  }
  if (Result(reply) == -1) return -1;
  // The driver writes back the return code and the data length, and what a read delivered.
  constexpr size_t kAnswerOffset = offsetof(driver::ControlBlock, returnCode);
  constexpr size_t kAnswerSize = offsetof(driver::ControlBlock, data) - kAnswerOffset;
  if (!CopyToCaller(block + kAnswerOffset,
                    reinterpret_cast<const unsigned char*>(&reply.block) + kAnswerOffset,
                    kAnswerSize)) {
    return Fault();
  }
  const size_t delivered = std::min<size_t>(reply.delivered, driver::kPieceSize);
  if (delivered > 0 && !CopyToCaller(block + driver::kHeaderLength, reply.block.data, delivered)) {
    return Fault();
  }
  return reply.result;
}

// Runs `simulated(name)` for a path of a simulated node and `system()` for any other. A
// call that succeeds in the simulator leaves errno as it was, like a system call.
template <typename Simulated, typename SystemCall>
auto Route(int dirfd, const char* path, Simulated simulated, SystemCall system) -> decltype(system()) {
  char name[qorsim::wire::kMaxNameSize];
  switch (qorsim::ClassifyPath(dirfd, path, name, sizeof name)) {
    case PathKind::kOther:
      return system();
    case PathKind::kTooLong:
      errno = ENAMETOOLONG;
      return -1;
    case PathKind::kNode:
      break;
  }
  const int saved = errno;
  const auto result = simulated(name);
  if (result != -1) errno = saved;
  return result;
}

// open and openat take a mode only when they may create a file; reading one at other times
// would read past the arguments given. `ap` has been started after the flags.
mode_t ModeArgument(int flags, va_list ap) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
}

// What creat asks of open.
constexpr int kCreatFlags = O_CREAT | O_WRONLY | O_TRUNC;

// Every variant of open: a node of the simulated /dev is opened in the simulator, any other
// path by `system`, which makes the program's own call with its own arguments.
template <typename SystemCall>
int OpenPath(int dirfd, const char* path, int flags, SystemCall system) {
  return Route(dirfd, path, [flags](const char* name) { return SimOpen(name, flags); }, system);
}

// ---------------------------------------------------------------------------------------
// What stat tells of a simulated node.

timespec MadeAt(const NodeInfo& node) {
  return {static_cast<time_t>(node.madeAtNs / 1000000000),
          static_cast<long>(node.madeAtNs % 1000000000)};
}

// The simulated /dev's own device number, as a devtmpfs would have one.
constexpr unsigned kDevMajor = 0;
constexpr unsigned kDevMinor = 5;

template <typename Stat>
void Describe(const NodeInfo& node, Stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(kDevMajor, kDevMinor);
  st->st_ino = node.inode;
  st->st_mode = node.mode;
  st->st_nlink = 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_rdev = node.device;
  st->st_blksize = 4096;
  st->st_atim = st->st_mtim = st->st_ctim = MadeAt(node);
}

void Describe(const NodeInfo& node, struct statx* st) {
  std::memset(st, 0, sizeof *st);
  st->stx_mask = STATX_BASIC_STATS;
  st->stx_blksize = 4096;
  st->stx_nlink = 1;
  st->stx_uid = getuid();
  st->stx_gid = getgid();
  st->stx_mode = static_cast<uint16_t>(node.mode);
  st->stx_ino = node.inode;
  const timespec made = MadeAt(node);
  st->stx_atime = st->stx_btime = st->stx_ctime = st->stx_mtime =
      statx_timestamp{made.tv_sec, static_cast<uint32_t>(made.tv_nsec), 0};
  st->stx_rdev_major = major(node.device);
  st->stx_rdev_minor = minor(node.device);
  st->stx_dev_major = kDevMajor;
  st->stx_dev_minor = kDevMinor;
}

// stat of a path, for struct stat, struct stat64 and struct statx alike.
template <typename Stat, typename SystemCall>
int StatPath(int dirfd, const char* path, Stat* st, SystemCall system) {
  return Route(dirfd, path, [st](const char* name) {
    NodeInfo node;
    if (SimStat(name, node) == -1) return -1;
    Describe(node, st);
    return 0;
  }, system);
}

// The C library declares path arguments non-null, but a program may still pass null where
// the kernel allows it; this test is kept out of the functions that carry the declaration.
bool IsEmpty(const char* path) { return path == nullptr || path[0] == '\0'; }

// fstat of a descriptor handed out here, answered from what its open told.
template <typename Stat>
bool StatDescriptor(int fd, Stat* st) {
  if (!IsTracked(fd)) return false;
  std::shared_ptr<Descriptor> descriptor = Find(fd);
  if (!descriptor) return false;
  Describe(descriptor->node, st);
  return true;
}

template <typename Stat, typename SystemCall>
int StatAt(int dirfd, const char* path, Stat* st, int flags, SystemCall system) {
  if ((flags & AT_EMPTY_PATH) != 0 && IsEmpty(path) &&
      StatDescriptor(dirfd, st)) {
    return 0;
  }
  return StatPath(dirfd, path, st, system);
}

template <typename SystemCall>
int AccessPath(int dirfd, const char* path, int mode, SystemCall system) {
  return Route(dirfd, path, [mode](const char* name) {
    NodeInfo node;
    if (SimStat(name, node) == -1) return -1;
    if ((mode & X_OK) != 0 && (node.mode & 0111) == 0) {
      errno = EACCES;
      return -1;
    }
    return 0;
  }, system);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// open and its variants.

QORSIM_EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenPath(AT_FDCWD, path, flags, [&] { return System(gOpen, path, flags, mode); });
}

QORSIM_EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenPath(AT_FDCWD, path, flags, [&] { return System(gOpen64, path, flags, mode); });
}

QORSIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenPath(dirfd, path, flags, [&] { return System(gOpenat, dirfd, path, flags, mode); });
}

QORSIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenPath(dirfd, path, flags,
                  [&] { return System(gOpenat64, dirfd, path, flags, mode); });
}

// The C library's own names for open, which a program may call directly.
QORSIM_EXPORT int __open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return open(path, flags, mode);
}

QORSIM_EXPORT int __open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return open64(path, flags, mode);
}

// The checked variants a program built with _FORTIFY_SOURCE calls.
QORSIM_EXPORT int __open_2(const char* path, int flags) {
  return OpenPath(AT_FDCWD, path, flags, [&] { return System(gOpen2, path, flags); });
}

QORSIM_EXPORT int __open64_2(const char* path, int flags) {
  return OpenPath(AT_FDCWD, path, flags, [&] { return System(gOpen64_2, path, flags); });
}

QORSIM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  return OpenPath(dirfd, path, flags, [&] { return System(gOpenat2, dirfd, path, flags); });
}

QORSIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  return OpenPath(dirfd, path, flags, [&] { return System(gOpenat64_2, dirfd, path, flags); });
}

QORSIM_EXPORT int creat(const char* path, mode_t mode) {
  return OpenPath(AT_FDCWD, path, kCreatFlags, [&] { return System(gCreat, path, mode); });
}

QORSIM_EXPORT int creat64(const char* path, mode_t mode) {
  return OpenPath(AT_FDCWD, path, kCreatFlags, [&] { return System(gCreat64, path, mode); });
}

// ---------------------------------------------------------------------------------------
// close, and the calls that close a descriptor on the way.

QORSIM_EXPORT int close(int fd) {
  if (IsTracked(fd)) HangUp(Untrack(fd));
  return System(gClose, fd);
}

QORSIM_EXPORT int __close(int fd) { return close(fd); }

QORSIM_EXPORT int close_range(unsigned first, unsigned last, int flags) noexcept {
  if ((flags & CLOSE_RANGE_CLOEXEC) == 0) UntrackRange(first, last);
  return System(gCloseRange, first, last, flags);
}

QORSIM_EXPORT void closefrom(int lowest) noexcept {
  UntrackRange(static_cast<unsigned>(std::max(lowest, 0)), ~0u);
  if (auto fn = gClosefrom.get()) fn(lowest);
}

namespace {

// dup2 and dup3 close the target first when it is open, and only when the source is open.
void CloseDupTarget(int from, int to) {
  if (from != to && IsTracked(to) && fcntl(from, F_GETFD) != -1) HangUp(Untrack(to));
}

}  // namespace

QORSIM_EXPORT int dup2(int from, int to) noexcept {
  CloseDupTarget(from, to);
  return System(gDup2, from, to);
}

QORSIM_EXPORT int dup3(int from, int to, int flags) noexcept {
  CloseDupTarget(from, to);
  return System(gDup3, from, to, flags);
}

// ---------------------------------------------------------------------------------------
// ioctl.

QORSIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  if (IsTracked(fd)) {
    if (std::shared_ptr<Descriptor> descriptor = Find(fd)) {
      return SimIoctl(*descriptor, request, argument);
    }
  }
  return System(gIoctl, fd, request, argument);
}

// ---------------------------------------------------------------------------------------
// Making and removing nodes.

QORSIM_EXPORT int mknod(const char* path, mode_t mode, dev_t device) noexcept {
  return Route(AT_FDCWD, path, [=](const char* name) { return SimMknod(name, mode, device); },
               [&] { return System(gMknod, path, mode, device); });
}

QORSIM_EXPORT int mknodat(int dirfd, const char* path, mode_t mode, dev_t device) noexcept {
  return Route(dirfd, path, [=](const char* name) { return SimMknod(name, mode, device); },
               [&] { return System(gMknodat, dirfd, path, mode, device); });
}

// The entry points of older C libraries, still called by programs built against them.
QORSIM_EXPORT int __xmknod(int, const char* path, mode_t mode, dev_t* device) {
  return mknod(path, mode, *device);
}

QORSIM_EXPORT int __xmknodat(int, int dirfd, const char* path, mode_t mode, dev_t* device) {
  return mknodat(dirfd, path, mode, *device);
}

QORSIM_EXPORT int mkfifo(const char* path, mode_t mode) noexcept {
  return Route(AT_FDCWD, path, [=](const char* name) { return SimMknod(name, S_IFIFO | mode, 0); },
               [&] { return System(gMkfifo, path, mode); });
}

QORSIM_EXPORT int mkfifoat(int dirfd, const char* path, mode_t mode) noexcept {
  return Route(dirfd, path, [=](const char* name) { return SimMknod(name, S_IFIFO | mode, 0); },
               [&] { return System(gMkfifoat, dirfd, path, mode); });
}

QORSIM_EXPORT int unlink(const char* path) noexcept {
  return Route(AT_FDCWD, path, SimUnlink, [&] { return System(gUnlink, path); });
}

QORSIM_EXPORT int unlinkat(int dirfd, const char* path, int flags) noexcept {
  return Route(dirfd, path, [flags](const char* name) {
    if ((flags & AT_REMOVEDIR) != 0) {
      errno = ENOTDIR;
      return -1;
    }
    return SimUnlink(name);
  }, [&] { return System(gUnlinkat, dirfd, path, flags); });
}

QORSIM_EXPORT int remove(const char* path) noexcept {
  return Route(AT_FDCWD, path, SimUnlink, [&] { return System(gRemove, path); });
}

// ---------------------------------------------------------------------------------------
// stat and access, so that a program sees the nodes it made.

QORSIM_EXPORT int stat(const char* path, struct stat* st) noexcept {
  return StatPath(AT_FDCWD, path, st, [&] { return System(gStat, path, st); });
}

QORSIM_EXPORT int stat64(const char* path, struct stat64* st) noexcept {
  return StatPath(AT_FDCWD, path, st, [&] { return System(gStat64, path, st); });
}

QORSIM_EXPORT int lstat(const char* path, struct stat* st) noexcept {
  return StatPath(AT_FDCWD, path, st, [&] { return System(gLstat, path, st); });
}

QORSIM_EXPORT int lstat64(const char* path, struct stat64* st) noexcept {
  return StatPath(AT_FDCWD, path, st, [&] { return System(gLstat64, path, st); });
}

QORSIM_EXPORT int fstat(int fd, struct stat* st) noexcept {
  return StatDescriptor(fd, st) ? 0 : System(gFstat, fd, st);
}

QORSIM_EXPORT int fstat64(int fd, struct stat64* st) noexcept {
  return StatDescriptor(fd, st) ? 0 : System(gFstat64, fd, st);
}

QORSIM_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  return StatAt(dirfd, path, st, flags, [&] { return System(gFstatat, dirfd, path, st, flags); });
}

QORSIM_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  return StatAt(dirfd, path, st, flags,
                [&] { return System(gFstatat64, dirfd, path, st, flags); });
}

QORSIM_EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask,
                        struct statx* st) noexcept {
  return StatAt(dirfd, path, st, flags,
                [&] { return System(gStatx, dirfd, path, flags, mask, st); });
}

// Older C libraries' entry points; the layout is that of struct stat for both versions the
// library ever passed on this architecture.
QORSIM_EXPORT int __xstat(int, const char* path, struct stat* st) { return stat(path, st); }
QORSIM_EXPORT int __xstat64(int, const char* path, struct stat64* st) { return stat64(path, st); }
QORSIM_EXPORT int __lxstat(int, const char* path, struct stat* st) { return lstat(path, st); }
QORSIM_EXPORT int __lxstat64(int, const char* path, struct stat64* st) { return lstat64(path, st); }
QORSIM_EXPORT int __fxstat(int, int fd, struct stat* st) { return fstat(fd, st); }
QORSIM_EXPORT int __fxstat64(int, int fd, struct stat64* st) { return fstat64(fd, st); }
QORSIM_EXPORT int __fxstatat(int, int dirfd, const char* path, struct stat* st, int flags) {
  return fstatat(dirfd, path, st, flags);
}
QORSIM_EXPORT int __fxstatat64(int, int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat64(dirfd, path, st, flags);
}

QORSIM_EXPORT int access(const char* path, int mode) noexcept {
  return AccessPath(AT_FDCWD, path, mode, [&] { return System(gAccess, path, mode); });
}

QORSIM_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  return AccessPath(dirfd, path, mode, [&] { return System(gFaccessat, dirfd, path, mode, flags); });
}

QORSIM_EXPORT int euidaccess(const char* path, int mode) noexcept {
  return AccessPath(AT_FDCWD, path, mode, [&] { return System(gEuidaccess, path, mode); });
}

QORSIM_EXPORT int eaccess(const char* path, int mode) noexcept { return euidaccess(path, mode); }

// ---------------------------------------------------------------------------------------
// Extended attributes: a simulated node has none (listing them, ls -l asks).

namespace {

template <typename SystemCall>
ssize_t NoAttributes(const char* path, ssize_t none, SystemCall system) {
  return Route(AT_FDCWD, path, [none](const char* name) -> ssize_t {
    NodeInfo node;
    if (SimStat(name, node) == -1) return -1;
    if (none == -1) errno = ENODATA;
    return none;
  }, system);
}

}  // namespace

QORSIM_EXPORT ssize_t getxattr(const char* path, const char* key, void* value, size_t size) noexcept {
  return NoAttributes(path, -1, [&] { return System(gGetxattr, path, key, value, size); });
}

QORSIM_EXPORT ssize_t lgetxattr(const char* path, const char* key, void* value, size_t size) noexcept {
  return NoAttributes(path, -1, [&] { return System(gLgetxattr, path, key, value, size); });
}

QORSIM_EXPORT ssize_t listxattr(const char* path, char* list, size_t size) noexcept {
  return NoAttributes(path, 0, [&] { return System(gListxattr, path, list, size); });
}

QORSIM_EXPORT ssize_t llistxattr(const char* path, char* list, size_t size) noexcept {
  return NoAttributes(path, 0, [&] { return System(gLlistxattr, path, list, size); });
}
