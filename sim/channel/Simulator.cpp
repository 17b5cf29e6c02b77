/*
 * Every request from an attached program reaches Handle with the id of the connection it came on,
 * and Handle routes it by op. Path calls (mknod, unlink, stat) go to the shared NodeTable. Open
 * and attach bind a session to one device number and to the index of the configured controller
 * with that number. Ioctls are checked by CheckRequest, then passed to that controller's
 * DriverChannel, and successful exchanges are recorded by Trace. The caller must open a session
 * before its first request and close it when the connection ends, which lets the controller's
 * channel drop what it holds for that caller.
 */
#include "Simulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace qorsim {

using qor::driver::ControlBlock;

namespace {

// Every reply starts zeroed with the magic set, so result and error are 0 and every field a call
// does not use goes out as zero.
wire::Reply Success() {
  wire::Reply reply{};
  reply.magic = wire::kMagic;
  return reply;
}

// Built on Success so a failure still carries the magic; the interposer returns -1 to the program
// with `error` as errno.
wire::Reply Failure(int error) {
  wire::Reply reply = Success();
  reply.result = -1;
  reply.error = error;
  return reply;
}

// A node name as the interposer sends it: what follows "/dev/", without a slash.
std::optional<std::string> NameOf(const wire::Request& request) {
  // The length is bounded by the array: a length equal to the array size means no terminator
  // arrived, and that name is refused along with the empty one.
  const size_t length = strnlen(request.name, sizeof request.name);
  if (length == 0 || length == sizeof request.name) return std::nullopt;
  std::string name(request.name, length);
  // Refusing '/', "." and ".." keeps every name to one entry directly under the simulated /dev,
  // such as "qormsr0".
  if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  return name;
}

// Fills the node fields that stat and open replies carry; the time goes out as nanoseconds since
// the system clock's epoch.
void Describe(wire::Reply& reply, const Node& node) {
  reply.mode = node.mode;
  reply.device = node.device;
  reply.inode = node.inode;
  reply.madeAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       node.madeAt.time_since_epoch())
                       .count();
}

// One row per driver request: its number, its fault bit, and the control code its block must
// carry.
struct RequestRule {
  uint32_t number;
  RequestKind kind;
  uint32_t controlCode;
};

// The probe is the only row with a control code of its own; every other request must repeat its
// request number as the control code.
constexpr RequestRule kRequestRules[] = {
    {qor::driver::kRequestProbe, RequestKind::kProbe, qor::driver::kProbeControlCode},
    {qor::driver::kRequestWrite, RequestKind::kWrite, qor::driver::kRequestWrite},
    {qor::driver::kRequestRead, RequestKind::kRead, qor::driver::kRequestRead},
    {qor::driver::kRequestClearRead, RequestKind::kClearRead, qor::driver::kRequestClearRead},
    {qor::driver::kRequestClearWrite, RequestKind::kClearWrite, qor::driver::kRequestClearWrite},
};

}  // namespace

std::optional<RequestKind> CheckRequest(uint32_t number, const ControlBlock& block,
                                        uint32_t copied) {
  // A linear search over the table; a number with no row fails before the block is looked at.
  const RequestRule* rule =
      std::find_if(std::begin(kRequestRules), std::end(kRequestRules),
                   [number](const RequestRule& r) { return r.number == number; });
  if (rule == std::end(kRequestRules)) return std::nullopt;
  if (block.headerLength != qor::driver::kHeaderLength) return std::nullopt;
  if (std::memcmp(block.signature, qor::driver::kSignature, qor::driver::kSignatureSize) != 0) {
    return std::nullopt;
  }
  if (block.controlCode != rule->controlCode) return std::nullopt;
  if (block.dataLength > qor::driver::kPieceSize) return std::nullopt;
  // Only a write is held to copied == dataLength; for the other kinds the copied count is not
  // checked.
  if (rule->kind == RequestKind::kWrite && copied != block.dataLength) return std::nullopt;
  return rule->kind;
}

