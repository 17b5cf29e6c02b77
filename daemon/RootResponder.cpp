// The discovery responder: tells a manager on UDP port 7890 how many controllers this host
// has and the first TCP and UDP ports of their services; controller i is at those plus i.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "Frame.h"
#include "QorHttpPci.h"

int RootMonSocket = -1;

namespace {

constexpr unsigned char kDiscoveryCommand = 0xF4;
constexpr size_t kReceiveCapacity = 1024;
constexpr size_t kReplySize = 11;

// The reply is a frame of length 5 without a command code: count, base TCP port, first
// monitor UDP port.
std::array<unsigned char, kReplySize> DiscoveryReply() {
  std::array<unsigned char, kReplySize> reply{};
  reply[0] = qor::frame::kLeadIn0;
  reply[1] = qor::frame::kLeadIn1;
  reply[2] = qor::frame::kLeadIn2;
  qor::frame::PutLE16(&reply[3], 5);
  reply[5] = gCtrlList.bCtrlCount;
  qor::frame::PutLE16(&reply[6], static_cast<uint16_t>(nBeginOfTcpPort));
  qor::frame::PutLE16(&reply[8], kFirstMonPort);
  reply[10] = CalChecksum(reply.data(), static_cast<int>(reply.size()));
  return reply;
}

// A responder whose port is taken could never be reached, so it says so and ends instead
// of waiting for ever.
SocketHandle OpenRootSocket() {
  SocketHandle root(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  RootMonSocket = root.get();
  if (!root.valid() || !BindToAllAddresses(root.get(), kRootMonPort)) {
    const int error = errno;
    ReportServiceFault("cannot bind UDP port %u: %s", static_cast<unsigned>(kRootMonPort),
                       ErrorText(error).c_str());
    root.Close();
  }
  return root;
}

}  // namespace

void* RootMonSrvThread(void*) {
  SocketHandle root = OpenRootSocket();
  if (!root.valid()) return nullptr;

  std::array<unsigned char, kReceiveCapacity> query;
  for (;;) {
    DebugPrint("Receiving Command(Root)...\r\n");
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t got = recvfrom(root.get(), query.data(), query.size(), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EINTR) continue;
      DebugPrint("RootMonSrvThread was broken, error code = %lx\r\n", static_cast<long>(error));
      DebugPrint("Finished receiving. Closing socket(Root).\r\n");
      ReportServiceFault("discovery responder stopped: %s", ErrorText(error).c_str());
      return nullptr;
    }
    const size_t length = static_cast<size_t>(got);
    if (!qor::frame::PassesLightCheck(query.data(), length)) continue;
    const bool hasCommand = length > qor::frame::kCommandOffset;
    const unsigned command = hasCommand ? query[qor::frame::kCommandOffset] : 0u;
    DebugPrint("Got root GUI command = 0x%X\r\n", command);
    if (!hasCommand || command != kDiscoveryCommand) continue;
    const auto reply = DiscoveryReply();
    sendto(root.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&sender),
           sizeof(sender));
    DebugPrint("Send [%d] bytes to manager from RooSrcMonitor.\r\n", static_cast<int>(kReplySize));
  }
}
