// The HTTP proxy on TCP port base + index.
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "DaemonHarness.h"

namespace qortest {
namespace {

const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

// The frames the tunnel makes of a request shorter than 1024 bytes.
Bytes TunnelFrame(const std::string& request) {
  Bytes body(request.size() + 1);
  body[0] = 0x16;
  std::copy(request.begin(), request.end(), body.begin() + 1);
  return Frame(body);
}

std::string Payload(const Bytes& reply) {
  return reply.size() < 6 ? "" : std::string(reply.begin() + 5, reply.end() - 1);
}

std::string Console(int index, const std::string& text) {
  return "Controller[" + std::to_string(index) + "] Http: " + text + "\r\n";
}

std::string RecvLine(size_t length) { return Console(0, "Recv " + std::to_string(length) + " bytes"); }

class HttpProxy : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> simArgs = {}) {
    simArgs.insert(simArgs.end(), {"--trace", tracePath_});
    run_.StartReady(simArgs, {std::to_string(kBasePort)});
  }
  // Starts the daemon on simulated controllers that other programs can attach to as well.
  void StartShared() {
    ASSERT_NO_FATAL_FAILURE(server_.Start({"--trace", tracePath_}));
    server_.StartDaemon(run_, {std::to_string(kBasePort)});
    run_.AwaitReady();
  }
  Trace Traced() { return ReadTrace(tracePath_); }
  // Waits for the line that ends the handling of a connection that gets an answer.
  bool WaitForSend(size_t from = 0) {
    return run_.WaitForOutput("] bytes back to the client\r\n", kPrompt, from);
  }

  ScratchDir scratch_;
  std::string tracePath_ = scratch_.Path("trace");
  SimServer server_;
  DaemonRun run_;
};

TEST_F(HttpProxy, ABrowserGetsExactlyTheFirmwaresAnswer) {
  Start();
  const std::optional<std::string> answer = Browse(kBasePort, kRequest);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->rfind("HTTP/1.1 ", 0), 0u) << *answer;
  const Trace trace = Traced();
  ASSERT_EQ(trace.exchanges.size(), 1u);
  EXPECT_EQ(trace.exchanges[0].controller, 0);
  EXPECT_EQ(Hex(trace.exchanges[0].request), Hex(TunnelFrame(kRequest)));
  EXPECT_EQ(Payload(trace.exchanges[0].reply), *answer);
  ASSERT_TRUE(WaitForSend());
  const std::string output = run_.Output();
  const std::string served = "] accepted\r\n" + RecvLine(kRequest.size()) +
                             Console(0, "Send [" + std::to_string(answer->size()) +
                                            "] bytes back to the client");
  EXPECT_NE(output.find(served), std::string::npos) << output;
  EXPECT_NE(output.find("Controller[0] Http: New client ["), std::string::npos) << output;
}

TEST_F(HttpProxy, TheSecondControllerIsServedOnTheNextPort) {
  Start();
  const std::optional<std::string> answer = Browse(kBasePort + 1, kRequest);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->empty());
  const Trace trace = Traced();
  ASSERT_EQ(trace.exchanges.size(), 1u);
  EXPECT_EQ(trace.exchanges[0].controller, 1);
}

TEST_F(HttpProxy, ASilentClientIsClosedWithoutAnExchange) {
  Start();
  TcpClient client(kBasePort);
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(client.ClosedWithoutBytes());
  ASSERT_TRUE(run_.WaitForOutput(RecvLine(0)));
  EXPECT_TRUE(Traced().exchanges.empty());
}

