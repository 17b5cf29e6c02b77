// The library's only waits (after each logo page, before the reset's receive) go through
// gSleep so that tests can record them instead of sitting through them. Internal to the
// library; the default sleeps for real.
#pragma once

#include <chrono>
#include <thread>

namespace qorlib {

using SleepFunction = void (*)(std::chrono::milliseconds);

inline void SleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

inline SleepFunction gSleep = &SleepFor;

}  // namespace qorlib
