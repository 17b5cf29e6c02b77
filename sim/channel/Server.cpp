#include "Server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qorsim {

std::unique_ptr<Server> Server::Listen(Simulator& simulator, const std::string& address,
                                       std::string& error) {
  sockaddr_un name;
  const socklen_t nameLength = wire::SocketAddress(address.c_str(), name);
  if (nameLength == 0) {
    error = "unusable socket address: " + address;
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd == -1) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&name), nameLength) == -1 ||
      listen(fd, SOMAXCONN) == -1) {
    error = address + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(simulator, fd, address));
}

Server::Server(Simulator& simulator, int listenFd, std::string address)
    : simulator_(simulator), listenFd_(listenFd), address_(std::move(address)) {}

Server::~Server() {
  while (!connections_.empty()) Drop(connections_.begin()->first);
  close(listenFd_);
  if (address_[0] != '@') unlink(address_.c_str());
}

bool Server::Poll(int wakeFd, int timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(connections_.size() + 2);
  fds.push_back({listenFd_, POLLIN, 0});
  if (wakeFd != -1) fds.push_back({wakeFd, POLLIN, 0});
  const size_t firstConnection = fds.size();
  for (const auto& [fd, session] : connections_) fds.push_back({fd, POLLIN, 0});

  if (poll(fds.data(), fds.size(), timeoutMs) == -1) return false;  // EINTR: the caller loops
  simulator_.Tick();

  // Connections whose peer has gone come first: a process that died is forgotten before
  // the next process's request, which it may have been waiting for, is served.
  for (const bool gone : {true, false}) {
    for (size_t i = firstConnection; i < fds.size(); ++i) {
      if (fds[i].revents == 0 || ((fds[i].revents & (POLLHUP | POLLERR)) != 0) != gone) continue;
      auto it = connections_.find(fds[i].fd);
      if (it == connections_.end()) continue;
      // A packet still waiting is served even when the peer has already hung up.
      if ((fds[i].revents & POLLIN) == 0 || !Serve(it->first, it->second) || gone) {
        Drop(fds[i].fd);
      }
    }
  }
  if ((fds[0].revents & POLLIN) != 0) Accept();
  return wakeFd != -1 && (fds[1].revents & POLLIN) != 0;
}

void Server::Accept() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd == -1) return;  // EAGAIN once the backlog is empty; anything else is the client's loss
    // An abstract socket has no file permissions to keep other users out.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != geteuid() && peer.uid != 0)) {
      close(fd);
      continue;
    }
    connections_.emplace(fd, simulator_.OpenSession());
  }
}

bool Server::Serve(int fd, uint64_t session) {
  // One byte more than a request: a longer packet shows up as too long instead of being cut
  // down to a plausible request.
  alignas(wire::Request) unsigned char packet[sizeof(wire::Request) + 1];
  const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
  if (n == -1) return errno == EAGAIN || errno == EINTR;
  if (n != static_cast<ssize_t>(sizeof(wire::Request))) return false;  // closed, or not ours

  wire::Request request;
  std::memcpy(&request, packet, sizeof request);
  const Simulator::Answer answer = simulator_.Handle(session, request);
  // A client that does not take its answer is not waited for.
  if (send(fd, &answer.reply, sizeof answer.reply, MSG_DONTWAIT | MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof answer.reply)) {
    return false;
  }
  return !answer.hangUp;
}

void Server::Drop(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  simulator_.CloseSession(it->second);
  connections_.erase(it);
  close(fd);
}

}  // namespace qorsim
