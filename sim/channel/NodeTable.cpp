#include "NodeTable.h"

#include <sys/stat.h>

#include <cerrno>

namespace qorsim {

int NodeTable::Make(const std::string& name, mode_t mode, dev_t device) {
  // The simulated /dev holds device nodes of the controller driver and nothing else; a
  // request for a regular file, pipe or socket there is refused rather than imitated.
  if (!S_ISCHR(mode)) return EPERM;
  if (nodes_.count(name) != 0) return EEXIST;
  nodes_[name] = Node{mode, device, nextInode_++, std::chrono::system_clock::now()};
  return 0;
}

int NodeTable::Remove(const std::string& name) { return nodes_.erase(name) == 1 ? 0 : ENOENT; }

std::optional<Node> NodeTable::Find(const std::string& name) const {
  auto it = nodes_.find(name);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qorsim
