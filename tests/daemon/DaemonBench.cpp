// Benchmarks of the running daemon under the controller simulator, four controllers:
//   - HttpAnswerAfterLastByte: from the last request byte leaving the browser to the first
//     answer byte arriving (the 0.3 s quiet rule, the exchange, the send-back); the counter
//     beyond_quiet_ms is what the proxy adds to the quiet period;
//   - RelayRoundTrip: one management frame to the relay and its reply back;
//   - Idle: CPU share and resident memory of the daemon while nothing happens.
// Run with bench/daemon_bench.sh, or directly; it is not part of the test suite.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "DaemonHarness.h"

namespace qortest {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

DaemonRun* gDaemon = nullptr;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_HttpAnswerAfterLastByte(benchmark::State& state) {
  constexpr double kQuietSeconds = 0.3;
  double beyondQuiet = 0;
  for (auto _ : state) {
    TcpClient client(kBasePort);
    if (!client.connected() || !client.Send(kRequest)) {
      state.SkipWithError("cannot reach the HTTP proxy");
      return;
    }
    const auto lastByte = Clock::now();
    pollfd readable{client.fd(), POLLIN, 0};
    char first;
    if (poll(&readable, 1, 10000) != 1 || recv(client.fd(), &first, 1, MSG_PEEK) != 1) {
      state.SkipWithError("no answer");
      return;
    }
    const double answered = Seconds(Clock::now() - lastByte);
    state.SetIterationTime(answered);
    beyondQuiet += answered - kQuietSeconds;
    client.ReadToEnd();
  }
  state.counters["beyond_quiet_ms"] =
      benchmark::Counter(1000 * beyondQuiet, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HttpAnswerAfterLastByte)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RelayRoundTrip(benchmark::State& state) {
  const Bytes frame = Frame({static_cast<uint8_t>(state.range(0))});
  UdpClient manager;
  for (auto _ : state) {
    manager.SendTo(kFirstMonPort, frame);
    if (!manager.Receive()) {
      state.SkipWithError("no reply");
      return;
    }
  }
}
// 0x19 polls the event index (a short reply); 0x23 reads the system information.
BENCHMARK(BM_RelayRoundTrip)->Arg(0x19)->Arg(0x23)->Unit(benchmark::kMicrosecond);

// CPU ticks (user + system) of a process.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void BM_Idle(benchmark::State& state) {
  const pid_t daemon = gDaemon->DaemonPid();
  const auto window = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    const long before = CpuTicks(daemon);
    std::this_thread::sleep_for(window);
    const long after = CpuTicks(daemon);
    state.counters["cpu_percent"] =
        100.0 * static_cast<double>(after - before) / sysconf(_SC_CLK_TCK) /
        Seconds(window);
    state.counters["rss_kib"] = static_cast<double>(RssKiB(daemon));
  }
}
BENCHMARK(BM_Idle)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qortest

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qortest::DaemonRun daemon;
  daemon.StartReady({"--controllers", "254:0,254:1,254:2,254:3"},
                    {std::to_string(qortest::kBasePort)});
  if (daemon.Output().find("4 controllers found.") == std::string::npos) {
    std::cerr << "the daemon did not start with four controllers:\n" << daemon.Output();
    return 1;
  }
  qortest::gDaemon = &daemon;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
