// For a test program that runs attached to qorsim: started on its own, it starts itself
// again under qorsim with the options it gives.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "Wire.h"

namespace qorsim::test {

inline bool Attached() { return std::getenv(qorsim::wire::kSocketVariable) != nullptr; }

// Replaces this process with `qorsim OPTIONS -- <this program> ARGS`; returns only when that
// fails, with qorsim's status for a simulator that cannot be set up.
inline int RunUnderQorsim(int argc, char** argv, std::span<const char* const> options) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 125;
  self[n] = '\0';
  std::vector<char*> args{const_cast<char*>(QORSIM_BINARY)};
  for (const char* option : options) args.push_back(const_cast<char*>(option));
  args.push_back(const_cast<char*>("--"));
  args.push_back(self);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(QORSIM_BINARY, args.data());
  std::perror(QORSIM_BINARY);
  return 125;
}

}  // namespace qorsim::test
