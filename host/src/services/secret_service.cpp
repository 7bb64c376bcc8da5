/*
 * Encrypts and decrypts short texts with libsodium under one random key that lives in the desktop
 * keyring. A request is checked in SecretService::call and then handed to a worker, because the
 * keyring calls block. There protect and unprotect fetch the key through a new keyring connection,
 * under one mutex, and do the encryption after that lock is released. Anything that goes wrong
 * below is thrown, and the worker turns it into a failure reply.
 */
#include "services/secret_service.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/worker.hpp"

namespace tarnel {
namespace {

// Stands before all protected data, and unprotect refuses data without it. Changing it makes texts
// protected earlier unreadable.
constexpr std::string_view kPrefix = "tarnel-protected:v1:";
constexpr const char* kAppId = "com.brumhollow.tarnel";
constexpr const char* kKeyLabel = "Tarnel device key";
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

// The keyring item is found by this schema's name and its "app" attribute. If either changes,
// find_key no longer sees the stored key, and protect makes a second one that cannot open earlier
// data. The entry with a null name ends the attribute list.
const SecretSchema kDeviceKeySchema = {
    "com.brumhollow.tarnel.DeviceKey",
    SECRET_SCHEMA_NONE,
    {{"app", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// A failure whose text goes to the page as it is.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One text for a wrong prefix, bad Base64, too short a box and a failed authentication, so the
// reply does not tell them apart.
const char* const kCannotUnprotect = "the data cannot be unprotected";

// Takes over `error`: its message is copied before the GError is freed, and the throw then carries
// the copy. A null `error` is allowed.
[[noreturn]] void keyring_unavailable(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  throw Failure("the desktop keyring is not available: " + message);
}

// The device key, wiped when it goes out of scope.
struct DeviceKey {
  // Left unset until find_key or create_key fills it. Copying is deleted so that the destructor's
  // wipe covers the one place this struct keeps the key.
  unsigned char bytes[kKeyBytes];
  DeviceKey() = default;
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;
  ~DeviceKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Deleters that let unique_ptr release GLib and libsecret objects also when a Failure is thrown.
// In Keyring, the leading :: picks libsecret's SecretService, because tarnel has a class of the
// same name.
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ItemsFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct AttributesUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Keyring = std::unique_ptr<::SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, AttributesUnref>;

// Lookup and creation of the key are one step: two first protects at once
// must not each store a key of their own, or one of them protects under a key
// that the keyring no longer holds.
std::mutex& keyring_mutex() {
  static std::mutex mu;
  return mu;
}

// A connection of its own for every call, so a keyring daemon that was
// restarted meanwhile is met afresh.
Keyring open_keyring() {
  GError* error = nullptr;
  ::SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) keyring_unavailable(error);
  return Keyring(service);
}

Attributes key_attributes() { return Attributes(secret_attributes_build(&kDeviceKeySchema, "app", kAppId, nullptr)); }

// Fills `key` from the keyring; false when the keyring holds no device key.
// A key that stays locked is a failure, never "absent": taking it for absent
// would let protect replace the key that earlier data needs.
bool find_key(::SecretService* keyring, DeviceKey& key) {
  GError* error = nullptr;
  // ALL returns every match instead of the first, so one locked item cannot hide an unlocked one.
  // UNLOCK lets the keyring ask the user to open it.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  std::unique_ptr<GList, ItemsFree> items(
      secret_service_search_sync(keyring, &kDeviceKeySchema, key_attributes().get(), flags, nullptr, &error));
  if (error != nullptr) keyring_unavailable(error);

  // The first unlocked item decides the result. A locked one is only remembered, and matters when
  // no unlocked item follows.
  bool locked = false;
  for (GList* l = items.get(); l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    // The search can return an item without its secret, so the secret is loaded here before the
    // item is judged.
    if (!value) {
      if (!secret_item_load_secret_sync(item, nullptr, &error)) keyring_unavailable(error);
      value.reset(secret_item_get_secret(item));
    }
    gsize length = 0;
    const gchar* text = value ? secret_value_get(value.get(), &length) : nullptr;
    std::size_t decoded = 0;
    // Only text that decodes to exactly 32 bytes is a key. Anything else throws instead of
    // returning false, because false would make protect store a new key.
    if (text == nullptr ||
        sodium_base642bin(key.bytes, sizeof key.bytes, text, length, nullptr, &decoded, nullptr, kBase64) != 0 ||
        decoded != sizeof key.bytes) {
      throw Failure("the device key in the keyring is damaged");
    }
    return true;
  }
  if (locked) throw Failure("the desktop keyring is not available: the keyring is locked");
  return false;
}

// The caller must hold keyring_mutex and have had false from find_key. If storing fails this
// throws, so protect never encrypts under a key that was not kept.
void create_key(::SecretService* keyring, DeviceKey& key) {
  randombytes_buf(key.bytes, sizeof key.bytes);
  char text[sodium_base64_ENCODED_LEN(kKeyBytes, kBase64)];
  sodium_bin2base64(text, sizeof text, key.bytes, sizeof key.bytes, kBase64);
  // secret_value_new copies the text, so the local Base64 form can be wiped at once.
  std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(text, -1, "text/plain"));
  sodium_memzero(text, sizeof text);

  GError* error = nullptr;
  if (!secret_service_store_sync(keyring, &kDeviceKeySchema, key_attributes().get(), SECRET_COLLECTION_DEFAULT,
                                 kKeyLabel, value.get(), nullptr, &error)) {
    keyring_unavailable(error);
  }
}

std::string protect(const std::string& text) {
  DeviceKey key;
  {
    std::lock_guard lock(keyring_mutex());
    Keyring keyring = open_keyring();
    if (!find_key(keyring.get(), key)) create_key(keyring.get(), key);
  }
  // Layout: 24 bytes of nonce, 16 of authentication tag, then as many bytes as the text has. An
  // empty text still gives a box of 40 bytes.
  std::vector<unsigned char> box(kNonceBytes + kMacBytes + text.size());
  // A new random nonce for each call: using one twice under the same key would break secretbox's
  // secrecy. It needs no hiding and travels in front of the box.
  randombytes_buf(box.data(), kNonceBytes);
  crypto_secretbox_easy(box.data() + kNonceBytes, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                        box.data(), key.bytes);

  std::string encoded(sodium_base64_ENCODED_LEN(box.size(), kBase64), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), kBase64);
  // For a 40-byte box the encoded length is 57 with the NUL, and 56 characters remain.
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return std::string(kPrefix) + encoded;
}

std::string unprotect(const std::string& data) {
  if (!data.starts_with(kPrefix)) throw Failure(kCannotUnprotect);
  const std::string_view encoded = std::string_view(data).substr(kPrefix.size());
  // Room for the largest decoded result: the division drops an incomplete group of four, and the
  // extra 3 bytes cover it.
  std::vector<unsigned char> box(encoded.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr, kBase64) !=
          0 ||
      length < kNonceBytes + kMacBytes) {
    throw Failure(kCannotUnprotect);
  }

