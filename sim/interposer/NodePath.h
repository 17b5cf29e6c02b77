// Which paths name a node of the simulated /dev. Every way of spelling such a path must be
// caught ("//dev/./qormsr0", "qormsr0" from inside /dev), because a call that slipped past
// would reach the real /dev.
#pragma once

#include <cstddef>

namespace qorsim {

enum class PathKind {
  kOther,    // not a simulated node: the call goes to the system
  kNode,     // a simulated node; its name has been written
  kTooLong,  // a simulated node whose name does not fit: the call fails
};

// Lexically normalises an absolute path ("/a/./b//../c" -> "/a/c") and, when it is
// /dev/qormsr<anything>, writes the part after "/dev/" to `name`. Async-signal-safe.
PathKind ClassifyAbsolute(const char* path, char* name, size_t nameSize);

// As ClassifyAbsolute, with a relative path taken from `dirfd` the way the *at calls take it
// (AT_FDCWD: the working directory). Paths that cannot name such a node are told apart
// at once, without a system call.
PathKind ClassifyPath(int dirfd, const char* path, char* name, size_t nameSize);

}  // namespace qorsim
