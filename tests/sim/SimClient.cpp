// A small program the launcher tests run attached to qorsim, to act as a client of the
// simulated controllers through the real transport:
//
//   qorsim_client probe N...          prints "N:1" or "N:0" for each device number
//   qorsim_client mknod N MAJOR MINOR makes /dev/qormsrN
//   qorsim_client exchange N          one system-information exchange with device N;
//                                     exit 0 when a valid data reply came back
//   qorsim_client overlap             two threads, exchanges with devices 0 and 1 overlapping
//   qorsim_client serial              the same two threads, exchanges one after the other
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Frame.h"
#include "LinuxIoctl.h"

namespace {

const char kSysInfoRequest[] = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x23, 0x24};
constexpr int kReplyCapacity = 1024;

bool ValidDataReply(const char* reply, int n) {
  return n > 7 && qor::frame::IsValid(reinterpret_cast<const uint8_t*>(reply), static_cast<size_t>(n));
}

int Probe(int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) {
    LinuxIoctlInterface transport;
    line += std::string(line.empty() ? "" : " ") + argv[i] + (transport.init(std::atoi(argv[i])) ? ":1" : ":0");
  }
  std::printf("%s\n", line.c_str());
  return 0;
}

int Mknod(char** argv) {
  const std::string path = std::string("/dev/qormsr") + argv[2];
  if (mknod(path.c_str(), S_IFCHR | 0666,
            makedev(static_cast<unsigned>(std::atoi(argv[3])), static_cast<unsigned>(std::atoi(argv[4])))) == -1) {
    std::fprintf(stderr, "mknod %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

int Exchange(int device) {
  LinuxIoctlInterface transport;
  if (!transport.init(device)) return 2;
  char reply[kReplyCapacity];
  const int n = transport.syncSend(kSysInfoRequest, sizeof kSysInfoRequest, reply, sizeof reply);
  return ValidDataReply(reply, n) ? 0 : 1;
}

// The second thread makes its whole exchange while the first is between its write and its
// read.
bool Overlapping(LinuxIoctlInterface& first, LinuxIoctlInterface& second) {
  bool ok = true;
  std::latch firstWrote(1), secondDone(1);
  std::thread a([&] {
    first.send(kSysInfoRequest, sizeof kSysInfoRequest);
    firstWrote.count_down();
    secondDone.wait();
    char reply[kReplyCapacity];
    ok &= ValidDataReply(reply, first.recv(reply, sizeof reply));
  });
  std::thread b([&] {
    firstWrote.wait();
    char reply[kReplyCapacity];
    ok &= ValidDataReply(reply, second.syncSend(kSysInfoRequest, sizeof kSysInfoRequest, reply, sizeof reply));
    secondDone.count_down();
  });
  a.join();
  b.join();
  return ok;
}

// A lock keeps every exchange whole, as the daemon's does.
bool OneAfterTheOther(LinuxIoctlInterface& first, LinuxIoctlInterface& second) {
  bool ok = true;
  std::mutex exchangeLock;
  auto run = [&](LinuxIoctlInterface& transport) {
    for (int i = 0; i < 20; ++i) {
      std::lock_guard<std::mutex> guard(exchangeLock);
      char reply[kReplyCapacity];
      ok &= ValidDataReply(reply, transport.syncSend(kSysInfoRequest, sizeof kSysInfoRequest, reply, sizeof reply));
    }
  };
  std::thread a(run, std::ref(first)), b(run, std::ref(second));
  a.join();
  b.join();
  return ok;
}

// Two threads, one per controller.
int TwoThreads(bool overlapping) {
  LinuxIoctlInterface first, second;
  if (!first.init(0) || !second.init(1)) return 2;
  const bool ok = overlapping ? Overlapping(first, second) : OneAfterTheOther(first, second);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "probe") return Probe(argc, argv);
  if (command == "mknod" && argc == 5) return Mknod(argv);
  if (command == "exchange" && argc == 3) return Exchange(std::atoi(argv[2]));
  if (command == "overlap") return TwoThreads(true);
  if (command == "serial") return TwoThreads(false);
  std::fprintf(stderr, "usage: qorsim_client probe N... | mknod N MAJOR MINOR | exchange N | overlap | serial\n");
  return 64;
}