// Controller i is the i-th config entry: its device number goes into controllerDevices_ and its
// faults into its own channel, so both vectors share one index.
Simulator::Simulator(const SimulatorConfig& config, std::FILE* trace) {
  for (size_t i = 0; i < config.controllers.size(); ++i) {
    controllerDevices_.push_back(config.controllers[i].device);
    channels_.push_back(
        std::make_unique<DriverChannel>(static_cast<int>(i), config.controllers[i].faults));
  }
  // Initial nodes become character devices mode 0666 named qormsr<number>; Make's result is
  // ignored, so of two entries with the same number only the first takes effect.
  for (const InitialNode& node : config.nodes) {
    nodes_.Make("qormsr" + std::to_string(node.number), S_IFCHR | 0666,
                makedev(node.device.major, node.device.minor));
  }
  // With no file there is no trace object, and every trace call below checks this pointer first.
  if (trace != nullptr) trace_ = std::make_unique<ExchangeTrace>(trace);
}

Simulator::~Simulator() {
  // Lets the trace close out at the moment the simulator ends.
  if (trace_) trace_->Finish(ExchangeTrace::Clock::now());
}

uint64_t Simulator::OpenSession() {
  // Ids start at 1 and only grow, so a closed session's id is never given to a new connection.
  const uint64_t id = nextSession_++;
  sessions_.emplace(id, Session{});
  return id;
}

void Simulator::CloseSession(uint64_t sessionId) {
  auto it = sessions_.find(sessionId);
  // An unknown id is ignored, so closing a session twice does nothing.
  if (it == sessions_.end()) return;
  // Only a session bound to a controller can have state in a channel; controller -1 skips this.
  if (it->second.controller >= 0) channels_[static_cast<size_t>(it->second.controller)]->Forget(sessionId);
  if (trace_) trace_->OnSessionClosed(sessionId, ExchangeTrace::Clock::now());
  sessions_.erase(it);
}

void Simulator::Tick() {
  // One time is read for all channels so they all advance to the same instant.
  const auto now = DriverChannel::Clock::now();
  for (auto& channel : channels_) channel->Tick(now);
}

Simulator::Answer Simulator::Handle(uint64_t sessionId, const wire::Request& request) {
  auto it = sessions_.find(sessionId);
  // An unknown session or a packet without the magic gets EPROTO and the connection is ended.
  if (it == sessions_.end() || request.magic != wire::kMagic) return {Failure(EPROTO), true};
  Session& session = it->second;

  // These three ops need no name; close answers success and ends the connection, and the server
  // then closes the session.
  if (request.op == wire::Op::kIoctl) return {Ioctl(sessionId, session, request)};
  if (request.op == wire::Op::kAttach) return {Attach(session, request.device)};
  if (request.op == wire::Op::kClose) return {Success(), true};

  // Every remaining op names a node, so an unusable name fails with EINVAL before the op is looked
  // at.
  const std::optional<std::string> name = NameOf(request);
  if (!name) return {Failure(EINVAL)};
  switch (request.op) {
    case wire::Op::kMknod:
      return {Mknod(request, *name)};
    case wire::Op::kUnlink: {
      // Remove gives ENOENT for a missing node, and that errno is passed on.
      const int error = nodes_.Remove(*name);
      return {error == 0 ? Success() : Failure(error)};
    }
    case wire::Op::kStat: {
      const std::optional<Node> node = nodes_.Find(*name);
      if (!node) return {Failure(ENOENT)};
      wire::Reply reply = Success();
      Describe(reply, *node);
      return {reply};
    }
    case wire::Op::kOpen:
      return {Open(session, request, *name)};
    // An op value outside the enum.
    default:
      return {Failure(EINVAL)};
  }
}

wire::Reply Simulator::Mknod(const wire::Request& request, const std::string& name) {
  // NodeTable refuses any mode that is not a character device with EPERM and an existing name with
  // EEXIST.
  const int error = nodes_.Make(name, static_cast<mode_t>(request.mode),
                                static_cast<dev_t>(request.device));
  return error == 0 ? Success() : Failure(error);
}

