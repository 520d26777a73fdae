#include "tests/support/descriptors.h"

#include <dirent.h>

namespace kova {
namespace test {

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  // The listing holds the descriptor that opendir took for it.
  return count - 1;
}

}  // namespace test
}  // namespace kova
