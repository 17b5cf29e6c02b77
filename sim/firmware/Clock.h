// The controller's real-time clock, driven by the caller's monotonic time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qorsim {

// A calendar time as the clock frame carries it.
struct DateTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const DateTime&) const = default;
};

// True for a real calendar date and time that the clock frame can hold (years 2000..2255).
bool IsValidDateTime(const DateTime& t);

// "YYYY-MM-DD hh:mm:ss".
std::string FormatDateTime(const DateTime& t);

class SimClock {
 public:
  explicit SimClock(const DateTime& start);

  // Moves simulated time on to now. The first call only sets the origin; a time earlier
  // than the last one seen is ignored.
  void Advance(std::chrono::steady_clock::time_point now);

  // Sets the calendar time; the caller has checked it with IsValidDateTime.
  void Set(const DateTime& t);

  DateTime Now() const;

  // Simulated time since the first Advance.
  std::chrono::steady_clock::duration Uptime() const { return uptime_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::chrono::steady_clock::duration uptime_{};
  std::chrono::sys_seconds wallAtZeroUptime_;
};

}  // namespace qorsim
