/*
 * Parses the words after the program name, prints the usage (exit 0 for --help, exit 2 with the
 * error on stderr), and otherwise returns Launch's status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "Launcher.h"
#include "Options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const qorsim::ParsedOptions parsed = qorsim::ParseOptions(args);
  if (parsed.help) {
    std::fputs(qorsim::kUsage, stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "qorsim: %s\n%s", parsed.error.c_str(), qorsim::kUsage);
    return 2;
  }
  return qorsim::Launch(*parsed.options);
}
