// The HTTP proxy of one controller: takes one browser connection at a time, gathers the raw
// request until the connection has been quiet for 0.3 s, tunnels it to the firmware's web
// server and sends the firmware's raw answer back. HTTP itself is never parsed.
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "QorHttpPci.h"

namespace {

constexpr int kRequestCapacity = 512000;
constexpr int kReplyCapacity = 51200;
constexpr int kReadChunk = 1024;
constexpr long kQuietMicroseconds = 300000;  // silence that ends a request
constexpr int kListenBacklog = 10;
constexpr useconds_t kResourcePause = 100000;  // before retrying an accept short of resources

struct HttpBuffers {
  std::unique_ptr<char[]> request;
  std::unique_ptr<char[]> reply;
};

enum class AcceptFailure { Retry, RetryAfterPause, Fatal };

// Only a broken listening socket ends the service. Linux passes the pending network errors
// of a new connection on from accept, and a connection may die before it is taken; those
// belong to that one connection. A shortage of descriptors or memory passes, so it is
// retried after a pause instead of spinning.
AcceptFailure ClassifyAcceptError(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPERM:  // a firewall rule refused this connection
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptFailure::Retry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::RetryAfterPause;
    default:
      return AcceptFailure::Fatal;
  }
}

// The service actively closes every connection, which leaves TIME_WAIT entries on its port
// for a minute; without SO_REUSEADDR a daemon restarted within that minute could not bind
// and would run without HTTP service. On Linux the option still refuses a second listener,
// so a port that is really taken is reported as before.
bool BindAndListen(int listener, uint16_t port) {
  const int reuse = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  return BindToAllAddresses(listener, port) && listen(listener, kListenBacklog) == 0;
}

SocketHandle OpenListener(const _CONTROLLER_INFO& entry) {
  const int index = entry.bCtrlIndex;
  SocketHandle listener(socket(AF_INET, SOCK_STREAM, 0));
  const bool created = listener.valid();
  if (created && BindAndListen(listener.get(), entry.nHttpPort)) {
    DebugPrint("Controller[%d] Http: Starting accept new client connection on port[%d].\r\n",
               index, entry.nHttpPort);
    return listener;
  }
  const int error = errno;
  if (created)
    DebugPrint("Controller[%d] Http: Failed to bind socket.\r\n", index);
  else
    DebugPrint("Controller[%d] Http: Failed to create socket.\r\n", index);
  ReportServiceFault("controller %d: cannot listen on TCP port %u: %s", index,
                     static_cast<unsigned>(entry.nHttpPort), ErrorText(error).c_str());
  return SocketHandle();
}

// Waits for the next connection. An invalid handle means the listening socket is broken.
SocketHandle AcceptClient(int listener, int index) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    const int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (fd >= 0) return SocketHandle(fd);
    const int error = errno;
    switch (ClassifyAcceptError(error)) {
      case AcceptFailure::Retry:
        continue;
      case AcceptFailure::RetryAfterPause:
        usleep(kResourcePause);
        continue;
      case AcceptFailure::Fatal:
        DebugPrint("Controller[%d] Http: Failed to accept new client.\r\n", index);
        ReportServiceFault("controller %d: HTTP service stopped: accept failed: %s", index,
                           ErrorText(error).c_str());
        return SocketHandle();
    }
  }
}

// Reads the request until the connection has been quiet for 0.3 s. Returns its length, or
// -1 when it is to be dropped: the client closed its side, a read failed, or the request
// outgrew the buffer. An over-long request is dropped whole rather than cut, because a cut
// request would reach the firmware as a different request.
int GatherRequest(int connection, char* buffer, int index) {
  int length = 0;
  while (WaitForReply(connection, 0, kQuietMicroseconds) > 0) {
    const int room = kRequestCapacity - length;
    if (room == 0) {
      DebugPrint("Controller[%d] Http: Request longer than %d bytes dropped\r\n", index,
                 kRequestCapacity);
      return -1;
    }
    ssize_t got;
    do {
      got = recv(connection, buffer + length, static_cast<size_t>(std::min(room, kReadChunk)), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      DebugPrint("Controller[%d] Http: Failed to recv(...)\r\n", index);
      return -1;
    }
    length += static_cast<int>(got);
  }
  return length;
}

void SendBack(int connection, const char* reply, int replyLength, int index) {
  // Bytes that came in after the request, or a client that went away meanwhile, mean the
  // answer would not be read as the answer to this request.
  if (replyLength == 0 || WaitForReply(connection, 0, 0) != 0) return;
  // MSG_NOSIGNAL: a client that has gone away costs this answer, never the daemon.
  ssize_t sent;
  do {
    sent = send(connection, reply, static_cast<size_t>(replyLength), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent > 0)
    printf("Controller[%d] Http: Send [%d] bytes back to the client\r\n", index,
           static_cast<int>(sent));
  else
    DebugPrint("Controller[%d] Http: Failed to send back to client\r\n", index);
}

void ServeConnection(_CONTROLLER_INFO& entry, int connection, HttpBuffers& buffers) {
  const int index = entry.bCtrlIndex;
  const int requestLength = GatherRequest(connection, buffers.request.get(), index);
  if (requestLength < 0 || WaitForReply(connection, 0, 0) != 0) return;

  int replyLength = 0;
  printf("Controller[%d] Http: Recv %d bytes\r\n", index, requestLength);
  if (requestLength != 0) {
    int result;
    {
      std::lock_guard<std::mutex> exchange(gSyncHttpAndMon);
      result = entry.ctrlLib.QorHttp(buffers.request.get(), requestLength,
                                     buffers.reply.get(), &replyLength);
    }
    if (result != RC_OK)
      DebugPrint("Controller[%d] Http: Failed to QorHttp(...)2, Error Code = %X\r\n", index,
                 static_cast<unsigned>(result));
  }
  SendBack(connection, buffers.reply.get(), replyLength, index);
}

}  // namespace

int WaitForReply(int socket, long seconds, long microseconds) {
  // select cannot watch a descriptor at or above FD_SETSIZE; report it as an error rather
  // than write past the set.
  if (socket < 0 || socket >= FD_SETSIZE) return -1;
  timeval timeout{};
  timeout.tv_sec = seconds;
  timeout.tv_usec = microseconds;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    const int ready = select(socket + 1, &readable, nullptr, nullptr, &timeout);
    // An interrupted wait says nothing about the connection; taken for quiet, it would end
    // a request early and tunnel it cut short. Linux leaves the time still to wait in
    // timeout, so the retry does not start the wait over.
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

void* HttpSrvThread(void* argument) {
  _CONTROLLER_INFO& entry = *static_cast<_CONTROLLER_INFO*>(argument);
  const int index = entry.bCtrlIndex;
  HttpBuffers buffers{std::unique_ptr<char[]>(new (std::nothrow) char[kRequestCapacity]),
                      std::unique_ptr<char[]>(new (std::nothrow) char[kReplyCapacity])};
  if (!buffers.request || !buffers.reply) {
    ReportServiceFault("controller %d: no HTTP service: cannot obtain its buffers", index);
    return nullptr;
  }
  SocketHandle listener = OpenListener(entry);
  if (!listener.valid()) return nullptr;

  for (;;) {
    SocketHandle connection = AcceptClient(listener.get(), index);
    if (!connection.valid()) return nullptr;
    printf("Controller[%d] Http: New client [%d] accepted\r\n", index, connection.get());
    ServeConnection(entry, connection.get(), buffers);
  }
}