// The request is what arrives until the connection has been quiet for 0.3 s: a shorter
// pause does not end it, and bytes that come after its end are not part of it.
TEST_F(HttpProxy, ARequestEndsWhenTheConnectionHasBeenQuietForAThirdOfASecond) {
  Start();
  const size_t split = kRequest.find("Host:");
  TcpClient client(kBasePort);
  ASSERT_TRUE(client.Send(kRequest.substr(0, split)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(client.Send(kRequest.substr(split)));
  ASSERT_TRUE(run_.WaitForOutput(" bytes\r\n"));  // the request line: gathering has ended
  EXPECT_NE(run_.Output().find(RecvLine(kRequest.size())), std::string::npos) << run_.Output();
  client.Send("X-Late: 1\r\n\r\n");  // fails once the service has closed the connection
  ASSERT_TRUE(client.ReadToEnd().has_value());
  const Trace trace = Traced();
  ASSERT_EQ(trace.exchanges.size(), 1u);
  EXPECT_EQ(Hex(trace.exchanges[0].request), Hex(TunnelFrame(kRequest)));
}

// Bytes that are waiting when the answer is ready keep the answer from being sent.
TEST_F(HttpProxy, BytesArrivingDuringTheExchangeCancelTheAnswer) {
  Start({"--delay", "0=500"});
  TcpClient client(kBasePort);
  ASSERT_TRUE(client.Send(kRequest));
  ASSERT_TRUE(run_.WaitForOutput(RecvLine(kRequest.size())));  // the exchange is under way
  client.Send("X-Late: 1\r\n\r\n");
  EXPECT_TRUE(client.ClosedWithoutBytes());
  EXPECT_EQ(Traced().exchanges.size(), 1u);
  EXPECT_EQ(run_.Output().find("bytes back to the client"), std::string::npos);
}

TEST_F(HttpProxy, AClientThatClosesItsSendingSideGetsNoAnswer) {
  Start();
  TcpClient client(kBasePort);
  ASSERT_TRUE(client.Send(kRequest));
  client.ShutdownWrite();
  EXPECT_TRUE(client.ClosedWithoutBytes());
  // The next client is served, and the half-closed one never reached the firmware.
  ASSERT_TRUE(Browse(kBasePort, kRequest).has_value());
  EXPECT_EQ(Traced().exchanges.size(), 1u);
  EXPECT_EQ(run_.Output().find("Recv " + std::to_string(kRequest.size())),
            run_.Output().rfind("Recv " + std::to_string(kRequest.size())));
}

TEST_F(HttpProxy, AFailedTunnelSendsNothing) {
  Start({"--fail-ioctl", "0=read"});
  TcpClient client(kBasePort);
  ASSERT_TRUE(client.Send(kRequest));
  EXPECT_TRUE(client.ClosedWithoutBytes());
  EXPECT_NE(run_.Output().find(RecvLine(kRequest.size())), std::string::npos);
  EXPECT_EQ(run_.Output().find("bytes back to the client"), std::string::npos);
}

// The firmware's web server answers with pages, so the accepting status reply comes from a
// second program on the channel: its empty SNMP request is answered 'A', and that reply,
// left unread, is the first one the proxy's exchange reads.
TEST_F(HttpProxy, AnAcceptingStatusReplyReachesTheBrowserAsTheSingleByteA) {
  StartShared();
  const Bytes acceptedReply{0x5E, 0x01, 0x61, 0x01, 0x00, 'A', 0x42};
  std::vector<std::string> peerArgs{ChannelPeerPath(), "0"};
  for (uint8_t b : Frame({0x1E})) peerArgs.push_back(Hex({b}));
  DaemonRun peer;
  peer.StartCommand(peerArgs, server_.Attachment());
  ASSERT_TRUE(peer.WaitForOutput("written\n")) << peer.Errors();

  EXPECT_EQ(Browse(kBasePort, kRequest), std::optional<std::string>("A"));
  ASSERT_TRUE(WaitForSend());
  EXPECT_NE(run_.Output().find(Console(0, "Send [1] bytes back to the client")),
            std::string::npos)
      << run_.Output();
  const Trace trace = Traced();
  const auto proxied = std::find_if(trace.exchanges.begin(), trace.exchanges.end(),
                                    [&](const TracedExchange& e) { return e.pid == run_.pid(); });
  ASSERT_NE(proxied, trace.exchanges.end());
  EXPECT_EQ(Hex(proxied->request), Hex(TunnelFrame(kRequest)));
  EXPECT_EQ(Hex(proxied->reply), Hex(acceptedReply));
}

// One connection at a time: the second browser is accepted only once the first is closed.
TEST_F(HttpProxy, TwoBrowsersAreServedOneAfterTheOther) {
  Start({"--delay", "0=300"});
  TcpClient first(kBasePort);
  TcpClient second(kBasePort);
  ASSERT_TRUE(first.Send(kRequest));
  ASSERT_TRUE(second.Send(kRequest));
  const std::optional<std::string> firstAnswer = first.ReadToEnd();
  const std::optional<std::string> secondAnswer = second.ReadToEnd();
  ASSERT_TRUE(firstAnswer.has_value());
  ASSERT_TRUE(secondAnswer.has_value());
  EXPECT_FALSE(firstAnswer->empty());
  EXPECT_FALSE(secondAnswer->empty());
  ASSERT_TRUE(run_.WaitForOutput("bytes back to the client", kPrompt,
                                 run_.Output().find("bytes back to the client") + 1));
  const std::string output = run_.Output();
  const size_t firstSent = output.find("bytes back to the client");
  const size_t secondAccepted = output.find("New client", output.find("New client") + 1);
  ASSERT_NE(secondAccepted, std::string::npos) << output;
  EXPECT_LT(firstSent, secondAccepted) << output;
}

// Clients that reset their connection at any point of its handling never end the daemon.
TEST_F(HttpProxy, ClientsThatResetDoNotEndTheDaemon) {
  Start({"--delay", "0=200"});
  // While the request is gathered, during the exchange, and about when the answer goes out.
  for (auto pause : {0ms, 150ms, 400ms, 550ms}) {
    TcpClient client(kBasePort);
    ASSERT_TRUE(client.Send(kRequest));
    std::this_thread::sleep_for(pause);
    client.Reset();
  }
  const std::optional<std::string> answer = Browse(kBasePort, kRequest);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->empty());
  EXPECT_TRUE(run_.Running());
  EXPECT_EQ(run_.Errors(), "");
}

// A request that outgrows the 512000-byte buffer is dropped whole: never cut and tunnelled.
TEST_F(HttpProxy, AnOverLongRequestIsDroppedWithoutAnExchange) {
  Start();
  {
    TcpClient client(kBasePort);
    const std::string huge = "POST / HTTP/1.1\r\nContent-Length: 600000\r\n\r\n" +
                             std::string(600000, 'x');
    client.Send(huge);  // may fail part-way once the daemon closes
    EXPECT_TRUE(client.ClosedWithoutBytes());
  }
  const std::optional<std::string> answer = Browse(kBasePort, kRequest);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->empty());
  const Trace trace = Traced();
  ASSERT_EQ(trace.exchanges.size(), 1u);
  EXPECT_EQ(Hex(trace.exchanges[0].request), Hex(TunnelFrame(kRequest)));
  EXPECT_EQ(run_.Output().find("Recv 5"), std::string::npos) << "the long request was counted";
}

