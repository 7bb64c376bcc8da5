/*
 * Answers a page request from the compressed table: serve_asset takes the path out of the URI,
 * finds its record by hash, unpacks it and adds a content type. A foreign origin or unknown key
 * leaves the 404 that AssetResponse starts with, while a failed unpacking gives 500. Nothing is
 * cached, so each request decompresses its file again.
 */
#include "core/assets.hpp"

#include <brotli/decode.h>

#include "core/asset_hash.hpp"

namespace tarnel {

const AssetRecord* AssetIndex::find(std::string_view key) const {
  if (slot_count == 0) return nullptr;
  // The mask acts as a modulo because slot_count is a power of two: with 8 slots, hash & 7 gives 0
  // to 7.
  const auto slot = asset_hash(key, seed) & (slot_count - 1);
  const int i = slots[slot];
  if (i < 0 || static_cast<std::size_t>(i) >= count) return nullptr;
  // An unknown key hashes to some slot too, so only comparing the stored key tells a hit from a
  // miss.
  return key == records[i].key ? &records[i] : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetIndex::bytes(const AssetRecord& record) const {
  std::vector<std::uint8_t> out(record.original_size);
  // Passed in as the room in out and set by the decoder to the bytes written, so a short result is
  // caught as well.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(record.compressed_size, blob + record.offset, &size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != record.original_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder: in "/a.b/file" the dot is at 2 and the slash
  // at 4.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto ext = key.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "woff2") return "font/woff2";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::string_view> app_path_of(std::string_view uri) {
  constexpr std::string_view prefix = "tarnel://localhost";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = uri.substr(prefix.size());
  // A port or a longer host name ("localhost.evil") is another origin.
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  // Without either mark this is npos and substr keeps the whole rest. The returned path is a view
  // into uri, which must outlive it.
  const auto end = rest.find_first_of("?#");
  auto path = rest.substr(0, end);
  if (path.empty()) return std::string_view("/");
  return path;
}

AssetResponse serve_asset(const AssetIndex& index, std::string_view uri) {
  AssetResponse response;
  const auto path = app_path_of(uri);
  if (!path) return response;
  const AssetRecord* record = index.find(*path);
  if (!record) return response;
  auto bytes = index.bytes(*record);
  if (!bytes) {
    response.status = 500;
    return response;
  }
  response.status = 200;
  response.content_type = std::string(content_type_for(record->key));
  response.body = std::move(*bytes);
  return response;
}

}  // namespace tarnel
