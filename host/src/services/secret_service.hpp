// "secret": protects a short text (the page's device wrap secret) under a
// device key that only the desktop's Secret Service holds.
//
//   protect   {"text": text} -> "tarnel-protected:v1:" + Base64(nonce || secretbox)
//   unprotect {"data": text} -> the original text
//
// The device key is 32 random bytes, kept Base64 in the keyring's default
// collection under our own schema. `protect` creates it when it is absent;
// `unprotect` never does. Without a reachable, unlocked keyring both fail:
// there is no fallback that would keep anything in the clear.
#pragma once

#include "core/bridge.hpp"

namespace tarnel {

class SecretService : public HostService {
 public:
  std::string_view name() const override { return "secret"; }
  std::vector<std::string_view> operations() const override { return {"protect", "unprotect"}; }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;
};

}  // namespace tarnel
