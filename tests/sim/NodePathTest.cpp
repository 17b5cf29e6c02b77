/*
 * Checks ClassifyPath, which resolves a path against a directory descriptor and reports whether it
 * names a qormsr node directly under /dev (kNode, with the bare node name), any other path
 * (kOther), or a node whose name does not fit the caller's buffer (kTooLong). Classify wraps it
 * with a fixed buffer and keeps the name only for kNode, so each case can compare kind and name
 * together.
 */
#include "NodePath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace qorsim {
namespace {

// ClassifyPath receives this buffer size, so it sets the name length that counts as kTooLong.
constexpr size_t kNameSize = 64;

struct Classified {
  PathKind kind;
  std::string name;
};

Classified Classify(int dirfd, const char* path) {
  char name[kNameSize] = {};
  const PathKind kind = ClassifyPath(dirfd, path, name, sizeof name);
  // The buffer is read only for kNode, so other results always carry an empty name whatever
  // ClassifyPath left in it.
  return {kind, kind == PathKind::kNode ? name : ""};
}

TEST(NodePathTest, EverySpellingOfASimulatedNodeIsCaught) {
  struct Case {
    const char* path;
    PathKind kind;
    const char* name;
  };
  // "qormsr" plus 60 nines is 66 characters, and 67 bytes with the terminator, which exceeds
  // kNameSize of 64 and so must come back as kTooLong.
  const std::string longName = "/dev/qormsr" + std::string(60, '9');
  // Dot-dot above the root stays at the root, so "/../../dev/qormsr4" is a node, but
  // "/dev/qormsr0/.." is kOther even though it would lead back to /dev.
  const Case cases[] = {
      {"/dev/qormsr0", PathKind::kNode, "qormsr0"},
      {"//dev///qormsr12", PathKind::kNode, "qormsr12"},
      {"/dev/./qormsr1", PathKind::kNode, "qormsr1"},
      {"/tmp/../dev/qormsr3", PathKind::kNode, "qormsr3"},
      {"/../../dev/qormsr4", PathKind::kNode, "qormsr4"},
      {"/dev/qormsr", PathKind::kNode, "qormsr"},
      {"/dev/qormsr0/", PathKind::kNode, "qormsr0"},
      {"/dev/shm/qormsr0", PathKind::kOther, ""},
      {"/dev/qormsr0/x", PathKind::kOther, ""},
      {"/dev/qormsr0/..", PathKind::kOther, ""},
      {"/devqormsr0", PathKind::kOther, ""},
      {"/dev/xqormsr0", PathKind::kOther, ""},
      {"/dev/null", PathKind::kOther, ""},
      {"/tmp/qormsr0", PathKind::kOther, ""},
      {"", PathKind::kOther, ""},
      {longName.c_str(), PathKind::kTooLong, ""},
  };
  for (const Case& c : cases) {
    const Classified got = Classify(AT_FDCWD, c.path);
    EXPECT_EQ(got.kind, c.kind) << c.path;
    EXPECT_EQ(got.name, c.name) << c.path;
  }
  // A null path is classified as kOther.
  EXPECT_EQ(Classify(AT_FDCWD, nullptr).kind, PathKind::kOther);
}

TEST(NodePathTest, RelativePathsAreTakenFromTheirDirectory) {
  char saved[PATH_MAX];
  // The working directory is saved so the last step can put it back for the tests that run after
  // this one.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);

  ASSERT_EQ(chdir("/dev"), 0);
  EXPECT_EQ(Classify(AT_FDCWD, "qormsr0").name, "qormsr0");
  EXPECT_EQ(Classify(AT_FDCWD, "./qormsr2").name, "qormsr2");
  ASSERT_EQ(chdir("/tmp"), 0);
  EXPECT_EQ(Classify(AT_FDCWD, "qormsr0").kind, PathKind::kOther);
  EXPECT_EQ(Classify(AT_FDCWD, "../dev/qormsr1").name, "qormsr1");

  const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dev, 0);
  EXPECT_EQ(Classify(dev, "qormsr5").name, "qormsr5");
  // An absolute path ignores the directory descriptor, so "/tmp/qormsr5" is kOther even with dirfd
  // open on /dev.
  EXPECT_EQ(Classify(dev, "/tmp/qormsr5").kind, PathKind::kOther);
  close(dev);

  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
}  // namespace qorsim
