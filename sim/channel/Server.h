// Serves a Simulator on a Unix socket: one thread, one poll loop, one connection per call
// on a path and per open descriptor. The simulator answers at once (a slow firmware shows
// up as empty reads, never as a wait), so the loop never blocks on a client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Simulator.h"

namespace qorsim {

class Server {
 public:
  // Listens on the socket named `address` (see wire::SocketAddress), which must not exist
  // yet. Only processes of this user, or of root, are served. Returns null with `error` set
  // when the socket cannot be set up.
  static std::unique_ptr<Server> Listen(Simulator& simulator, const std::string& address,
                                        std::string& error);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves whatever is ready within `timeoutMs`. Returns true when `wakeFd` (if not -1)
  // became readable, for the caller to handle.
  bool Poll(int wakeFd, int timeoutMs);

 private:
  Server(Simulator& simulator, int listenFd, std::string address);
  void Accept();
  // Answers one message; false when the connection has to end.
  bool Serve(int fd, uint64_t session);
  void Drop(int fd);

  Simulator& simulator_;
  int listenFd_;
  std::string address_;
  std::map<int, uint64_t> connections_;  // descriptor -> session
};

}  // namespace qorsim
