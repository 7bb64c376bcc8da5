// The hash behind the asset table's perfect-hash index. The generator and
// the host share this one definition, so a seed found at build time finds
// the same slots at run time.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnel {

// FNV-1a over the key, started from a seed-dependent basis, with a final mix
// so that neighbouring seeds spread the keys differently.
constexpr std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ (seed * 0x9e3779b9u);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return h;
}

}  // namespace tarnel
