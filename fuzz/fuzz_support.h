// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kova {
namespace fuzz {

// When KOVA_FUZZ_WRITE_SEEDS names a directory, writes each seed there as a
// file of its own (tools/fuzz.sh asks for this before each run).
inline void WriteSeedsIfAsked(const char* target, const std::vector<std::vector<uint8_t>>& seeds) {
  const char* dir = getenv("KOVA_FUZZ_WRITE_SEEDS");
  if (dir == nullptr) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(dir) + "/seed-" + target + "-" + std::to_string(i);
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) continue;
    fwrite(seeds[i].data(), 1, seeds[i].size(), file);
    fclose(file);
  }
}

}  // namespace fuzz
}  // namespace kova
