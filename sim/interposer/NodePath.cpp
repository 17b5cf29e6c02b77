#include "NodePath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qorsim {

namespace {

constexpr char kDirectory[] = "/dev/";
constexpr char kPrefix[] = "qormsr";

// Appends the components of `path` to `out` (which holds `length` characters of an
// already normal absolute path), resolving "." and ".." lexically.
bool AppendNormal(char* out, size_t& length, size_t size, const char* path) {
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    const size_t n = static_cast<size_t>(end - p);
    if (n == 0 || (n == 1 && p[0] == '.')) {
      // nothing to add
    } else if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (length > 0 && out[length - 1] != '/') --length;
      if (length > 1) --length;  // the slash before the removed component, unless it is the root
    } else {
      if (length + 1 + n + 1 > size) return false;
      if (length == 0 || out[length - 1] != '/') out[length++] = '/';
      std::memcpy(out + length, p, n);
      length += n;
    }
    p = end;
  }
  if (length == 0) out[length++] = '/';
  out[length] = '\0';
  return true;
}

PathKind Match(const char* normal, char* name, size_t nameSize) {
  const size_t dirLength = sizeof kDirectory - 1;
  if (std::strncmp(normal, kDirectory, dirLength) != 0) return PathKind::kOther;
  const char* rest = normal + dirLength;
  if (std::strncmp(rest, kPrefix, sizeof kPrefix - 1) != 0 || std::strchr(rest, '/') != nullptr) {
    return PathKind::kOther;
  }
  const size_t n = std::strlen(rest);
  if (n + 1 > nameSize) return PathKind::kTooLong;
  std::memcpy(name, rest, n + 1);
  return PathKind::kNode;
}

}  // namespace

PathKind ClassifyAbsolute(const char* path, char* name, size_t nameSize) {
  char normal[PATH_MAX];
  size_t length = 0;
  if (path[0] != '/' || !AppendNormal(normal, length, sizeof normal, path)) return PathKind::kOther;
  return Match(normal, name, nameSize);
}

PathKind ClassifyPath(int dirfd, const char* path, char* name, size_t nameSize) {
  // Every path of a simulated node holds the prefix; most paths a program uses do not.
  if (path == nullptr || std::strstr(path, kPrefix) == nullptr) return PathKind::kOther;
  if (path[0] == '/') return ClassifyAbsolute(path, name, nameSize);

  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) return PathKind::kOther;
  } else {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return PathKind::kOther;
    base[n] = '\0';
  }
  if (base[0] != '/') return PathKind::kOther;  // not a directory on this file system
  char normal[PATH_MAX];
  size_t length = 0;
  if (!AppendNormal(normal, length, sizeof normal, base) ||
      !AppendNormal(normal, length, sizeof normal, path)) {
    return PathKind::kOther;
  }
  return Match(normal, name, nameSize);
}

}  // namespace qorsim
