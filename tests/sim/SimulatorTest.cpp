/*
 * Tests Simulator, which answers wire::Request messages for numbered sessions. A session comes
 * from OpenSession, each Handle call names one, and CloseSession ends it. Handle returns an Answer
 * holding the reply and a hangUp flag. Requests either act on node names like file operations
 * (mknod, open, stat, unlink) or carry ioctl control blocks, which CheckRequest vets. The fixture
 * builds one controller at 254:0 with node 7 bound to it. The tests check CheckRequest against a
 * table, the errno results of node operations, ioctl on a session with no open node, and random
 * requests checked for reply invariants.
 */
#include "Simulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <random>
#include <string>

#include "ControlBlocks.h"
#include "Frame.h"

namespace qorsim {
namespace {

using qor::driver::ControlBlock;
namespace driver = qor::driver;

using qorsim::test::Block;

// CheckRequest takes the ioctl number, the control block and how many data bytes were copied in,
// and returns the request kind or nullopt. From the table, a probe must carry kProbeControlCode
// rather than its request number, and data length 1031 is accepted but 1032 is not. A write also
// needs copied equal to its data length, so 7 passes and 3 fails. Signature byte 6 is not checked
// but byte 5 is.
TEST(CheckRequestTest, AcceptsTheChannelsBlocksAndRejectsBrokenOnes) {
  struct Case {
    const char* what;
    uint32_t number;
    ControlBlock block;
    uint32_t copied;
    std::optional<RequestKind> kind;
  };
  // Takes the block by value, so each case changes its own copy and the shared write block stays
  // intact for the others.
  auto with = [](ControlBlock block, auto change) {
    change(block);
    return block;
  };
  const ControlBlock write = Block(driver::kRequestWrite, 7);
  const Case cases[] = {
      {"probe", driver::kRequestProbe, Block(driver::kProbeControlCode, 0), 0, RequestKind::kProbe},
      {"write", driver::kRequestWrite, write, 7, RequestKind::kWrite},
      {"full piece", driver::kRequestWrite, Block(driver::kRequestWrite, 1031), 1031, RequestKind::kWrite},
      {"read", driver::kRequestRead, Block(driver::kRequestRead, 1031), 0, RequestKind::kRead},
      {"clear read", driver::kRequestClearRead, Block(driver::kRequestClearRead, 1031), 0, RequestKind::kClearRead},
      {"clear write", driver::kRequestClearWrite, Block(driver::kRequestClearWrite, 1031), 0, RequestKind::kClearWrite},
      {"signature tail is free", driver::kRequestWrite, with(write, [](ControlBlock& b) { b.signature[6] = 'Z'; }), 7, RequestKind::kWrite},
      {"unknown number", 0x90000805, Block(0x90000805, 0), 0, std::nullopt},
      {"header length", driver::kRequestWrite, with(write, [](ControlBlock& b) { b.headerLength = 1059; }), 7, std::nullopt},
      {"signature", driver::kRequestWrite, with(write, [](ControlBlock& b) { b.signature[5] = 'r'; }), 7, std::nullopt},
      {"probe with its request number", driver::kRequestProbe, Block(driver::kRequestProbe, 0), 0, std::nullopt},
      {"code of another request", driver::kRequestRead, Block(driver::kRequestWrite, 1031), 0, std::nullopt},
      {"data over a piece", driver::kRequestRead, Block(driver::kRequestRead, 1032), 0, std::nullopt},
      {"write missing its bytes", driver::kRequestWrite, write, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRequest(c.number, c.block, c.copied), c.kind) << c.what;
  }
}

class SimulatorTest : public testing::Test {
 protected:
  SimulatorTest() : simulator_(Config(), nullptr) {}

  static SimulatorConfig Config() {
    SimulatorConfig config;
    // One controller at device 254:0 with default faults, and node 7 bound to it, so qormsr7
    // exists from the start.
    config.controllers = {{{254, 0}, {}}};
    config.nodes = {{7, {254, 0}}};
    return config;
  }

  static wire::Request Named(wire::Op op, const char* name) {
    wire::Request request{};
    request.magic = wire::kMagic;
    request.op = op;
    // The request is zeroed first and strncpy copies at most size minus one bytes, so the name
    // always ends in a terminator. Longer names are cut short.
    std::strncpy(request.name, name, sizeof request.name - 1);
    return request;
  }

  wire::Reply Call(uint64_t session, const wire::Request& request) {
    return simulator_.Handle(session, request).reply;
  }

  // Each request gets a fresh session, and the result is 0 on success or the reply's errno. Node
  // state lives in simulator_, so it still carries over from one call to the next.
  int Error(const wire::Request& request) {
    const uint64_t session = simulator_.OpenSession();
    const wire::Reply reply = Call(session, request);
    simulator_.CloseSession(session);
    return reply.result == 0 ? 0 : reply.error;
  }

