// Runs the simulator for a command or for --serve, and cleans up after both.
#pragma once

#include "Options.h"

namespace qorsim {

// The environment variable that overrides where the interposer library is found.
inline constexpr char kInterposerVariable[] = "QORSIM_INTERPOSER";

// Returns qorsim's exit status: COMMAND's (128 + signal number when a signal ended it),
// 0 after --serve was told to stop, 125 when the simulator could not be set up.
int Launch(const LaunchOptions& options);

}  // namespace qorsim