  DeviceKey key;
  {
    std::lock_guard lock(keyring_mutex());
    Keyring keyring = open_keyring();
    if (!find_key(keyring.get(), key)) throw Failure("no device key in the keyring");
  }
  // Cannot wrap below zero, because the length check above demands at least nonce and tag. A box
  // of exactly 40 bytes gives an empty text.
  std::string text(length - kNonceBytes - kMacBytes, '\0');
  // Checks the tag before it decrypts, so a changed byte or a different device key fails here
  // instead of giving garbage.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()), box.data() + kNonceBytes,
                                 length - kNonceBytes, box.data(), key.bytes) != 0) {
    throw Failure(kCannotUnprotect);
  }
  return text;
}

}  // namespace

void SecretService::call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) {
  (void)ctx;
  const bool is_protect = op == "protect";
  if (!is_protect && op != "unprotect") {
    respond(BridgeReply::failure("no such operation: secret." + std::string(op)));
    return;
  }
  const char* field = is_protect ? "text" : "data";
  if (!args.is_object() || !args.contains(field) || !args[field].is_string()) {
    respond(BridgeReply::failure("secret." + std::string(op) + " needs a text \"" + field + "\""));
    return;
  }
  // May be called again and again: it returns 1 when the library is already set up, and only a
  // negative result is a failure.
  if (sodium_init() < 0) {
    respond(BridgeReply::failure("the cryptography library cannot start"));
    return;
  }
  // `args` is a reference, so the input is copied into the lambda, which can run after this call
  // has returned.
  run_on_worker([is_protect, input = args[field].get<std::string>(), respond = std::move(respond)] {
    BridgeReply reply;
    try {
      reply = BridgeReply::success(is_protect ? protect(input) : unprotect(input));
    } catch (const std::exception& e) {
      reply = BridgeReply::failure(e.what());
    } catch (...) {
      reply = BridgeReply::failure("host error");
    }
    respond(std::move(reply));
  });
}

}  // namespace tarnel
