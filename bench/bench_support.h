// Small pieces the benchmark programs share: where their scratch files go and the hash that
// makes their test data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace ledra::bench {

// $TMPDIR (or /tmp) / name: the benchmarks write their tables there and remove them at the end.
inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// A 32-bit integer hash (good avalanche): spreads sequential numbers over keys and values.
inline uint32_t Mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

}  // namespace ledra::bench
