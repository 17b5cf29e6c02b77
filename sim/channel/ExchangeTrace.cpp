/*
 * Tracks one exchange per process, thread and controller, plus the newest begin of each process.
 * Writes and reads extend an exchange and call GoOn, which compares the exchange's begin order
 * with its process's newest begin to detect overlap. End prints the exchange line and removes it.
 * Once nothing of that process remains under way, End also drops the process's newest-begin
 * record. Times print in UTC with microseconds, and bytes print as lower-case hex.
 */
#include "ExchangeTrace.h"

#include <climits>
#include <ctime>
#include <iterator>
#include <string>

#include "Frame.h"

namespace qorsim {

namespace {

std::string TimeText(ExchangeTrace::Clock::time_point t) {
  const auto sinceEpoch = t.time_since_epoch();
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
  // The sub-second remainder is appended after strftime's text. n is the length strftime wrote, so
  // the fraction starts right after the seconds.
  const long micros = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() % 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%06ldZ", micros);
  return text;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  // An empty byte list prints as a dash so the field is never blank.
  if (bytes.empty()) return "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

bool IsWholeFrame(const std::vector<uint8_t>& bytes) {
  const size_t whole = qor::frame::AnnouncedSize(bytes.data(), bytes.size());
  // Bytes past the announced size still count as whole.
  return whole != 0 && bytes.size() >= whole;
}

}  // namespace

void ExchangeTrace::OnWrite(const Caller& caller, int controller, const uint8_t* data, size_t n,
                            Clock::time_point now) {
  // An empty write neither starts nor extends an exchange.
  if (n == 0) return;
  const Key key{caller.pid, caller.tid, controller};
  auto it = underWay_.find(key);
  Exchange* exchange = nullptr;
  // A write after this thread has read here starts a new exchange. Begin then ends the old one as
  // no-reply.
  if (it == underWay_.end() || it->second.reading) {
    exchange = &Begin(key, caller.session, now);
  } else {
    exchange = &it->second;
    GoOn(key, *exchange, now);
  }
  exchange->request.insert(exchange->request.end(), data, data + n);
}

void ExchangeTrace::OnRead(const Caller& caller, int controller, const uint8_t* data, size_t n,
                           Clock::time_point now) {
  const Key key{caller.pid, caller.tid, controller};
  auto it = underWay_.find(key);
  if (it == underWay_.end()) return;  // a read outside any exchange of this thread
  Exchange& exchange = it->second;
  GoOn(key, exchange, now);
  exchange.reading = true;
  exchange.reply.insert(exchange.reply.end(), data, data + n);
  // Once ended, further reads by this thread find no exchange until its next write.
  if (IsWholeFrame(exchange.reply)) End(it, "reply", now);
}

void ExchangeTrace::OnClear(const Caller& caller, int controller, Clock::time_point now) {
  const Key key{caller.pid, caller.tid, controller};
  auto it = underWay_.find(key);
  if (it == underWay_.end()) return;
  if (it->second.reading) {
    End(it, "no-reply", now);  // the thread starts anew
  } else {
    GoOn(key, it->second, now);  // a clear between the pieces of one request
  }
}

void ExchangeTrace::OnSessionClosed(uint64_t session, Clock::time_point now) {
  for (auto it = underWay_.begin(); it != underWay_.end();) {
    // next is taken before End, because End erases the current element.
    auto next = std::next(it);
    if (it->second.session == session) End(it, "closed", now);
    it = next;
  }
}

void ExchangeTrace::Finish(Clock::time_point now) {
  while (!underWay_.empty()) End(underWay_.begin(), "stopped", now);
}

ExchangeTrace::Exchange& ExchangeTrace::Begin(const Key& key, uint64_t session,
                                              Clock::time_point now) {
  if (auto it = underWay_.find(key); it != underWay_.end()) End(it, "no-reply", now);
  Exchange exchange;
  exchange.order = nextOrder_++;
  exchange.session = session;
  exchange.begunAt = now;
  // Each begin overwrites the process's record, so it always holds the newest begin on any thread
  // or controller.
  latestBegin_[key.pid] = LatestBegin{exchange.order, key.controller, key.tid, now};
  return underWay_.emplace(key, std::move(exchange)).first->second;
}

void ExchangeTrace::GoOn(const Key& key, Exchange& exchange, Clock::time_point now) {
  auto found = latestBegin_.find(key.pid);
  if (found == latestBegin_.end() || exchange.overlapReported) return;
  const LatestBegin& latest = found->second;
  // Only an exchange older than its process's newest begin overlaps. For example, thread A begins
  // order 3 and thread B begins order 4. A's next read sees 4 > 3 and reports once.
  if (latest.order <= exchange.order) return;
  exchange.overlapReported = true;
  // The newest begin is named first with its time, then the exchange going on with its own begin
  // time.
  std::fprintf(out_,
               "OVERLAP %s pid=%d ctrl=%d tid=%d began at %s while ctrl=%d tid=%d was under "
               "way since %s\n",
               TimeText(now).c_str(), key.pid, latest.controller, latest.tid,
               TimeText(latest.at).c_str(), key.controller, key.tid,
               TimeText(exchange.begunAt).c_str());
  std::fflush(out_);
}

void ExchangeTrace::End(std::map<Key, Exchange>::iterator it, const char* how,
                        Clock::time_point now) {
  const auto& [key, exchange] = *it;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange.begunAt).count();
  std::fprintf(out_, "%s pid=%d tid=%d ctrl=%d end=%s ms=%lld request=%s reply=%s\n",
               TimeText(exchange.begunAt).c_str(), key.pid, key.tid, key.controller, how,
               static_cast<long long>(ms), Hex(exchange.request).c_str(),
               Hex(exchange.reply).c_str());
  std::fflush(out_);
  const int32_t pid = key.pid;
  underWay_.erase(it);
  // A process with nothing under way has nothing left to overlap with.
  auto sameProcess = underWay_.lower_bound(Key{pid, INT32_MIN, INT32_MIN});
  if (sameProcess == underWay_.end() || sameProcess->first.pid != pid) latestBegin_.erase(pid);
}

}  // namespace qorsim
