/*
 * Answers one relay request at a time: a JSON body goes in, the store is read or changed, and a
 * JSON answer with a status comes out. The account key and device id are checked first and the key
 * is hashed, so the store sees only the hash. Probe and init act right after that, while the other
 * endpoints first need the account's current generation and mostly a registered device. Store
 * calls take the group id that was looked up, so they touch rows of that generation alone.
 * Refusals are returned as answers; random, hashing and database failures leave as exceptions.
 */
#include "protocol.hpp"

#include "flat_json.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

namespace relay {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxAccountKey = 512;
constexpr std::size_t kMaxGroupId = 64;
// The most members a request has is seven; a few more are tolerated.
constexpr std::size_t kMaxMembers = 16;
constexpr std::size_t kMaxMemberName = 64;

// A new endpoint needs an entry here, which is_endpoint reads, and a branch in handle.
const std::array<const char*, 8> kEndpoints = {"/sync/probe",   "/sync/init",    "/sync/pull",   "/sync/push",
                                               "/sync/devices", "/sync/primary", "/sync/forget", "/sync/terminate"};

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high four bits go first, so 0x2f becomes "2f".
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Sixteen random bytes give 32 characters, which fits kMaxGroupId when a caller sends the id back.
// Throws rather than use bytes that RAND_bytes did not fill.
std::string new_group_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return hex(bytes, sizeof bytes);
}

// Lower case only: the store compares ids as text, so an upper-case spelling would register as a
// second device.
bool is_device_id(const json& v) {
  static const std::regex pattern("^[0-9a-f]{32}$");
  return v.is_string() && std::regex_match(v.get_ref<const std::string&>(), pattern);
}

// The type is tested first because get_ref throws on a mismatch; a missing key arrives as null and
// is refused here.
bool is_account_key(const json& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty() &&
         v.get_ref<const std::string&>().size() <= kMaxAccountKey;
}

Answer reply(int status, const json& body) { return {status, body.dump(), false}; }

// A pull's answer with its blob, written once at its final size: a blob may
// be as large as the body limit, and is not copied again on its way out.
Answer reply_with_blob(const json& fields, const std::string& blob) {
  // `fields` must be an object with at least one member, because the blob is appended after a
  // comma.
  std::string head = fields.dump();
  head.pop_back();  // the closing brace
  std::size_t escaped = 0;
  for (unsigned char c : blob) escaped += c == '"' || c == '\\' ? 2 : c < 0x20 ? 6 : 1;
  std::string body;
  // The 11 are the nine characters that open the blob member and the two that close it and the
  // object.
  body.reserve(head.size() + escaped + 11);
  body += head;
  body += ",\"blob\":\"";
  static const char* digits = "0123456789abcdef";
  // The bytes are read as unsigned: as negative chars, those from 0x80 up would pass for control
  // bytes and UTF-8 text would be broken.
  for (unsigned char c : blob) {
    if (c == '"' || c == '\\') {
      body.push_back('\\');
      body.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      body += "\\u00";
      body.push_back(digits[c >> 4]);
      body.push_back(digits[c & 15]);
    } else {
      body.push_back(static_cast<char>(c));
    }
  }
  body += "\"}";
  return {200, std::move(body), false};
}

// An answer about an account the relay does not know.
Answer unknown_account(const json& body) {
  Answer a = reply(200, body);
  a.strike = true;
  return a;
}

// A refused request. A version conflict and a changed generation are the
// normal course of a sync between devices, not attempts.
Answer fail(int status, const std::string& code, json extra = json::object()) {
  json body = {{"ok", false}, {"error", code}};
  // A member of `extra` replaces one of the same name, so it must not be called "ok" or "error".
  for (auto& [k, v] : extra.items()) body[k] = v;
  Answer a = reply(status, body);
  a.strike = code != "version_conflict" && code != "group_changed";
  return a;
}

// An integer field, or nothing when missing or not a whole number.
std::optional<std::int64_t> whole(const json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // A number held as a double passes when the cast to an integer and back keeps its value: 3.0
  // gives 3, 3.5 gives nothing.
  double d = it->get<double>();
  if (d != static_cast<double>(static_cast<std::int64_t>(d))) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

struct Caller {
  std::string account;
  std::string device_id;
};

}  // namespace

