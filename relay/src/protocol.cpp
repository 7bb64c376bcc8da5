#include "protocol.hpp"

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

const std::array<const char*, 8> kEndpoints = {"/sync/probe",   "/sync/init",    "/sync/pull",   "/sync/push",
                                               "/sync/devices", "/sync/primary", "/sync/forget", "/sync/terminate"};

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string new_group_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return hex(bytes, sizeof bytes);
}

bool is_device_id(const json& v) {
  static const std::regex pattern("^[0-9a-f]{32}$");
  return v.is_string() && std::regex_match(v.get_ref<const std::string&>(), pattern);
}

Answer reply(int status, json body) { return {status, body.dump()}; }

Answer fail(int status, const std::string& code, json extra = json::object()) {
  json body = {{"ok", false}, {"error", code}};
  for (auto& [k, v] : extra.items()) body[k] = v;
  return reply(status, body);
}

// An integer field, or nothing when missing or not a whole number.
std::optional<std::int64_t> whole(const json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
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
    if (path == p) return true;
  }
  return false;
}

std::string account_hash(const std::string& account_key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(account_key.data(), account_key.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha-256 failed");
  }
  return hex(digest, len);
}

Answer handle(Store& store, const std::string& path, const std::string& body) {
  json req = json::parse(body, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return fail(400, "bad_request");
  const json& key = req.contains("licKey") ? req["licKey"] : json();
  if (!key.is_string() || key.get_ref<const std::string&>().empty() ||
      key.get_ref<const std::string&>().size() > kMaxAccountKey) {
    return fail(400, "bad_account");
  }
  if (!req.contains("deviceId") || !is_device_id(req["deviceId"])) return fail(400, "bad_device");
  const Caller me{account_hash(key.get<std::string>()), req["deviceId"].get<std::string>()};

  // The generation the caller names, when it names one.
  std::optional<std::string> named;
  if (req.contains("groupId") && !req["groupId"].is_null()) {
    if (!req["groupId"].is_string() || req["groupId"].get_ref<const std::string&>().size() > kMaxGroupId) {
      return fail(400, "bad_group");
    }
    named = req["groupId"].get<std::string>();
  }

  if (path == "/sync/probe") {
    auto gen = store.generation(me.account);
    return reply(200, {{"ok", true}, {"exists", gen.has_value()}, {"terminating", false}});
  }
  if (path == "/sync/init") {
    Generation gen = store.init(me.account, me.device_id, new_group_id());
    bool primary = store.device_role(me.account, gen.group_id, me.device_id).value_or(false);
    return reply(200, {{"ok", true},
                       {"groupId", gen.group_id},
                       {"isPrimary", primary},
                       {"hasBlob", gen.blob.has_value()},
                       {"currentVersion", gen.version}});
  }

  auto gen = store.generation(me.account);
  if (path == "/sync/devices") {
    if (!gen) return reply(200, {{"ok", true}, {"groupId", nullptr}, {"isPrimary", false}, {"devices", json::array()}});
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
    if (!gen || (named && *named != gen->group_id)) return reply(200, {{"ok", true}, {"idempotent", true}});
    if (!named) return fail(400, "bad_group");
    auto role = store.device_role(me.account, gen->group_id, me.device_id);
    if (!role) return fail(403, "device_not_registered", {{"groupId", gen->group_id}});
    if (!*role) return fail(403, "not_primary", {{"groupId", gen->group_id}});
    store.terminate(me.account, gen->group_id);
    return reply(200, {{"ok", true}, {"idempotent", false}});
  }

  if (!gen) return fail(404, "no_network");
  if (path != "/sync/primary" && !named) return fail(400, "bad_group");
  if (named && *named != gen->group_id) return fail(409, "group_changed", {{"groupId", gen->group_id}});
  auto role = store.device_role(me.account, gen->group_id, me.device_id);
  if (!role) return fail(403, "device_not_registered", {{"groupId", gen->group_id}});

  if (path == "/sync/pull") {
    auto have = whole(req, "haveVersion");
    if (!have) return fail(400, "bad_version");
    json out = {{"ok", true},
                {"version", gen->version},
                {"upToDate", gen->version <= *have},
                {"groupId", gen->group_id},
                {"isPrimary", *role}};
    if (gen->blob && gen->version > *have) out["blob"] = *gen->blob;
    return reply(200, out);
  }
  if (path == "/sync/push") {
    auto base = whole(req, "baseVersion");
    auto version = whole(req, "version");
    if (!base || !version || *base < 0 || *version != *base + 1) return fail(400, "bad_version");
    if (!req.contains("blob") || !req["blob"].is_string() || req["blob"].get_ref<const std::string&>().empty()) {
      return fail(400, "bad_blob");
    }
    std::int64_t current = 0;
    if (store.push(me.account, gen->group_id, *base, req["blob"].get<std::string>(), current) ==
        PushResult::conflict) {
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
    if (!store.device_role(me.account, gen->group_id, target)) {
      return fail(404, "target_not_registered", {{"groupId", gen->group_id}});
    }
    store.set_primary(me.account, gen->group_id, target);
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
