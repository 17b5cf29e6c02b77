// The monitor relay of one controller: passes each management frame that arrives on its UDP
// port to the firmware unchanged and sends the firmware's raw reply back to the sender.
// Commands are not interpreted; only the frame's lead-in and checksum are checked.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "Frame.h"
#include "QorHttpPci.h"

namespace {

constexpr int kDatagramCapacity = 4096;

SocketHandle OpenRelaySocket(_CONTROLLER_INFO& entry) {
  const int index = entry.bCtrlIndex;
  SocketHandle relay(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  entry.nMonSocket = relay.get();
  if (!relay.valid() || !BindToAllAddresses(relay.get(), entry.nMonPort)) {
    const int error = errno;
    DebugPrint("Controller[%d] Mon: Failed to bind(...), error code = %lx\r\n", index,
               static_cast<long>(error));
    ReportServiceFault("controller %d: cannot bind UDP port %u: %s", index,
                       static_cast<unsigned>(entry.nMonPort), ErrorText(error).c_str());
    relay.Close();
  }
  return relay;
}

// One exchange for one frame, and its reply handed to the socket, both under the exchange
// mutex. Returns what the exchange returned.
int Relay(QorInterface& transport, int relay, const unsigned char* request, int length,
          const sockaddr_in& sender) {
  std::array<unsigned char, kDatagramCapacity> reply;
  std::lock_guard<std::mutex> exchange(gSyncHttpAndMon);
  const int replyLength =
      transport.syncSend(reinterpret_cast<const char*>(request), length,
                         reinterpret_cast<char*>(reply.data()), kDatagramCapacity);
  // No reply at all (0) still answers the manager, with an empty datagram.
  if (replyLength >= 0) {
    sendto(relay, reply.data(), static_cast<size_t>(replyLength), 0,
           reinterpret_cast<const sockaddr*>(&sender), sizeof(sender));
  }
  return replyLength;
}

}  // namespace

void* MonSrvThread(void* argument) {
  _CONTROLLER_INFO& entry = *static_cast<_CONTROLLER_INFO*>(argument);
  const int index = entry.bCtrlIndex;
  QorInterface* transport = entry.ctrlLib.QorGetInterface();
  SocketHandle relay = OpenRelaySocket(entry);
  if (!relay.valid() || transport == nullptr) return nullptr;

  std::array<unsigned char, kDatagramCapacity> request;
  for (;;) {
    DebugPrint("Controller[%d] Mon: Receiving Command...\r\n", index);
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t got = recvfrom(relay.get(), request.data(), request.size(), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EINTR) {
        DebugPrint("Controller[%d] Mon: MonSrvThread continue...\r\n", index);
        continue;
      }
      DebugPrint("Controller[%d] Mon: MonSrvThread was broken, error code = %ld\r\n", index,
                 static_cast<long>(error));
      DebugPrint("Controller[%d] Mon: Finished receiving. Closing socket.\r\n", index);
      ReportServiceFault("controller %d: monitor relay stopped: %s", index,
                         ErrorText(error).c_str());
      return nullptr;
    }
    const int length = static_cast<int>(got);
    if (!qor::frame::PassesLightCheck(request.data(), static_cast<size_t>(length))) continue;
    DebugPrint("Controller[%d] Mon: Got GUI command = 0x%X\r\n", index,
               static_cast<size_t>(length) > qor::frame::kCommandOffset
                   ? request[qor::frame::kCommandOffset]
                   : 0u);
    const int replyLength = Relay(*transport, relay.get(), request.data(), length, sender);
    DebugPrint("Controller[%d] Mon: Send [%d] bytes back to the manager.\r\n", index,
               replyLength);
  }
}
