/*
 * Reads minisign keys and signatures, checks an update against them with libsodium, and parses and
 * orders semantic versions. The two minisign parsers come first: they fix the length of each
 * field, so the checks after them work on arrays of known size. A file then goes through the
 * verifier's update() in order and gets its verdict from one finish(), while signed_version()
 * needs only the signature's trusted comment. Both paths share the check of that comment, and
 * signed_version() accepts only what parse_semver() can read.
 */
#include "services/updater_verify.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnel {

namespace {

// Strict decoding: with no ignore set, a space or line break inside the text makes it fail, so
// callers trim first and pass single lines.
std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 cover a partial last group: 56 characters
  // get 45 bytes of room for 42 real ones. The surplus is cut once the decoder has reported the
  // length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success. Comparing that pointer with the end of the text is what refuses trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The pieces are views into `text`, which must outlive them. Blank lines at the end are dropped,
// so a final newline doesn't change the count; blank lines in between stay and do count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(trim(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

constexpr std::string_view kTrusted = "trusted comment: ";

// The global signature: the file's signature and the trusted comment,
// signed together.
bool trusted_comment_holds(const MinisignKey& key, const MinisignSignature& sig) {
  // Signing the 64 signature bytes together with the comment binds the two, so a comment taken
  // from another release fails here. The file itself plays no part in this check.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  return crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                     global.size(), key.key.data()) == 0;
}

}  // namespace

// The error text is set up front so that each early return carries it, and is cleared only on
// success.
std::optional<MinisignKey> parse_minisign_pubkey(std::string_view config_value, std::string& error) {
  error = "the update public key is not a valid minisign public key";
  std::string_view value = trim(config_value);
  std::optional<std::string> raw;
  // Base64 of the whole key file, or the file's key line itself.
  // The key line decodes to raw bytes, which may hold a newline byte; only a
  // decoded text that opens with the comment line is the file.
  if (auto file = base64_decode(value); file && file->rfind("untrusted comment:", 0) == 0) {
    const auto lines = lines_of(*file);
    if (lines.size() != 2) return std::nullopt;
    raw = base64_decode(lines[1]);
  } else {
    raw = base64_decode(value);
  }
  // The 42 bytes are 2 of algorithm mark, 8 of key id and 32 of key. This check must come before
  // the copies below, which read at fixed offsets 2 and 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  error.clear();
  return key;
}

std::optional<MinisignSignature> parse_minisig(std::string_view text, std::string& error) {
  error = "the update signature is malformed";
  const auto lines = lines_of(text);
  // Lines arrive trimmed, while the expected prefix ends in a space, so a trusted comment with no
  // text after it is refused as malformed.
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
    return std::nullopt;
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The first blob holds 2 bytes of mark, 8 of key id and 64 of signature, 74 in all; the global
  // signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  MinisignSignature out;
  if (sig->compare(0, 2, "ED") == 0) {
    out.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") != 0) {
    error = "the update signature uses an unknown algorithm";
    return std::nullopt;
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  error.clear();
  return out;
}

// The hash is unkeyed and 64 bytes long, and finish() must ask for the same length. It is started
// for both kinds of signature but fed only for prehashed ones.
MinisignVerifier::MinisignVerifier(const MinisignKey& key, MinisignSignature sig) : key_(key), sig_(std::move(sig)) {
  crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Prehashed signatures need constant memory however large the file is; the other kind keeps the
// entire file in memory until finish(). How the data is split doesn't matter, but its order does.
void MinisignVerifier::update(const void* data, std::size_t len) {
  if (sig_.prehashed) {
    crypto_generichash_update(&hash_, static_cast<const unsigned char*>(data), len);
  } else {
    whole_.append(static_cast<const char*>(data), len);
  }
}

// Call it once, after the last update(), because it closes the hash state.
std::string MinisignVerifier::finish() {
  if (sodium_init() < 0) return "the signature check could not start";
  // The id is only a label and proves nothing. Comparing it first gives a clearer reason than a
  // failed signature would.
  if (key_.id != sig_.key_id) return "the update is signed with another key";
  int rc;
  if (sig_.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash_, digest, sizeof digest);
    rc = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig_.signature.data(), reinterpret_cast<const unsigned char*>(whole_.data()),
                                     whole_.size(), key_.key.data());
  }
  if (rc != 0) return "the update's signature does not match the file";
  // The file's signature doesn't cover the comment, so this second check is needed before the
  // comment can be relied on.
  if (!trusted_comment_holds(key_, sig_)) return "the update signature's trusted comment has been altered";
  return "";
}

std::optional<std::string> signed_version(const MinisignKey& key, const MinisignSignature& sig, std::string& error) {
  if (sodium_init() < 0) {
    error = "the signature check could not start";
    return std::nullopt;
  }
  if (key.id != sig.key_id) {
    error = "the update is signed with another key";
    return std::nullopt;
  }
  if (!trusted_comment_holds(key, sig)) {
    error = "the update signature's trusted comment has been altered";
    return std::nullopt;
  }
  constexpr std::string_view kProduct = "tarnel ";
  const std::string_view comment = sig.trusted_comment;
  // The min keeps substr from throwing on a comment shorter than the 7-character prefix: "tar"
  // gives an empty version, and the prefix test below then refuses it.
  const std::string_view version = comment.substr(std::min(comment.size(), kProduct.size()));
  // parse_semver trims its input, so blanks are refused here first; otherwise "tarnel  1.2.3" with
  // two spaces would pass.
  if (comment.rfind(kProduct, 0) != 0 || version.find_first_of(" \t") != std::string_view::npos ||
      !parse_semver(version)) {
    error = "the update's signature names no version (its trusted comment must be \"tarnel <version>\")";
    return std::nullopt;
  }
  error.clear();
  // The version is returned as it was written, so a leading "v" stays; compare it through
  // parse_semver, not as text.
  return std::string(version);
}

std::string minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  MinisignVerifier v(key, sig);
  v.update(data.data(), data.size());
  return v.finish();
}

namespace {

// Eighteen digits always fit in 64 bits, so the sum can't overflow. "0" is accepted but "01" is
// not. On failure `out` may hold a partial value.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool is_ident(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Gives at least one piece, and empty ones for doubled or outer dots: "1..2" becomes "1", "" and
// "2". Callers rely on this to refuse such text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // Build metadata is cut before the pre-release is looked for, since it may contain a dash
  // itself. "v1.2.3-beta.2+x-1" loses "x-1", then "beta.2", and leaves "1.2.3"; the other order
  // would misread "1.0.0+a-b" as a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1))) {
      if (!is_ident(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    for (auto part : split_dots(v.pre)) {
      // A purely numeric identifier may not have a leading zero: "rc.01" is refused, while "rc.0"
      // and "rc.0a" pass.
      if (!is_ident(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto parts = split_dots(text);
  if (parts.size() != 3 || !parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) ||
      !parse_number(parts[2], v.patch)) {
    return std::nullopt;
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  const auto pa = split_dots(a.pre), pb = split_dots(b.pre);
  // The first differing identifier decides. For "beta.2" against "beta.10", "beta" ties and then 2
  // < 10 as numbers gives -1, where a text comparison would put "10" first.
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    if (na && nb) {
      std::uint64_t x = 0, y = 0;
      parse_number(pa[i], x);
      parse_number(pb[i], y);
      if (x != y) return x < y ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;  // numeric identifiers sort first
    } else if (int c = pa[i].compare(pb[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (pa.size() == pb.size()) return 0;
  // With all shared identifiers equal the longer list is the later version: "beta" comes before
  // "beta.1".
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace tarnel
