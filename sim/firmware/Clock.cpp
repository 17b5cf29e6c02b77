/*
 * Converts between the frame's calendar DateTime and system seconds with C++20 calendar types, and
 * keeps a simulated clock as a wall time at zero uptime plus uptime gathered from monotonic
 * Advance calls. Set moves that origin so Now returns the time just set.
 */
#include "Clock.h"

#include <cstdio>

namespace qorsim {
namespace {

using std::chrono::sys_seconds;

std::chrono::year_month_day Date(const DateTime& t) {
  return {std::chrono::year{t.year}, std::chrono::month{static_cast<unsigned>(t.month)},
          std::chrono::day{static_cast<unsigned>(t.day)}};
}

sys_seconds ToSystem(const DateTime& t) {
  return std::chrono::sys_days{Date(t)} + std::chrono::hours{t.hour} +
         std::chrono::minutes{t.minute} + std::chrono::seconds{t.second};
}

// Flooring to whole days keeps secondsOfDay in 0..86399: 45296 seconds into a day give 12:34:56.
DateTime FromSystem(sys_seconds s) {
  const auto days = std::chrono::floor<std::chrono::days>(s);
  const std::chrono::year_month_day date{days};
  const long long secondsOfDay = (s - days).count();
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(secondsOfDay / 3600),
          static_cast<int>(secondsOfDay / 60 % 60),
          static_cast<int>(secondsOfDay % 60)};
}

std::chrono::seconds WholeSeconds(std::chrono::steady_clock::duration d) {
  return std::chrono::floor<std::chrono::seconds>(d);
}

}  // namespace

bool IsValidDateTime(const DateTime& t) {
  // The range checks run before Date(t).ok(), so a month or day below 1 never reaches the unsigned
  // casts; ok() then rejects dates such as February 30.
  return t.year >= 2000 && t.year <= 2255 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= 31 && Date(t).ok() && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
         t.minute < 60 && t.second >= 0 && t.second < 60;
}

std::string FormatDateTime(const DateTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

SimClock::SimClock(const DateTime& start) : wallAtZeroUptime_(ToSystem(start)) {}

void SimClock::Advance(std::chrono::steady_clock::time_point now) {
  // A time equal to or earlier than the last one adds nothing and leaves last_ unchanged, so a
  // clock stepping back never reduces uptime.
  if (last_ && now > *last_) uptime_ += now - *last_;
  if (!last_ || now > *last_) last_ = now;
}

// Uptime is cut to whole seconds so Now returns t exactly: with uptime 90.7 s and t at 12:00:00
// the origin becomes 11:58:30, and Now shows 12:00:00 until uptime reaches 91 s.
void SimClock::Set(const DateTime& t) { wallAtZeroUptime_ = ToSystem(t) - WholeSeconds(uptime_); }

DateTime SimClock::Now() const { return FromSystem(wallAtZeroUptime_ + WholeSeconds(uptime_)); }

}  // namespace qorsim
