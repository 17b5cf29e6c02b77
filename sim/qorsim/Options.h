// The qorsim command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Simulator.h"

namespace qorsim {

struct LaunchOptions {
  SimulatorConfig simulator;
  bool serve = false;
  std::vector<std::string> command;  // empty with --serve
};

struct ParsedOptions {
  std::optional<LaunchOptions> options;  // set when the line was understood
  bool help = false;                     // --help: print the usage and stop
  std::string error;                     // otherwise, what is wrong
};

// `args` are the arguments after the program name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace qorsim
