// Checks of an offered update: its minisign signature against the built-in
// public key, and its version against the running one.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

// A minisign public key: its 8-byte id and its Ed25519 key.
struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// Reads the configured key: Base64 of the two-line public-key file (an
// untrusted comment, then Base64 of "Ed", the id and the key). A raw second
// line alone is taken too. nullopt with `error` set when it is no such key.
std::optional<MinisignKey> parse_minisign_pubkey(std::string_view config_value, std::string& error);

// A parsed .minisig file.
struct MinisignSignature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Reads the text of a .minisig file (four lines).
std::optional<MinisignSignature> parse_minisig(std::string_view text, std::string& error);

// Incremental check of a file against a signature, fed in pieces while it
// downloads. finish() gives "" when the signature holds, else the reason.
class MinisignVerifier {
 public:
  MinisignVerifier(const MinisignKey& key, MinisignSignature sig);
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;
  void update(const void* data, std::size_t len);
  std::string finish();

 private:
  MinisignKey key_;
  MinisignSignature sig_;
  std::string whole_;  // "Ed" signatures cover the raw file
  crypto_generichash_state hash_;
};

// One-shot form of the above.
std::string minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);

// The version a release's signature names: its trusted comment is
// "tarnel <version>" (as the release steps sign it), and the comment's own
// signature is checked against `key`, which needs no file. Nothing, with
// `error` set, for a comment of another key, an altered one, or one that
// names no version. This is what ties a manifest's version to the release.
std::optional<std::string> signed_version(const MinisignKey& key, const MinisignSignature& sig, std::string& error);

// A semantic version: major.minor.patch with an optional pre-release
// ("-beta.2") and build metadata ("+abc", ignored in comparisons).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty: a release
};
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0 or >0 by semantic-version precedence.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tarnel
