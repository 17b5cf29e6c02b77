// The simulated /dev: the device nodes that attached programs make, open and remove. One
// table is shared by every attached process, so a node one process makes is seen by all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qorsim {

struct Node {
  mode_t mode = 0;  // file type and permission bits
  dev_t device = 0;
  uint64_t inode = 0;
  std::chrono::system_clock::time_point madeAt;
};

class NodeTable {
 public:
  // Each returns 0 or the errno the system call would give.
  int Make(const std::string& name, mode_t mode, dev_t device);
  int Remove(const std::string& name);
  std::optional<Node> Find(const std::string& name) const;

 private:
  std::map<std::string, Node> nodes_;
  uint64_t nextInode_ = 1;
};

}  // namespace qorsim
