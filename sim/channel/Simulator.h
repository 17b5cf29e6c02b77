// The simulator: the simulated /dev, the controllers behind the driver's major and minor
// numbers, and the descriptors attached programs hold. Every call an attached program makes
// on a simulated node arrives here as one request and gets one reply. Not thread-safe: one
// thread serves every connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriverChannel.h"
#include "ExchangeTrace.h"
#include "Faults.h"
#include "NodeTable.h"
#include "Wire.h"

namespace qorsim {

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  bool operator==(const DeviceNumber&) const = default;
};

struct ControllerConfig {
  DeviceNumber device;
  Faults faults;
};

// A node that exists before any program runs, as if made outside the daemon.
struct InitialNode {
  unsigned number = 0;  // /dev/qormsr<number>
  DeviceNumber device;
};

struct SimulatorConfig {
  std::vector<ControllerConfig> controllers;  // controller number = position
  std::vector<InitialNode> nodes;
  std::string tracePath;  // empty: no trace
};

// The driver's answer for a request of the controller channel, or nullopt when the block
// breaks the rules every request must keep (header length, signature, control code, data
// length, a write carrying all its bytes).
std::optional<RequestKind> CheckRequest(uint32_t number, const qor::driver::ControlBlock& block,
                                        uint32_t copied);

class Simulator {
 public:
  // `trace` may be null; the caller keeps it open while the simulator lives.
  Simulator(const SimulatorConfig& config, std::FILE* trace);
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator();

  uint64_t OpenSession();
  struct Answer {
    wire::Reply reply;
    bool hangUp = false;  // the connection ends after this reply
  };
  Answer Handle(uint64_t session, const wire::Request& request);
  // The connection ended: the descriptor it stood for is gone.
  void CloseSession(uint64_t session);
  void Tick();

 private:
  struct Session {
    std::optional<dev_t> device;
    int controller = -1;  // -1: not a controller's device
  };

  wire::Reply Mknod(const wire::Request& request, const std::string& name);
  wire::Reply Open(Session& session, const wire::Request& request, const std::string& name);
  wire::Reply Attach(Session& session, dev_t device);
  wire::Reply Ioctl(uint64_t sessionId, const Session& session, const wire::Request& request);
  int ControllerOf(dev_t device) const;
  void Trace(RequestKind kind, const Caller& caller, int controller,
             const qor::driver::ControlBlock& block);

  std::vector<DeviceNumber> controllerDevices_;
  std::vector<std::unique_ptr<DriverChannel>> channels_;
  NodeTable nodes_;
  std::map<uint64_t, Session> sessions_;
  uint64_t nextSession_ = 1;
  std::unique_ptr<ExchangeTrace> trace_;
};

}  // namespace qorsim
