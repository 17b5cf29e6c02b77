// The driver channel as the transport relies on it, through the real LinuxIoctlInterface
// and the interposer. This program runs attached to qorsim: when it is started on its own,
// main starts it again under qorsim with the controller layout below.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ControlBlock.h"
#include "ControlBlocks.h"
#include "Frame.h"
#include "LinuxIoctl.h"
#include "UnderQorsim.h"
#include "Wire.h"

namespace {

using qor::driver::ControlBlock;
namespace driver = qor::driver;
using Bytes = std::vector<uint8_t>;

// One controller per behaviour, each at major 254 and its own number as the minor.
enum Controller : unsigned {
  kClean,
  kOtherClean,
  kBusy,
  kSplit,
  kDelayed,
  kSilent,
  kCorrupt,
  kBroken,
  kWriteFails,
  kClearWriteFails,
  kAlwaysBusy,
};
constexpr unsigned kMajor = 254;
constexpr int kBusyAnswers = 2;
constexpr int kReplyReads = 3;
constexpr int kDelayMs = 1000;

const char* const kLayout[] = {
    "--controllers", "254:0,254:1,254:2,254:3,254:4,254:5,254:6,254:7,254:8,254:9,254:10",
    "--busy",        "2=2",
    "--split",       "3=3",
    "--delay",       "4=1000",
    "--no-reply",    "5",
    "--corrupt",     "6",
    "--fail-ioctl",  "7",
    "--fail-ioctl",  "8=write",
    "--fail-ioctl",  "9=clear-write",
    "--busy",        "10=11",
};

Bytes MakeFrame(uint8_t command, const Bytes& params) {
  Bytes frame(params.size() + qor::frame::kOverhead + 1);
  qor::frame::WriteHeader(frame.data(), static_cast<uint16_t>(params.size() + 1), command);
  std::copy(params.begin(), params.end(), frame.begin() + qor::frame::kParamOffset);
  qor::frame::Seal(frame.data(), frame.size());
  return frame;
}

const Bytes kSysInfo = MakeFrame(0x23, {});
const Bytes kPollEvent = MakeFrame(0x19, {});

std::string Path(int n) { return std::string(driver::kNodePrefix) + std::to_string(n); }

void MakeNode(int n, unsigned major, unsigned minor) {
  unlink(Path(n).c_str());
  ASSERT_EQ(mknod(Path(n).c_str(), S_IFCHR | 0666, makedev(major, minor)), 0) << std::strerror(errno);
}

using qorsim::test::Block;

struct Answer {
  int result;
  int error;
};

Answer Ioctl(int fd, unsigned long request, void* block) {
  errno = 0;
  const int result = ioctl(fd, request, block);
  return {result, result == -1 ? errno : 0};
}

Answer RawWrite(int fd, const Bytes& bytes, ControlBlock& block) {
  block = Block(driver::kRequestWrite, static_cast<uint32_t>(bytes.size()));
  std::memcpy(block.data, bytes.data(), bytes.size());
  return Ioctl(fd, driver::kRequestWrite, &block);
}

Bytes RawRead(int fd, uint32_t room = driver::kPieceSize) {
  ControlBlock block = Block(driver::kRequestRead, room);
  EXPECT_EQ(Ioctl(fd, driver::kRequestRead, &block).result, 0);
  return Bytes(block.data, block.data + std::min<uint32_t>(block.dataLength, driver::kPieceSize));
}

bool IsValidFrame(const Bytes& reply) { return qor::frame::IsValid(reply.data(), reply.size()); }

// Helpers turn the transport's char pointer and int length interface into byte vectors; a negative
// count from the transport becomes an empty vector, so tests check for emptiness rather than
// return codes.
class ChannelTest : public testing::Test {
 protected:
  // A transport on /dev/qormsr<c>, made for controller c.
  std::unique_ptr<LinuxIoctlInterface> Attach(Controller c) {
    // Node number and minor both equal the controller's value, so each Attach reaches the
    // controller whose behaviour it names.
    MakeNode(static_cast<int>(c), kMajor, c);
    auto transport = std::make_unique<LinuxIoctlInterface>();
    // init opens the node and runs the probe; a failure is recorded, but the transport is still
    // returned so the test's own checks fail with it.
    EXPECT_TRUE(transport->init(static_cast<int>(c)));
    transport->setTimeOut(0);  // an absent reply is given up after one empty read
    return transport;
  }

