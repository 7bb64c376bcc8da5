// The page's files, embedded Brotli-compressed, and the pure function that
// answers a request for one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

struct AssetRecord {
  const char* key;     // path from the page's root, e.g. "/index.html"
  std::size_t offset;  // start of the compressed bytes in the blob
  std::size_t compressed_size;
  std::size_t original_size;
};

// Read-only lookup over the records through the perfect-hash slots.
struct AssetIndex {
  const AssetRecord* records;
  std::size_t count;
  const std::int16_t* slots;  // record index per slot, -1 for empty
  std::size_t slot_count;     // a power of two
  std::uint32_t seed;
  const unsigned char* blob;

  const AssetRecord* find(std::string_view key) const;
  // The original bytes of a record; nullopt when they do not decompress to
  // the recorded size.
  std::optional<std::vector<std::uint8_t>> bytes(const AssetRecord& record) const;
};

// The table built into this executable.
const AssetIndex& embedded_assets();

// Content type by the key's extension.
std::string_view content_type_for(std::string_view key);

struct AssetResponse {
  int status = 404;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::uint8_t> body;
};

// The origin every page is served from, the same in every version: the
// page's local storage belongs to it.
inline constexpr std::string_view kAppScheme = "tarnel";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "tarnel://localhost";

// Answers a request URI on the app scheme. The query and fragment never take
// part in the lookup; another host, or a path that is not a key, is a 404.
AssetResponse serve_asset(const AssetIndex& index, std::string_view uri);

// The path of a URI of our origin ("/index.html" for
// "tarnel://localhost/index.html#x"), or nullopt for any other origin.
std::optional<std::string_view> app_path_of(std::string_view uri);

}  // namespace tarnel