bool is_endpoint(const std::string& path) {
  for (const char* p : kEndpoints) {
    // The whole string must match, so a trailing slash makes a path unknown.
    if (path == p) return true;
  }
  return false;
}

std::string account_hash(const std::string& account_key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // No salt goes in, as the hash is the lookup key and must come out the same each time. SHA-256
  // sets `len` to 32, which gives 64 characters.
  if (EVP_Digest(account_key.data(), account_key.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha-256 failed");
  }
  return hex(digest, len);
}

bool names_registered_device(Store& store, std::string_view head) {
  const std::optional<json> first = parse_flat_head(head, 2, {kMaxMembers, kMaxMemberName});
  // Missing members become null and fail the type checks, so the store is queried only for a
  // well-formed pair.
  if (!first || !is_account_key(first->value("licKey", json())) || !is_device_id(first->value("deviceId", json()))) {
    return false;
  }
  const std::string account = account_hash((*first)["licKey"].get<std::string>());
  const auto gen = store.generation(account);
  return gen && store.device_role(account, gen->group_id, (*first)["deviceId"].get<std::string>()).has_value();
}

Answer handle(Store& store, const std::string& path, std::string body, const Limits& limits) {
  std::optional<json> parsed = parse_flat_object(body, {kMaxMembers, kMaxMemberName});
  // The parsed document owns its strings, so the raw text can go. Swapping with an empty string
  // frees the memory at once, where clear() may keep the capacity.
  std::string().swap(body);
  if (!parsed) return fail(400, "bad_request");
  json& req = *parsed;
  const json& key = req.contains("licKey") ? req["licKey"] : json();
  if (!is_account_key(key)) return fail(400, "bad_account");
  if (!req.contains("deviceId") || !is_device_id(req["deviceId"])) return fail(400, "bad_device");
  const Caller me{account_hash(key.get<std::string>()), req["deviceId"].get<std::string>()};

  // The generation the caller names, when it names one.
  std::optional<std::string> named;
  // A null groupId counts as not naming a generation.
  if (req.contains("groupId") && !req["groupId"].is_null()) {
    if (!req["groupId"].is_string() || req["groupId"].get_ref<const std::string&>().size() > kMaxGroupId) {
      return fail(400, "bad_group");
    }
    named = req["groupId"].get<std::string>();
  }

  if (path == "/sync/probe") {
    auto gen = store.generation(me.account);
    // The body limit lets the program see that its data will not fit
    // before it sends it.
    const json out = {{"ok", true}, {"exists", gen.has_value()}, {"terminating", false}, {"maxBody", limits.max_body}};
    return gen ? reply(200, out) : unknown_account(out);
  }
  if (path == "/sync/init") {
    bool created = false;
    // The fresh id is used only when the account has no generation; otherwise `gen` carries the
    // stored one.
    Generation gen = store.init(me.account, me.device_id, new_group_id(), created);
    // The role is read back rather than taken from `created`, since a returning device may already
    // be the primary.
    bool primary = store.device_role(me.account, gen.group_id, me.device_id).value_or(false);
    const json out = {{"ok", true},
                      {"groupId", gen.group_id},
                      {"isPrimary", primary},
                      {"hasBlob", gen.has_blob},
                      {"currentVersion", gen.version}};
    return created ? unknown_account(out) : reply(200, out);
  }

  auto gen = store.generation(me.account);
  if (path == "/sync/devices") {
    if (!gen) {
      return unknown_account({{"ok", true}, {"groupId", nullptr}, {"isPrimary", false}, {"devices", json::array()}});
    }
    // Roles belong to one generation: a device registered only in an ended one is unknown here
    // until it calls init again.
    auto role = store.device_role(me.account, gen->group_id, me.device_id);
    if (!role) return fail(403, "device_not_registered", {{"groupId", gen->group_id}});
    json list = json::array();
    for (const Device& d : store.devices(me.account, gen->group_id)) {
      list.push_back({{"deviceId", d.device_id}, {"isPrimary", d.is_primary}});
    }
    return reply(200, {{"ok", true}, {"groupId", gen->group_id}, {"isPrimary", *role}, {"devices", list}});
  }

  if (path == "/sync/terminate") {
    // Ending a generation that is already gone is not an error.
    if (!gen) return unknown_account({{"ok", true}, {"idempotent", true}});
    // A late request for an ended generation must not end its successor: naming g1 while g2 is
    // current removes nothing.
    if (named && *named != gen->group_id) return reply(200, {{"ok", true}, {"idempotent", true}});
    if (!named) return fail(400, "bad_group");
    auto role = store.device_role(me.account, gen->group_id, me.device_id);
    if (!role) return fail(403, "device_not_registered", {{"groupId", gen->group_id}});
    if (!*role) return fail(403, "not_primary", {{"groupId", gen->group_id}});
    store.terminate(me.account, gen->group_id);
    return reply(200, {{"ok", true}, {"idempotent", false}});
  }

  if (!gen) return fail(404, "no_network");
  // Only the primary change may leave the group out; it then applies to the current generation.
  if (path != "/sync/primary" && !named) return fail(400, "bad_group");
  if (named && *named != gen->group_id) return fail(409, "group_changed", {{"groupId", gen->group_id}});
  auto role = store.device_role(me.account, gen->group_id, me.device_id);
  if (!role) return fail(403, "device_not_registered", {{"groupId", gen->group_id}});

  if (path == "/sync/pull") {
    auto have = whole(req, "haveVersion");
    if (!have) return fail(400, "bad_version");
    // The answer takes its version from this read, not from `gen`, as a push may land between the
    // two calls. With version 5 stored, a caller at 3 gets the blob, and a caller at 5 gets
    // upToDate without one.
    auto latest = store.latest(me.account, gen->group_id, *have);
    if (!latest) return fail(404, "no_network");
    const json out = {{"ok", true},
                      {"version", latest->version},
                      {"upToDate", latest->version <= *have},
                      {"groupId", gen->group_id},
                      {"isPrimary", *role}};
    return latest->blob ? reply_with_blob(out, *latest->blob) : reply(200, out);
  }
  if (path == "/sync/push") {
    auto base = whole(req, "baseVersion");
    auto version = whole(req, "version");
    // Versions rise by one: the first push has base 0 and version 1.
    if (!base || !version || *base < 0 || *version != *base + 1) return fail(400, "bad_version");
    if (!req.contains("blob") || !req["blob"].is_string() || req["blob"].get_ref<const std::string&>().empty()) {
      return fail(400, "bad_blob");
    }
    std::int64_t current = 0;
    // Moved out of the document to avoid a copy. It must live until push returns, because the
    // store binds it without copying.
    const std::string blob = std::move(req["blob"].get_ref<std::string&>());
    if (store.push(me.account, gen->group_id, *base, blob, current) == PushResult::conflict) {
      return fail(409, "version_conflict", {{"version", current}, {"groupId", gen->group_id}});
    }
    return reply(200, {{"ok", true}, {"version", current}, {"groupId", gen->group_id}, {"isPrimary", *role}});
  }
  if (path == "/sync/primary") {
    if (!*role) return fail(403, "not_primary", {{"groupId", gen->group_id}});
    if (!req.contains("targetDeviceId") || !is_device_id(req["targetDeviceId"])) {
      return fail(400, "bad_target_device");
    }
    const std::string target = req["targetDeviceId"].get<std::string>();
    // set_primary does not check its target: with an unregistered one it would clear the role
    // everywhere and give it to nobody.
    if (!store.device_role(me.account, gen->group_id, target)) {
      return fail(404, "target_not_registered", {{"groupId", gen->group_id}});
    }
    store.set_primary(me.account, gen->group_id, target);
    // The primary may name itself, which changes nothing and answers isPrimary true.
    return reply(200, {{"ok", true}, {"groupId", gen->group_id}, {"isPrimary", target == me.device_id}});
  }
  if (path == "/sync/forget") {
    // The primary hands its role on or ends the network; it cannot leave it
    // without a primary.
    if (*role) return fail(403, "primary_cannot_leave", {{"groupId", gen->group_id}});
    store.forget(me.account, gen->group_id, me.device_id);
    return reply(200, {{"ok", true}});
  }
  return fail(404, "not_found");
}

}  // namespace relay