wire::Reply Simulator::Open(Session& session, const wire::Request& request,
                            const std::string& name) {
  // A connection stands for one descriptor, so once bound it cannot open again.
  if (session.device) return Failure(EINVAL);
  const int flags = static_cast<int>(request.mode);
  const std::optional<Node> node = nodes_.Find(name);
  if (!node) {
    // Creating a file in the simulated /dev is refused like any node other than a device.
    return Failure((flags & O_CREAT) != 0 ? EPERM : ENOENT);
  }
  // The node exists here, so O_CREAT with O_EXCL fails as an exclusive create of an existing file
  // would; O_CREAT alone is allowed.
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return Failure(EEXIST);
  if ((flags & O_DIRECTORY) != 0) return Failure(ENOTDIR);
  // Attach cannot fail here because the session was checked unbound above; the reply then also
  // gets the node's stat fields.
  wire::Reply reply = Attach(session, node->device);
  Describe(reply, *node);
  return reply;
}

wire::Reply Simulator::Attach(Session& session, dev_t device) {
  if (session.device) return Failure(EINVAL);
  // A device that matches no controller still binds, with controller -1, so its ioctls take the
  // foreign-device path in Ioctl.
  session.device = device;
  session.controller = ControllerOf(device);
  return Success();
}

int Simulator::ControllerOf(dev_t device) const {
  // Compares major and minor only; the first configured controller with that number wins.
  const DeviceNumber number{major(device), minor(device)};
  for (size_t i = 0; i < controllerDevices_.size(); ++i) {
    if (controllerDevices_[i] == number) return static_cast<int>(i);
  }
  return -1;
}

wire::Reply Simulator::Ioctl(uint64_t sessionId, const Session& session,
                             const wire::Request& request) {
  // An unbound connection is treated like a descriptor that is not open, hence EBADF.
  if (!session.device) return Failure(EBADF);
  // The kernel hands a driver the request number as 32 bits.
  const auto number = static_cast<uint32_t>(request.ioctlNumber);
  // A malformed block fails with EINVAL on every device, controller or not.
  const std::optional<RequestKind> kind = CheckRequest(number, request.block, request.copied);
  if (!kind) return Failure(EINVAL);

  wire::Reply reply = Success();
  // The reply starts as a copy of the request's block, and the channel changes this copy in place.
  reply.block = request.block;
  if (session.controller < 0) {
    // A device of some other driver: it does not know this driver's requests, and its
    // answer to the probe is not the one a controller gives.
    if (*kind != RequestKind::kProbe) return Failure(ENOTTY);
    reply.block.returnCode = 0;
    return reply;
  }

  // The session id with the program's pid and tid tells the channel which caller it is serving.
  const Caller caller{sessionId, request.pid, request.tid};
  const CallResult result = channels_[static_cast<size_t>(session.controller)]->Handle(
      *kind, caller, reply.block, DriverChannel::Clock::now());
  // A channel failure becomes the ioctl's errno and is not traced.
  if (result.result == -1) return Failure(result.error);
  // Only a read returns data; its length is whatever dataLength the channel left in the block.
  if (*kind == RequestKind::kRead) reply.delivered = reply.block.dataLength;
  Trace(*kind, caller, session.controller, reply.block);
  return reply;
}

void Simulator::Trace(RequestKind kind, const Caller& caller, int controller,
                      const ControlBlock& block) {
  if (!trace_) return;
  const auto now = ExchangeTrace::Clock::now();
  switch (kind) {
    case RequestKind::kWrite:
      // A write answered busy is not recorded, so one that is taken after three busy answers
      // appears once, when it is taken.
      if (block.returnCode == qor::driver::kReturnWriteTaken) {
        trace_->OnWrite(caller, controller, block.data, block.dataLength, now);
      }
      break;
    case RequestKind::kRead:
      trace_->OnRead(caller, controller, block.data, block.dataLength, now);
      break;
    case RequestKind::kClearRead:
    // Both clear requests are recorded as the same clear event.
    case RequestKind::kClearWrite:
      trace_->OnClear(caller, controller, now);
      break;
    // Probes are never recorded.
    case RequestKind::kProbe:
      break;
  }
}

}  // namespace qorsim