// Running out of descriptors holds the service back, it does not end it.
TEST_F(HttpProxy, AcceptingWithoutFreeDescriptorsWaitsAndGoesOn) {
  Start();
  const pid_t daemon = run_.DaemonPid();
  ASSERT_GT(daemon, 0);
  // accept reserves its descriptor before it waits, so the limit is lowered while the
  // daemon serves a silent client: once that client's descriptor, the lowest free one, is
  // released, a limit at its number leaves the next accept without any.
  TcpClient silent(kBasePort);
  ASSERT_TRUE(run_.WaitForOutput("] accepted\r\n"));
  const std::string output = run_.Output();
  const size_t number = output.find("New client [") + std::string("New client [").size();
  const int descriptor = std::stoi(output.substr(number));
  rlimit saved{};
  ASSERT_EQ(prlimit(daemon, RLIMIT_NOFILE, nullptr, &saved), 0);
  const rlimit tight{static_cast<rlim_t>(descriptor), saved.rlim_max};
  ASSERT_EQ(prlimit(daemon, RLIMIT_NOFILE, &tight, nullptr), 0);
  EXPECT_TRUE(silent.ClosedWithoutBytes());

  TcpClient client(kBasePort);
  ASSERT_TRUE(client.Send(kRequest));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(run_.Output().find("New client", number), std::string::npos)
      << "accepted without a free descriptor";
  ASSERT_EQ(prlimit(daemon, RLIMIT_NOFILE, &saved, nullptr), 0);
  const std::optional<std::string> answer = client.ReadToEnd();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->empty());
  EXPECT_EQ(run_.Errors(), "");
}

}  // namespace
}  // namespace qortest
