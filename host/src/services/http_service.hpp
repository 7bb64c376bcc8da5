// The HTTP service: requests that the page cannot make itself because of the
// web view's cross-origin rules (the bexio migration). The allow-list checks
// the canonical form of the URL, and that canonical URL is what is fetched.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge.hpp"

namespace tarnel {

// Transfer settings. A default-constructed value is what the program uses:
// the system's certificate store and the limits below. The CA file and the
// connect-to entries exist for tests only.
struct HttpOptions {
  // A PEM file of trusted CAs; empty: the system store.
  std::string ca_file;
  // curl CONNECT_TO entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a test
  // sends api.bexio.com:443 to a loopback server. The TLS checks still use
  // the URL's host name.
  std::vector<std::string> connect_to;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{120'000};
  std::size_t max_response_bytes = std::size_t{64} * 1024 * 1024;
};

#ifdef TARNEL_TEST_BUILD
// Test builds only: the options a test run names in the environment, read
// through `env` (getenv's contract: null when unset). TARNEL_TEST_HTTP_CA is
// a PEM file of the CA to trust instead of the system store;
// TARNEL_TEST_BEXIO_PORT a loopback port that api.bexio.com:443 is sent to,
// so the page still asks for https://api.bexio.com and the allow-list and
// the certificate check see that host; TARNEL_TEST_HTTP_TIMEOUT_MS the time
// limit of one request. A value that does not parse is left out.
HttpOptions http_test_options(const std::function<const char*(const char*)>& env);
#endif

// "http.fetch" {url, method, headers, body, requestId} -> {status,
// statusText, url, headers, body}; bodies in Base64, headers as [name,
// value] pairs. "http.fetch_cancel" {requestId} -> null.
class HttpService : public HostService {
 public:
  HttpService();
  explicit HttpService(HttpOptions options);
  ~HttpService() override;

  std::string_view name() const override { return "http"; }
  std::vector<std::string_view> operations() const override { return {"fetch", "fetch_cancel"}; }
  std::vector<std::string> scoped_args(std::string_view op, const json& args, std::string& error) const override;
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the requests still running
};

}  // namespace tarnel
