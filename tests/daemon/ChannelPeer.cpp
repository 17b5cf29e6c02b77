// Another program on a controller's driver channel, beside the daemon under test:
//
//   qorhttp_channel_peer DEVICE BYTE...      (bytes in hexadecimal)
//
// writes the bytes to /dev/qormsrDEVICE as one request and never reads the reply. The driver
// hands replies out in the order of their requests to whoever reads next, so that reply is
// what the next exchange on the controller reads. Prints "written" once the driver has taken
// the request, then keeps the device open, and with it the reply, until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "LinuxIoctl.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEVICE BYTE...\n", argv[0]);
    return 2;
  }
  std::vector<char> request;
  for (int i = 2; i < argc; ++i)
    request.push_back(static_cast<char>(std::strtoul(argv[i], nullptr, 16)));

  LinuxIoctlInterface device;
  if (!device.init(std::atoi(argv[1])) ||
      device.send(request.data(), static_cast<int>(request.size())) == 0) {
    std::fprintf(stderr, "cannot write to device %s\n", argv[1]);
    return 1;
  }
  std::printf("written\n");
  std::fflush(stdout);
  for (;;) pause();
}