  // syncSend writes the request and gathers the reply into at most capacity bytes; the vector is
  // cut to the count returned, or to nothing when that count is zero or negative.
  static Bytes Exchange(LinuxIoctlInterface& transport, const Bytes& request, int capacity = 65536) {
    Bytes reply(static_cast<size_t>(capacity));
    const int n = transport.syncSend(reinterpret_cast<const char*>(request.data()),
                                     static_cast<int>(request.size()),
                                     reinterpret_cast<char*>(reply.data()), capacity);
    reply.resize(static_cast<size_t>(std::max(n, 0)));
    return reply;
  }

  // One recv under the transport's current time-out; an empty result means nothing arrived within
  // it.
  static Bytes Receive(LinuxIoctlInterface& transport) {
    Bytes reply(65536);
    const int n = transport.recv(reinterpret_cast<char*>(reply.data()), static_cast<int>(reply.size()));
    reply.resize(static_cast<size_t>(std::max(n, 0)));
    return reply;
  }

  // True only when send reports every byte taken; a partial count and -1 both give false.
  static bool Send(LinuxIoctlInterface& transport, const Bytes& bytes) {
    return transport.send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }

  // A system-information reply must be a valid frame and longer than a bare status reply, which is
  // what tells it apart from the answer to kPollEvent.
  static void ExpectSystemInformation(const Bytes& reply) {
    EXPECT_TRUE(IsValidFrame(reply));
    EXPECT_GT(reply.size(), qor::frame::kStatusReplySize);
  }
};

// ---------------------------------------------------------------------------------------
// Probe and nodes.

TEST_F(ChannelTest, ProbeAnswersOnlyOnAControllersDeviceNumber) {
  // answers is what init must return, and nDeviceFd must be -1 exactly when it does not, so a
  // failed probe leaves no descriptor behind.
  struct Case {
    const char* what;
    bool makeNode;
    unsigned major, minor;
    bool answers;
  };
  const Case cases[] = {
      {"a controller", true, kMajor, kClean, true},
      {"a controller at another minor", true, kMajor, kOtherClean, true},
      {"same major, no controller", true, kMajor, 100, false},
      {"another major", true, 253, 0, false},
      {"no node", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case removes node 20 first, so the "no node" case finds none even though earlier cases
    // made one.
    unlink(Path(20).c_str());
    if (c.makeNode) MakeNode(20, c.major, c.minor);
    LinuxIoctlInterface transport;
    EXPECT_EQ(transport.init(20), c.answers);
    EXPECT_EQ(transport.nDeviceFd != -1, c.answers);
  }
}

TEST_F(ChannelTest, ADeviceOfAnotherDriverAnswersTheProbeWithAnotherCodeAndKnowsNoOtherRequest) {
  MakeNode(21, 253, 0);
  const int fd = open(Path(21).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The probe carries the same control code as for a controller; only the device number differs.
  ControlBlock probe = Block(driver::kProbeControlCode, 0);
  // Preset to a non-zero value, so a 0 afterwards shows the other driver wrote returnCode itself.
  probe.returnCode = 99;
  const Answer answer = Ioctl(fd, driver::kRequestProbe, &probe);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(probe.returnCode, 0u);
  ControlBlock write;
  // This driver knows no request but the probe, so a write fails with ENOTTY, the error for an
  // ioctl a device does not support.
  EXPECT_EQ(RawWrite(fd, kSysInfo, write).error, ENOTTY);
  close(fd);
}

TEST_F(ChannelTest, NodesBehaveAsFilesInTheSharedDev) {
  unlink(Path(22).c_str());
  struct stat info {};
  // Before mknod the path must be absent for stat and open alike.
  EXPECT_EQ(stat(Path(22).c_str(), &info), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(open(Path(22).c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);

  MakeNode(22, kMajor, 7);
  // A second mknod on the same path fails with EEXIST, as on a real filesystem.
  EXPECT_EQ(mknod(Path(22).c_str(), S_IFCHR | 0666, makedev(kMajor, 7)), -1);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_EQ(stat(Path(22).c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(major(info.st_rdev), kMajor);
  EXPECT_EQ(minor(info.st_rdev), 7u);
  // Any spelling of the path reaches the same node.
  EXPECT_EQ(access("//dev/./qormsr22", F_OK), 0);
  EXPECT_EQ(chdir("/dev"), 0);
  EXPECT_EQ(access("qormsr22", F_OK), 0);
  EXPECT_EQ(chdir("/"), 0);

  // Only device nodes live there.
  EXPECT_EQ(mknod(Path(23).c_str(), S_IFREG | 0666, 0), -1);
  // Regular files are refused with EPERM both through mknod and through open with O_CREAT.
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(open(Path(23).c_str(), O_RDWR | O_CREAT, 0666), -1);
  EXPECT_EQ(errno, EPERM);

  EXPECT_EQ(unlink(Path(22).c_str()), 0);
  // Once removed the node is gone, so a second unlink fails with ENOENT.
  EXPECT_EQ(unlink(Path(22).c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The C library's other names for open and close, which programs built in other ways call.
extern "C" {
// Declared here so the test can call them by these names; the _2 forms take no mode argument.
int __open(const char*, int, ...);
int __open64(const char*, int, ...);
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
int __close(int);
}

TEST_F(ChannelTest, EveryVariantOfOpenReachesTheNode) {
  MakeNode(25, kMajor, kOtherClean);
  const std::string path = Path(25);
  // /dev opened as a directory so the openat forms can name the node relative to it, while
  // openat64 and __openat64_2 pass AT_FDCWD with the full path.
  const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dev, 0);
  // Each opens the node, by its full path or by its name in the directory `d`.
  const struct {
    const char* what;
    int (*call)(const char* p, int d);
  } variants[] = {
      {"open", [](const char* p, int) { return open(p, O_RDWR); }},
      {"open64", [](const char* p, int) { return open64(p, O_RDWR); }},
      {"openat", [](const char*, int d) { return openat(d, "qormsr25", O_RDWR); }},
      {"openat64", [](const char* p, int) { return openat64(AT_FDCWD, p, O_RDWR); }},
      {"__open", [](const char* p, int) { return __open(p, O_RDWR); }},
      {"__open64", [](const char* p, int) { return __open64(p, O_RDWR); }},
      {"__open_2", [](const char* p, int) { return __open_2(p, O_RDWR); }},
      {"__open64_2", [](const char* p, int) { return __open64_2(p, O_RDWR); }},
      {"__openat_2", [](const char*, int d) { return __openat_2(d, "qormsr25", O_RDWR); }},
      {"__openat64_2", [](const char* p, int) { return __openat64_2(AT_FDCWD, p, O_RDWR); }},
      {"creat", [](const char* p, int) { return creat(p, 0666); }},
      {"creat64", [](const char* p, int) { return creat64(p, 0666); }},
  };
  // creat and creat64 open for writing with O_CREAT and O_TRUNC; on an existing device node they
  // must still yield a descriptor the probe answers on.
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    const int fd = v.call(path.c_str(), dev);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ControlBlock probe = Block(driver::kProbeControlCode, 0);
    EXPECT_EQ(Ioctl(fd, driver::kRequestProbe, &probe).result, 0);
    // kReturnProbeOk through each descriptor shows that variant reached the simulated controller.
    EXPECT_EQ(probe.returnCode, driver::kReturnProbeOk);
    // __close covers the close variant too; the probe afterwards must fail with EBADF on the
    // number just closed.
    EXPECT_EQ(__close(fd), 0);
    EXPECT_EQ(Ioctl(fd, driver::kRequestProbe, &probe).error, EBADF) << "closed";
  }
  close(dev);
}

TEST_F(ChannelTest, DescriptorsAreRealNumbersReleasedOnClose) {
  MakeNode(24, kMajor, kClean);
  const int first = open(Path(24).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(first, 0);
  // O_CLOEXEC given to open must show up as FD_CLOEXEC on the descriptor.
  EXPECT_EQ(fcntl(first, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat info {};
  ASSERT_EQ(fstat(first, &info), 0);
  // fstat on the descriptor reports the node's device number, as it would for a real device.
  EXPECT_EQ(info.st_rdev, makedev(kMajor, kClean));
  // The number is taken while the node is open, so nothing else gets it.
  const int other = open("/dev/null", O_RDONLY);
  EXPECT_NE(other, first);
  close(other);
  ASSERT_EQ(close(first), 0);

  // open returns the lowest free number, so getting first back in each of 200 rounds shows every
  // close gave the number up.
  for (int i = 0; i < 200; ++i) {
    const int fd = open(Path(24).c_str(), O_RDWR);
    ASSERT_EQ(fd, first) << "round " << i;  // released, so the lowest number again
    ASSERT_EQ(close(fd), 0);
  }
  // A closed number is the system's again.
  ControlBlock probe = Block(driver::kProbeControlCode, 0);
  EXPECT_EQ(Ioctl(first, driver::kRequestProbe, &probe).error, EBADF);
}

// ---------------------------------------------------------------------------------------
// Exchanges.

TEST_F(ChannelTest, ACommandGetsItsReplyFrame) {
  auto transport = Attach(kClean);
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
  // A poll reply is exactly a status reply in size, unlike the system-information reply before it.
  const Bytes poll = Exchange(*transport, kPollEvent);
  EXPECT_TRUE(IsValidFrame(poll));
  EXPECT_EQ(poll.size(), qor::frame::kStatusReplySize);
}

TEST_F(ChannelTest, ALongHttpRequestTravelsInPiecesAndIsAnsweredOnce) {
  auto transport = Attach(kClean);
  // 1431 bytes in all: 16 for the request line, 11 for the header name, 1400 of padding and 4 for
  // the closing line ends.
  std::string http = "GET / HTTP/1.0\r\nX-Padding: " + std::string(1400, 'x') + "\r\n\r\n";
  Bytes request;
  // Cuts the text into 1024-byte chunks, one frame each: at = 0 gives 1024 bytes, at = 1024 gives
  // the last 407, and at = 2048 ends the loop. Because of the <=, a text whose length is a
  // multiple of 1024 would get one more frame with no text.
  for (size_t at = 0; at <= http.size(); at += 1024) {
    const size_t n = std::min<size_t>(1024, http.size() - at);
    const Bytes frame = MakeFrame(0x16, Bytes(http.begin() + static_cast<std::ptrdiff_t>(at),
                                              http.begin() + static_cast<std::ptrdiff_t>(at + n)));
    request.insert(request.end(), frame.begin(), frame.end());
  }
  // The joined frames are longer than one piece, so the transport has to send them in several
  // writes.
  ASSERT_GT(request.size(), driver::kPieceSize);
  const Bytes reply = Exchange(*transport, request);
  ASSERT_TRUE(IsValidFrame(reply));
  // Bytes 5 to 9 of the reply must spell "HTTP/", so the reply carries the answer to the joined
  // text.
  EXPECT_EQ(std::string(reply.begin() + 5, reply.begin() + 10), "HTTP/");
  // Exactly one reply: nothing else is waiting.
  EXPECT_TRUE(Receive(*transport).empty());
}

TEST_F(ChannelTest, TheClearsBetweenPiecesDoNotCutOneLongFrameApart) {
  auto transport = Attach(kClean);
  // 2100 parameter bytes make one frame longer than two pieces.
  const Bytes snmp = MakeFrame(0x1E, Bytes(2100, 0x30));
  ASSERT_GT(snmp.size(), 2 * driver::kPieceSize);  // clear, piece, clear, piece, last piece
  const Bytes reply = Exchange(*transport, snmp);
  EXPECT_TRUE(IsValidFrame(reply));
  EXPECT_GT(reply.size(), qor::frame::kStatusReplySize);
}

TEST_F(ChannelTest, AReadDeliversWhatIsWaitingUpToTheDataLength) {
  auto transport = Attach(kClean);
  const int fd = transport->nDeviceFd;
  // Before any request the read direction is empty.
  EXPECT_TRUE(RawRead(fd).empty());
  ASSERT_TRUE(Send(*transport, kSysInfo));
  // With room 3 only the first three bytes arrive; the rest stay waiting for the next read.
  const Bytes head = RawRead(fd, 3);
  EXPECT_EQ(head, Bytes({0x5E, 0x01, 0x61}));
  const Bytes rest = RawRead(fd);
  Bytes whole = head;
  whole.insert(whole.end(), rest.begin(), rest.end());
  ExpectSystemInformation(whole);
  // After the whole reply has been read, nothing is left.
  EXPECT_TRUE(RawRead(fd).empty());
}

TEST_F(ChannelTest, AFullReadDirectionAnswersWritesBusyUntilARead) {
  auto transport = Attach(kClean);
  const int fd = transport->nDeviceFd;
  ControlBlock block;
  // Each taken write leaves its reply queued unread, so after 64 writes the read direction is
  // full.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(RawWrite(fd, kPollEvent, block).result, 0);
    ASSERT_EQ(block.returnCode, driver::kReturnWriteTaken) << "write " << i;
  }
  // The 65th write does not fail: the ioctl returns 0 and only returnCode says busy.
  ASSERT_EQ(RawWrite(fd, kPollEvent, block).result, 0);
  EXPECT_EQ(block.returnCode, driver::kReturnWriteBusy);
  // Reading one reply frees one slot, so the next write is taken again.
  EXPECT_TRUE(IsValidFrame(RawRead(fd)));
  ASSERT_EQ(RawWrite(fd, kPollEvent, block).result, 0);
  EXPECT_EQ(block.returnCode, driver::kReturnWriteTaken);
  // Drops the replies still queued, so the exchange below reads its own reply and not an old one.
  EXPECT_TRUE(transport->ClearReadBuffer());
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
}

TEST_F(ChannelTest, ClearingTheReadDirectionDropsAWaitingReply) {
  auto transport = Attach(kClean);
  ASSERT_TRUE(Send(*transport, kSysInfo));
  // The reply is already waiting when the clear runs; afterwards recv finds nothing.
  EXPECT_TRUE(transport->ClearReadBuffer());
  EXPECT_TRUE(Receive(*transport).empty());
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
}

TEST_F(ChannelTest, ClearingTheWriteDirectionDropsAPartlyWrittenRequest) {
  auto writer = Attach(kClean);
  // A second transport on the same controller, so the clear comes through another descriptor while
  // the first has half a request written.
  auto clearer = Attach(kClean);
  const Bytes snmp = MakeFrame(0x1E, Bytes(1500, 0x30));
  // Only the first piece of a longer frame, so the controller holds an unfinished request.
  ASSERT_TRUE(Send(*writer, Bytes(snmp.begin(), snmp.begin() + driver::kPieceSize)));
  EXPECT_TRUE(clearer->ClearWriteBuffer());
  // A proper reply shows the dropped piece was not joined to the new request.
  ExpectSystemInformation(Exchange(*writer, kSysInfo));
}

// ---------------------------------------------------------------------------------------
// Faults.

TEST_F(ChannelTest, ABusyDriverTakesEachWriteAfterItsBusyAnswers) {
  auto transport = Attach(kBusy);
  ControlBlock block;
  // Two writes in a row show that the busy count starts again for each write.
  for (int write = 0; write < 2; ++write) {
    for (int busy = 0; busy < kBusyAnswers; ++busy) {
      ASSERT_EQ(RawWrite(transport->nDeviceFd, kPollEvent, block).result, 0);
      EXPECT_EQ(block.returnCode, driver::kReturnWriteBusy);
    }
    ASSERT_EQ(RawWrite(transport->nDeviceFd, kPollEvent, block).result, 0);
    EXPECT_EQ(block.returnCode, driver::kReturnWriteTaken);
  }
  // Drops the two replies these writes left queued before the timed exchange.
  transport->ClearReadWriteBuffer();

  // The transport waits a second after each busy answer, then gets its reply.
  const auto start = std::chrono::steady_clock::now();
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(kBusyAnswers));
}

// More busy answers than the transport waits out: no write is ever taken, not even the one
// after a write the transport gave up on.
TEST_F(ChannelTest, ADriverBusyElevenTimesOrMoreNeverTakesAWrite) {
  auto transport = Attach(kAlwaysBusy);
  ControlBlock block;
  // Three runs of eleven attempts, so writes following one the transport would have given up on
  // are tried as well; each must still be answered busy.
  for (int attempt = 0; attempt < 3 * 11; ++attempt) {
    ASSERT_EQ(RawWrite(transport->nDeviceFd, kPollEvent, block).result, 0);
    ASSERT_EQ(block.returnCode, driver::kReturnWriteBusy) << "attempt " << attempt;
  }
}

TEST_F(ChannelTest, ASplitReplyArrivesInSeveralReadsAndIsGatheredWhole) {
  auto transport = Attach(kSplit);
  ASSERT_TRUE(Send(*transport, kSysInfo));
  std::vector<size_t> reads;
  Bytes whole;
  // Reads until one comes back empty; each non-empty read is one part of the split reply.
  for (Bytes piece = RawRead(transport->nDeviceFd); !piece.empty(); piece = RawRead(transport->nDeviceFd)) {
    reads.push_back(piece.size());
    whole.insert(whole.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(reads.size(), static_cast<size_t>(kReplyReads));
  ExpectSystemInformation(whole);
  // After the split reply the controller answers an ordinary exchange as usual.
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
}

TEST_F(ChannelTest, ADelayedReplyIsReadableOnlyAfterTheDelay) {
  auto transport = Attach(kDelayed);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Send(*transport, kSysInfo));
  // With time-out 0 the reply is not there yet.
  EXPECT_TRUE(Receive(*transport).empty());
  // A longer time-out lets recv wait through the delay.
  transport->setTimeOut(30);
  ExpectSystemInformation(Receive(*transport));
  // Measured from before the send, so the whole delay lies between request and reply.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kDelayMs));
}

TEST_F(ChannelTest, ASilentControllerTakesTheRequestAndNeverAnswers) {
  auto transport = Attach(kSilent);
  EXPECT_TRUE(Send(*transport, kSysInfo));
  EXPECT_TRUE(Receive(*transport).empty());
  // An exchange fails too, leaving an empty result rather than a partial one.
  EXPECT_TRUE(Exchange(*transport, kSysInfo).empty());
}

TEST_F(ChannelTest, ACorruptReplyHasTheRightShapeAndAWrongChecksum) {
  auto transport = Attach(kCorrupt);
  const Bytes reply = Exchange(*transport, kSysInfo);
  ASSERT_GT(reply.size(), qor::frame::kStatusReplySize);
  // The announced size matches the bytes received, so only the checksum can make IsValid fail.
  EXPECT_EQ(qor::frame::AnnouncedSize(reply.data(), reply.size()), reply.size());
  EXPECT_FALSE(IsValidFrame(reply));
}

TEST_F(ChannelTest, FailingRequestsReturnMinusOne) {
  // The node for kBroken, whose probe fails, so init returns false.
  MakeNode(kBroken, kMajor, kBroken);
  LinuxIoctlInterface broken;
  EXPECT_FALSE(broken.init(kBroken));

  auto noWrites = Attach(kWriteFails);
  // When the write request fails, send reports failure and an exchange yields nothing.
  EXPECT_FALSE(Send(*noWrites, kSysInfo));
  EXPECT_TRUE(Exchange(*noWrites, kSysInfo).empty());
  // Clearing still works on a controller whose writes fail.
  EXPECT_TRUE(noWrites->ClearReadWriteBuffer());

  auto noClears = Attach(kClearWriteFails);
  EXPECT_FALSE(noClears->ClearWriteBuffer());
  // A failing write clear makes ClearReadWriteBuffer fail too, while ClearReadBuffer on its own
  // still succeeds.
  EXPECT_FALSE(noClears->ClearReadWriteBuffer());
  EXPECT_TRUE(noClears->ClearReadBuffer());
  // Even with the write clear failing, a short exchange still gets a full reply.
  ExpectSystemInformation(Exchange(*noClears, kSysInfo));
}

// ---------------------------------------------------------------------------------------
// Blocks that break the rules, and clients that misbehave.

TEST_F(ChannelTest, ABlockThatBreaksTheRulesGetsAnErrorAndTheChannelCarriesOn) {
  auto transport = Attach(kClean);
  const int fd = transport->nDeviceFd;
  struct Case {
    const char* what;
    unsigned long request;
    ControlBlock block;
  };
  // Copies the block, applies change to the copy and returns it, so each case differs from a good
  // write in one field only.
  auto with = [](ControlBlock block, auto change) {
    change(block);
    return block;
  };
  // A well-formed write of 7 bytes, the base for the first four cases.
  const ControlBlock write = Block(driver::kRequestWrite, 7);
  const Case cases[] = {
      {"header length", driver::kRequestWrite, with(write, [](ControlBlock& b) { b.headerLength = 24; })},
      {"signature", driver::kRequestWrite, with(write, [](ControlBlock& b) { b.signature[0] = 'X'; })},
      {"control code", driver::kRequestWrite, with(write, [](ControlBlock& b) { b.controlCode = driver::kRequestRead; })},
      {"write over a piece", driver::kRequestWrite, with(write, [](ControlBlock& b) { b.dataLength = 1032; })},
      {"read over a piece", driver::kRequestRead, with(Block(driver::kRequestRead, 1032), [](ControlBlock&) {})},
      {"probe with the full code", driver::kRequestProbe, Block(driver::kRequestProbe, 0)},
      {"unknown request", 0x90000805, Block(0x90000805, 0)},
  };
  // c is a copy because cases is const and the call needs a writable block.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = Ioctl(fd, c.request, &c.block);
    EXPECT_EQ(answer.result, -1);
    EXPECT_EQ(answer.error, EINVAL);
  }

  // Memory the caller cannot read or write: EFAULT, as from the kernel.
  EXPECT_EQ(Ioctl(fd, driver::kRequestProbe, nullptr).error, EFAULT);
  const long page = sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<uint8_t*>(mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  // Two pages with the second made unreadable; a block placed at its start cannot be read at all.
  ASSERT_EQ(mprotect(pages + page, static_cast<size_t>(page), PROT_NONE), 0);
  EXPECT_EQ(Ioctl(fd, driver::kRequestProbe, pages + page).error, EFAULT);
  // A header that fits and data that lies beyond.
  auto* straddling = reinterpret_cast<ControlBlock*>(pages + page - driver::kHeaderLength);
  // Only the header of the 7-byte write is copied, so its data lies on the protected page.
  std::memcpy(static_cast<void*>(straddling), &write, driver::kHeaderLength);
  EXPECT_EQ(Ioctl(fd, driver::kRequestWrite, straddling).error, EFAULT);
  munmap(pages, static_cast<size_t>(2 * page));

  // After every rejected block the channel still carries a normal exchange.
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
}

TEST_F(ChannelTest, RandomBlocksNeverBreakTheSimulator) {
  auto transport = Attach(kClean);
  const int fd = transport->nDeviceFd;
  // Fixed seed, so the round number in a failure message points at the same block on every run.
  std::mt19937 random(20240615);
  const unsigned long requests[] = {driver::kRequestProbe,      driver::kRequestWrite,
                                    driver::kRequestRead,       driver::kRequestClearRead,
                                    driver::kRequestClearWrite, 0x90000800,
                                    0xFFFFFFFF90000802ul,       0x5401};
  for (int i = 0; i < 3000; ++i) {
    ControlBlock block{};
    auto* bytes = reinterpret_cast<uint8_t*>(&block);
    for (size_t b = 0; b < sizeof block; ++b) bytes[b] = static_cast<uint8_t>(random());
    const unsigned long request = requests[random() % std::size(requests)];
    if (random() % 2 == 0) {  // mostly well-formed, so the channel itself is reached
      block.headerLength = driver::kHeaderLength;
      std::memcpy(block.signature, driver::kSignature, driver::kSignatureSize);
      block.controlCode = request == driver::kRequestProbe ? driver::kProbeControlCode
                                                           : static_cast<uint32_t>(request);
      // Keeps dataLength between 0 and kPieceSize + 1, so lengths one over a piece still occur.
      block.dataLength %= driver::kPieceSize + 2;
    }
    const int result = ioctl(fd, request, &block);
    // The only demand is a result of 0 or -1; what the driver put into the block is not checked.
    ASSERT_TRUE(result == 0 || result == -1) << "round " << i;
  }
  // Clearing both directions discards whatever the random writes left queued before the normal
  // exchange.
  EXPECT_TRUE(transport->ClearReadWriteBuffer());
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
}

// Packets straight to the simulator's socket, past the interposer's care.
TEST_F(ChannelTest, RandomPacketsToTheSocketNeverBreakTheSimulator) {
  // The socket name comes from this environment variable, which must be set while running
  // attached.
  const char* name = std::getenv(qorsim::wire::kSocketVariable);
  ASSERT_NE(name, nullptr);
  sockaddr_un address;
  // A length of 0 means no address could be built from the name.
  const socklen_t length = qorsim::wire::SocketAddress(name, address);
  ASSERT_NE(length, 0u);
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    // A new connection each round, so the simulator sees 400 connections opened and closed;
    // SOCK_SEQPACKET keeps each send a packet of its own, so a short size arrives as a short
    // packet.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), length), 0);
    for (int packet = 0; packet < 8; ++packet) {
      qorsim::wire::Request request;
      auto* bytes = reinterpret_cast<uint8_t*>(&request);
      for (size_t b = 0; b < sizeof request; ++b) bytes[b] = static_cast<uint8_t>(random());
      // Three packets in four get the right magic, so they pass that check and reach the handling
      // of op.
      if (random() % 4 != 0) request.magic = qorsim::wire::kMagic;
      request.op = static_cast<qorsim::wire::Op>(random() % 9);
      // One packet in eight is cut to a random length below a full Request.
      const size_t size = random() % 8 == 0 ? random() % sizeof request : sizeof request;
      if (send(fd, &request, size, MSG_NOSIGNAL) == -1) break;
      qorsim::wire::Reply reply;
      if (recv(fd, &reply, sizeof reply, 0) <= 0) break;  // the simulator hung up on us
    }
    close(fd);
  }
  // A fresh transport must still be answered after all the random traffic.
  auto transport = Attach(kClean);
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
}

// A client that dies halfway leaves nothing behind that the next one would trip over.
TEST_F(ChannelTest, AClientDyingMidExchangeDoesNotWedgeTheController) {
  // Attached before any child runs, so it sees whatever the dying clients leave on the controller.
  auto survivor = Attach(kClean);
  const Bytes snmp = MakeFrame(0x1E, Bytes(1500, 0x30));
  struct Case {
    const char* what;
    Bytes written;  // what the dying client writes, without reading a reply
  };
  const Case cases[] = {
      {"between the pieces of a request", Bytes(snmp.begin(), snmp.begin() + driver::kPieceSize)},
      {"with its reply unread", kPollEvent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      LinuxIoctlInterface dying;
      // The child's own transport on kClean; it exits 0 only if init and the send both succeed.
      const bool sent = dying.init(kClean) && Send(dying, c.written);
      // _exit skips atexit handlers and stdio flushing, so gtest state inherited from the parent
      // is not run down in the child; the descriptor is closed by process exit alone.
      _exit(sent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have exited normally with status 0, otherwise it never wrote what the case
    // describes.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // No clear first: the next exchange must find the channel as if nobody had been there.
    ExpectSystemInformation(Exchange(*survivor, kSysInfo));
  }
}

TEST_F(ChannelTest, ProcessesOfAnotherUserCannotAttach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  MakeNode(kClean, kMajor, kClean);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Exit 2 if the user change fails, 1 if the stranger attached, 0 if init refused it; only 0
    // passes.
    if (setuid(65534) != 0) _exit(2);
    LinuxIoctlInterface stranger;
    _exit(stranger.init(kClean) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ChannelTest, AForkedChildCanUseTheDescriptorItInherited) {
  auto transport = Attach(kClean);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child uses the transport object and descriptor it inherited through fork.
    const Bytes reply = Exchange(*transport, kSysInfo);
    // The verdict travels back as the exit status, since checks made in the child do not reach the
    // parent's results.
    _exit(IsValidFrame(reply) && reply.size() > 7 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's exchange after the child's shows the shared descriptor is still usable.
  ExpectSystemInformation(Exchange(*transport, kSysInfo));
}

TEST_F(ChannelTest, ThreadsOpeningExchangingAndClosingAtOnceStayApart) {
  MakeNode(kClean, kMajor, kClean);
  std::mutex exchangeLock;
  // Atomic because four threads add to it at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        LinuxIoctlInterface transport;
        // The probe clears the channel, so it belongs inside the lock like an exchange.
        std::unique_lock<std::mutex> guard(exchangeLock);
        // On failure continue ends the round, and guard's destructor releases the lock.
        if (!transport.init(kClean)) {
          ++failures;
          continue;
        }
        transport.setTimeOut(5);
        const Bytes reply = Exchange(transport, kSysInfo);
        if (!IsValidFrame(reply) || reply.size() <= 7) ++failures;
        guard.unlock();  // the transport closes outside the lock, alongside other threads' work
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Attached tells whether this process already runs under qorsim; if not, the relaunch's result
  // becomes the exit code and no test runs here.
  if (!qorsim::test::Attached()) return qorsim::test::RunUnderQorsim(argc, argv, kLayout);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
