// The daemon's entry point: banner, argument, controller table, device nodes, discovery of
// the controllers and the start of their services.
#include "QorHttpPci.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "Frame.h"
#include "LinuxIoctl.h"

int nBeginOfTcpPort = kDefaultHttpPort;
_CONTROLLER_LIST gCtrlList;
std::mutex gSyncHttpAndMon;
pthread_t rootMonThread;

namespace {

constexpr const char* kVersion = "V1.2";
constexpr const char* kSeries = "QOR-1XXX";
constexpr int kNodesSwept = 4;        // /dev/qormsr0..3 are removed before probing
constexpr int kHighestMajor = 255;
constexpr int kMinorsPerMajor = 4;
constexpr int kDeviceNumbers = 16;    // discovery probes /dev/qormsr0..15
constexpr size_t kReservedBlockSize = 10240;
// Every controller's ports, base .. base + 3, must be real ports: a larger base would wrap
// a later controller's port to 0 or into the privileged range, and the discovery reply
// carries the base in 16 bits.
constexpr long kHighestBasePort = 65535 - (kMaxControllers - 1);
// Whoever can open a node can reconfigure the controller's arrays: only the owner may.
constexpr mode_t kNodeMode = S_IFCHR | 0600;

std::string NodePath(int n) {
  char path[64] = {};
  snprintf(path, sizeof(path), "/dev/qormsr%d", n);
  return path;
}

// Starts one service thread. Nothing ever joins them, so they are detached at once and
// release their resources if their service ends.
bool StartThread(pthread_t* handle, void* (*entry)(void*), void* argument) {
  if (pthread_create(handle, nullptr, entry, argument) != 0) return false;
  pthread_detach(*handle);
  return true;
}

void RegisterController(int index, int deviceNo, LinuxIoctlInterface* transport) {
  _CONTROLLER_INFO& entry = gCtrlList.ctrlInfo[index];
  entry.ctrlLib.QorInitSession(transport);
  entry.bCtrlIndex = static_cast<int8_t>(index);
  entry.bDeviceNo = static_cast<int8_t>(deviceNo);
  entry.nHttpPort = static_cast<uint16_t>(nBeginOfTcpPort + index);
  entry.nMonPort = static_cast<uint16_t>(kFirstMonPort + index);
  entry.pBuffer = std::make_unique<unsigned char[]>(kReservedBlockSize);
  if (!StartThread(&entry.monThread, MonSrvThread, &entry))
    printf("Failed to create MonSrvThread for controller#%02d\n", index);
  if (!StartThread(&entry.httpThread, HttpSrvThread, &entry))
    printf("Failed to create HttpSrvThread for controller#%02d\n", index);
}

void PrintControllerList(int count) {
  if (count != 0) {
    printf("================================\n");
    for (int k = 0; k < count; ++k)
      printf("%d\t\t%s\r\n", k + 1, NodePath(gCtrlList.ctrlInfo[k].bDeviceNo).c_str());
    printf("================================\n");
  }
  printf("%d controllers found.\n", count);
}

// Makes the node /dev/qormsr<kept> for one major/minor pair and keeps it when the driver
// answers the probe on it.
bool ProbeNode(int kept, int major, int minor) {
  LinuxIoctlInterface probe;
  const std::string path = NodePath(kept);
  mknod(path.c_str(), kNodeMode, makedev(major, minor));
  if (probe.init(kept)) return true;
  unlink(path.c_str());
  return false;
}

// One line of debug or fault text, zero-filled and cut to fit with its terminator.
using Line = std::array<char, 512>;
[[gnu::format(printf, 1, 0)]] Line FormatLine(const char* format, va_list arguments) {
  Line line{};
  vsnprintf(line.data(), line.size(), format, arguments);
  return line;
}

}  // namespace

void DebugPrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  static_cast<void>(FormatLine(format, arguments));
  va_end(arguments);
}

void ReportServiceFault(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const auto line = FormatLine(format, arguments);
  va_end(arguments);
  fprintf(stderr, "qorhttp: %s\n", line.data());
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

bool BindToAllAddresses(int socket, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

void clearscreen(bool home) {
  printf("\033[2J");
  if (home) printf("\033[1;1H");
}

unsigned char CalChecksum(unsigned char* frame, int n) {
  return n > 0 ? qor::frame::Checksum(frame, static_cast<size_t>(n)) : 0;
}

int GlobalDataInit() {
  gCtrlList.bCtrlCount = 0;
  for (_CONTROLLER_INFO& entry : gCtrlList.ctrlInfo) {
    entry.bState = 2;
    entry.bCtrlIndex = -1;
    entry.bDeviceNo = -1;
    entry.pBuffer.reset();
    entry.nHttpPort = kDefaultHttpPort;
    entry.nMonPort = kFirstMonPort;
    entry.nHttpSocket = -1;
    entry.nMonSocket = -1;
  }
  // gSyncHttpAndMon is a std::mutex: constructed, with default attributes, before main runs.
  return 0;
}

int MakeDevice() {
  for (int n = 0; n < kNodesSwept; ++n) unlink(NodePath(n).c_str());
  int kept = 0;
  for (int major = kHighestMajor; major >= 1 && kept == 0; --major) {
    for (int minor = 0; minor < kMinorsPerMajor; ++minor) {
      if (ProbeNode(kept, major, minor)) ++kept;
    }
  }
  DebugPrint("Make [%d] devices.\r\n", kept);
  return kept;
}

void DiscoveryDevice() {
  DebugPrint("Discovery starting...\r\n");
  auto probe = std::make_unique<LinuxIoctlInterface>();
  int registered = 0;
  for (int n = 0; n < kDeviceNumbers && registered < kMaxControllers; ++n) {
    if (!probe->init(n)) continue;
    RegisterController(registered, n, probe.release());
    ++registered;
    if (registered < kMaxControllers) probe = std::make_unique<LinuxIoctlInterface>();
  }
  gCtrlList.bCtrlCount = static_cast<uint8_t>(registered);
  PrintControllerList(registered);
}

int main(int argc, char* argv[]) {
  // The daemon runs until it is killed, and its console is often a pipe: without line
  // buffering the last lines would never leave the process.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A browser that goes away must not end the daemon: sends use MSG_NOSIGNAL, and this
  // also keeps a closed console pipe from killing it.
  signal(SIGPIPE, SIG_IGN);

  DebugPrint("Application Started!!\r\n");
  clearscreen(true);
  printf("Copyright (c) Qorex. All rights reserved.\n");
  printf("Qorex HTTP proxy server %s for %s series RAID controllers.\n\n", kVersion, kSeries);
  if (argc != 2) {
    printf("Usage: qorhttp begin_of_tcp_port\r\n");
    return 0;
  }
  const long base = strtol(argv[1], nullptr, 10);
  if (base <= 0 || base > kHighestBasePort) {
    printf("Invalid TCP Port\r\n");
    return 0;
  }
  nBeginOfTcpPort = static_cast<int>(base);

  GlobalDataInit();
  if (MakeDevice() == 0) return 0;
  DiscoveryDevice();

  if (gCtrlList.bCtrlCount != 0) {
    if (!StartThread(&rootMonThread, RootMonSrvThread, nullptr))
      printf("Failed to create RootSrvThread.\n");
    for (int i = 0; i < gCtrlList.bCtrlCount; ++i) {
      printf("\nController[%d] Http: Starting accept new client connection on port[%u].\n", i,
             static_cast<unsigned>(gCtrlList.ctrlInfo[i].nHttpPort));
    }
  }
  printf("Press CTRL-C to exit program!!\n");
  for (;;) sleep(1);
}