  Simulator simulator_;
};

TEST_F(SimulatorTest, NodesAreMadeOpenedAndRemovedLikeFiles) {
  auto mknod = [](const char* name, mode_t mode, dev_t device) {
    wire::Request request = Named(wire::Op::kMknod, name);
    request.mode = mode;
    request.device = device;
    return request;
  };
  auto open = [](const char* name, int flags) {
    wire::Request request = Named(wire::Op::kOpen, name);
    request.mode = static_cast<uint32_t>(flags);
    return request;
  };
  struct Case {
    const char* what;
    wire::Request request;
    int error;
  };
  // The cases run in order on shared state: "make it again" is EEXIST only because the case before
  // made the node, and the remove cases depend on it too.
  const Case cases[] = {
      {"a node given at the start is there", Named(wire::Op::kStat, "qormsr7"), 0},
      {"make a node", mknod("qormsr0", S_IFCHR | 0644, makedev(254, 0)), 0},
      {"make it again", mknod("qormsr0", S_IFCHR | 0644, makedev(254, 0)), EEXIST},
      {"a regular file", mknod("qormsr1", S_IFREG | 0644, 0), EPERM},
      {"a fifo", mknod("qormsr1", S_IFIFO | 0644, 0), EPERM},
      {"open it", open("qormsr0", O_RDWR), 0},
      {"open it exclusively", open("qormsr0", O_RDWR | O_CREAT | O_EXCL), EEXIST},
      {"open it as a directory", open("qormsr0", O_RDONLY | O_DIRECTORY), ENOTDIR},
      {"open a missing node", open("qormsr1", O_RDWR), ENOENT},
      {"create a file", open("qormsr1", O_RDWR | O_CREAT), EPERM},
      {"remove it", Named(wire::Op::kUnlink, "qormsr0"), 0},
      {"remove it again", Named(wire::Op::kUnlink, "qormsr0"), ENOENT},
      {"stat the removed node", Named(wire::Op::kStat, "qormsr0"), ENOENT},
      {"a name with a slash", Named(wire::Op::kStat, "qormsr0/x"), EINVAL},
      {"no name", Named(wire::Op::kStat, ""), EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.request), c.error) << c.what;
}

TEST_F(SimulatorTest, AnUnboundSessionHasNoDevice) {
  wire::Request ioctl{};
  ioctl.magic = wire::kMagic;
  ioctl.op = wire::Op::kIoctl;
  ioctl.ioctlNumber = driver::kRequestProbe;
  ioctl.block = Block(driver::kProbeControlCode, 0);
  // The session never opened a node, so even a well-formed probe block has no device to go to and
  // gets EBADF.
  EXPECT_EQ(Error(ioctl), EBADF);
}

TEST_F(SimulatorTest, RandomRequestsNeverBreakIt) {
  // A fixed seed makes every run draw the same sequence, so a failure can be repeated.
  std::mt19937_64 random(99);
  std::vector<uint64_t> sessions;
  for (int i = 0; i < 20000; ++i) {
    if (sessions.empty() || random() % 50 == 0) sessions.push_back(simulator_.OpenSession());
    if (random() % 60 == 0) {
      simulator_.CloseSession(sessions.back());
      sessions.pop_back();
      continue;
    }
    wire::Request request;
    auto* bytes = reinterpret_cast<uint8_t*>(&request);
    for (size_t b = 0; b < sizeof request; ++b) bytes[b] = static_cast<uint8_t>(random());
    if (random() % 8 != 0) request.magic = wire::kMagic;
    // The op is drawn from the values 0 to 8, which mixes known operations with whatever those
    // values map to.
    request.op = static_cast<wire::Op>(random() % 9);
    if (random() % 2 == 0) std::strcpy(request.name, random() % 2 ? "qormsr7" : "qormsr0");
    if (random() % 2 == 0) request.device = makedev(254, 0);
    if (request.op == wire::Op::kIoctl && random() % 2 == 0) {
      const uint32_t numbers[] = {0x90000801, 0x90000802, 0x90000803, 0x90000804, 0x90000806};
      request.ioctlNumber = numbers[random() % 5];
      // One number is given control code 0x806 instead of itself, and the rest use their own
      // number as code, so many blocks get past the code check.
      const uint32_t code = request.ioctlNumber == 0x90000806 ? 0x806u : static_cast<uint32_t>(request.ioctlNumber);
      // Data lengths run from 0 to 1031, inside the limit the table above accepts, and copied
      // matches so writes are not rejected for missing bytes.
      request.block = Block(code, static_cast<uint32_t>(random() % 1032));
      request.copied = request.block.dataLength;
    }
    const uint64_t session = sessions[random() % sessions.size()];
    const Simulator::Answer answer = simulator_.Handle(session, request);
    ASSERT_EQ(answer.reply.magic, wire::kMagic);
    ASSERT_TRUE(answer.reply.result == 0 || answer.reply.result == -1);
    ASSERT_LE(answer.reply.delivered, driver::kPieceSize);
    // After a hang-up the session is closed here and dropped from the list, so it is never picked
    // again.
    if (answer.hangUp) {
      simulator_.CloseSession(session);
      std::erase(sessions, session);
    }
    // Tick is interleaved every 100 requests so any work it does runs amid open sessions.
    if (i % 100 == 0) simulator_.Tick();
  }
}

}  // namespace
}  // namespace qorsim
