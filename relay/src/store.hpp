// The relay's storage: one SQLite file holding, per account (by the hash of
// its key), the current network generation, its version, its last blob and
// its registered devices. Nothing else is kept: no key, no plain data.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace relay {

struct Generation {
  std::string group_id;
  std::int64_t version = 0;
  bool has_blob = false;
};

// A generation's version with its blob, read together.
struct Latest {
  std::int64_t version = 0;
  std::optional<std::string> blob;  // only when newer than the caller's
};

struct Device {
  std::string device_id;
  bool is_primary = false;
};

enum class PushResult { accepted, conflict };

class Store {
 public:
  // Opens (creating when needed) the database file; throws on failure.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The account's generation, without its blob.
  std::optional<Generation> generation(const std::string& account);
  // The version, and the blob when the version is above `have`, as one read:
  // a blob is never answered with another push's version. Nothing when the
  // generation is gone.
  std::optional<Latest> latest(const std::string& account, const std::string& group_id, std::int64_t have);
  // The device's role in the generation, or nothing when not registered.
  std::optional<bool> device_role(const std::string& account, const std::string& group_id,
                                  const std::string& device_id);
  std::vector<Device> devices(const std::string& account, const std::string& group_id);

  // Registers the device in the account's generation, creating a generation
  // with `new_group_id` (the device its primary) when there is none;
  // `created` tells which.
  Generation init(const std::string& account, const std::string& device_id, const std::string& new_group_id,
                  bool& created);

  // Compare-and-swap: stores the blob as version base + 1 only when the
  // current version is `base`. `current` receives the version afterwards.
  PushResult push(const std::string& account, const std::string& group_id, std::int64_t base, const std::string& blob,
                  std::int64_t& current);

  void set_primary(const std::string& account, const std::string& group_id, const std::string& device_id);
  void forget(const std::string& account, const std::string& group_id, const std::string& device_id);
  // Removes the generation with its blob and devices.
  void terminate(const std::string& account, const std::string& group_id);

 private:
  void exec(const char* sql);
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace relay
