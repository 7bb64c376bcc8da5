// The HTTP service against a loopback HTTPS stub that poses as the bexio API
// host: a CA and a server certificate for api.bexio.com are made at start,
// and curl's CONNECT_TO sends api.bexio.com:443 to the stub's port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/bridge.hpp"
#include "services/http_service.hpp"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

// --- Test key material --------------------------------------------------

struct TestPki {
  std::string ca_file;  // PEM of the test CA
  EVP_PKEY* server_key = nullptr;
  X509* server_cert = nullptr;
};

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!e) throw std::runtime_error("test certificate extension");
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_subject_key_identifier, "hash");
  if (!issuer) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_authority_key_identifier, "keyid:always");
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_key_usage, "critical,digitalSignature");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, "DNS:api.bexio.com");
  }
  if (X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) == 0) throw std::runtime_error("test certificate");
  return x;
}

const TestPki& test_pki() {
  static const TestPki pki = [] {
    TestPki p;
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    X509* ca = make_cert(ca_key, "Tarnel test CA", nullptr, nullptr, 1);
    p.server_key = EVP_EC_gen("P-256");
    p.server_cert = make_cert(p.server_key, "api.bexio.com", ca, ca_key, 2);
    p.ca_file = ::testing::TempDir() + "tarnel_http_test_ca_" + std::to_string(getpid()) + ".pem";
    FILE* f = std::fopen(p.ca_file.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write the test CA");
    PEM_write_X509(f, ca);
    std::fclose(f);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return p;
  }();
  static const bool removed_at_exit = std::atexit([] { std::remove(test_pki().ca_file.c_str()); }) == 0;
  (void)removed_at_exit;
  return pki;
}

// --- Loopback HTTPS stub ------------------------------------------------

struct StubRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

class StubConn {
 public:
  explicit StubConn(SSL* ssl) : ssl_(ssl) {}
  void write(std::string_view data) { SSL_write(ssl_, data.data(), static_cast<int>(data.size())); }
  // Returns when the client hangs up (or the socket's read limit passes).
  void wait_for_close() {
    char buf[4096];
    while (SSL_read(ssl_, buf, sizeof buf) > 0) {
    }
  }
  SSL* ssl() const { return ssl_; }

 private:
  SSL* ssl_;
};

using StubHandler = std::function<void(const StubRequest&, StubConn&)>;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<StubRequest> read_request(SSL* ssl) {
  std::string data;
  char buf[4096];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0 || data.size() > 65536) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  StubRequest req;
  std::size_t pos = data.find("\r\n");
  const std::string first = data.substr(0, pos);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (pos < head_end) {
    const auto next = data.find("\r\n", pos + 2);
    const std::string line = data.substr(pos + 2, next - pos - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    pos = next;
  }
  req.body = data.substr(head_end + 4);
  const std::size_t want = req.header("content-length") ? std::stoul(*req.header("content-length")) : 0;
  while (req.body.size() < want) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  return req;
}

// Serves at most `max_connections` connections, one after the other, and
// stops by itself after 30 s at the latest.
class TlsStub {
 public:
  explicit TlsStub(StubHandler handler, int max_connections = 16) : handler_(std::move(handler)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
    const auto& pki = test_pki();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, pki.server_cert);
    SSL_CTX_use_PrivateKey(ctx_, pki.server_key);

    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) {
      throw std::runtime_error("stub: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, max_connections] { serve(max_connections); });
  }

  ~TlsStub() {
    stop_ = true;
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }

  std::string connect_to() const { return "api.bexio.com:443:127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void serve(int max_connections) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int served = 0; served < max_connections && !stop_ && std::chrono::steady_clock::now() < deadline;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++served;
      timeval limit{15, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        if (auto req = read_request(ssl)) {
          ++requests_;
          StubConn conn(ssl);
          handler_(*req, conn);
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(c);
    }
  }

  StubHandler handler_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string response(int status, const std::string& reason, const std::vector<std::string>& headers,
                     const std::string& body, bool with_length = true) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + body;
  return out;
}

// --- Calling the service through the bridge -----------------------------

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string unb64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    ADD_FAILURE() << "not Base64: " << text;
  }
  out.resize(len);
  return out;
}

// One pending reply; counts how often it was answered.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<BridgeReply> replies;

  Respond respond() {
    return [this](BridgeReply r) {
      std::lock_guard lock(mu);
      replies.push_back(std::move(r));
      cv.notify_all();
    };
  }
  // The reply, once it came; fails the test when it takes too long.
  BridgeReply wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [this] { return !replies.empty(); })) {
      ADD_FAILURE() << "no reply in time";
      return BridgeReply::failure("<no reply>");
    }
    return replies.front();
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return replies.size();
  }
};

class HttpServiceTest : public ::testing::Test {
 protected:
  void make_bridge(HttpOptions options) {
    std::vector<std::unique_ptr<HostService>> services;
    services.push_back(std::make_unique<HttpService>(std::move(options)));
    bridge_ = std::make_unique<Bridge>(resolve_allow_list(default_capabilities()), ScopeVars{}, std::move(services),
                                       CommandDispatcher{});
  }
  // Options that reach `stub` and trust the test CA.
  void make_bridge(const TlsStub& stub, HttpOptions options = {}) {
    options.ca_file = test_pki().ca_file;
    options.connect_to = {stub.connect_to()};
    make_bridge(std::move(options));
  }

  // Sends a request; the returned Pending outlives it (the reply may come
  // from a worker thread).
  std::shared_ptr<Pending> send(const std::string& cmd, json args, const std::string& label = "main") {
    auto p = std::make_shared<Pending>();
    bridge_->handle(CallContext{label}, json{{"cmd", cmd}, {"args", std::move(args)}}, p->respond());
    pending_.push_back(p);
    return p;
  }

  BridgeReply fetch(json args) {
    if (!args.contains("requestId")) args["requestId"] = "r" + std::to_string(next_id_++);
    return send("http.fetch", std::move(args))->wait();
  }

  void TearDown() override {
    // Every request was answered exactly once.
    for (const auto& p : pending_) {
      p->wait();
      EXPECT_EQ(p->count(), 1u);
    }
  }

  std::unique_ptr<Bridge> bridge_;
  std::vector<std::shared_ptr<Pending>> pending_;
  int next_id_ = 1;
};

// Refusals must not read as transport failures to the page's classifier.
void expect_not_transport_error(const std::string& error) {
  for (const char* word : {"network", "connection", "timeout"}) {
    EXPECT_EQ(lower(error).find(word), std::string::npos) << error;
  }
}

// --- Cases --------------------------------------------------------------

TEST_F(HttpServiceTest, TheAllowListChecksTheCanonicalUrl) {
  TlsStub stub([](const StubRequest& req, StubConn& conn) { conn.write(response(200, "OK", {}, req.target)); });
  make_bridge(stub);

  struct Row {
    const char* url;
    const char* fetched;  // the canonical URL that is fetched; null when refused
  };
  const std::vector<Row> rows = {
      {"https://api.bexio.com/3.0/contacts?limit=5", "https://api.bexio.com/3.0/contacts?limit=5"},
      {"HTTPS://API.BEXIO.COM/x", "https://api.bexio.com/x"},
      {"https://api.bexio.com:443/a/../b#frag", "https://api.bexio.com/b"},
      {"https://api.bexio.com", "https://api.bexio.com/"},
      {"http://api.bexio.com/", nullptr},
      {"https://api.bexio.com@evil.test/", nullptr},
      {"https://api.bexio.com\\@evil.test/", nullptr},
      {"https://user:secret@api.bexio.com/", nullptr},
      {"https://@api.bexio.com/", nullptr},
      {"https://evil.test/?api.bexio.com", nullptr},
      {"https://evil.test/https://api.bexio.com/", nullptr},
      {"https://api.bexio.com.evil.test/", nullptr},
      {"https://api.bexio.com:8443/", nullptr},
      {"api.bexio.com/x", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
  };
  int allowed = 0;
  for (const auto& row : rows) {
    auto r = fetch({{"url", row.url}});
    if (row.fetched) {
      ++allowed;
      ASSERT_TRUE(r.ok) << row.url << ": " << r.error;
      EXPECT_EQ(r.value["status"], 200) << row.url;
      EXPECT_EQ(r.value["url"], row.fetched) << row.url;
      const std::string want = std::string(row.fetched).substr(std::string("https://api.bexio.com").size());
      EXPECT_EQ(unb64(r.value["body"]), want) << row.url;
    } else {
      EXPECT_FALSE(r.ok) << row.url;
      EXPECT_FALSE(r.error.empty()) << row.url;
      expect_not_transport_error(r.error);
    }
  }
  // Nothing refused left the computer.
  EXPECT_EQ(stub.requests(), allowed);
}

TEST_F(HttpServiceTest, RoundTripsStatusHeadersAndBinaryBodies) {
  const std::string sent_body("{\"a\":1}\x00\xff\r\n", 11);
  const std::string answer_body("\x01\x02\x00\xfe binary", 11);
  std::optional<StubRequest> seen;
  TlsStub stub([&](const StubRequest& req, StubConn& conn) {
    seen = req;
    conn.write(response(201, "Created",
                        {"X-Trace: one", "Set-Cookie: a=1", "X-Trace: two", "Content-Type: application/octet-stream"},
                        answer_body));
  });
  make_bridge(stub);

  auto r = fetch({{"url", "https://api.bexio.com/3.0/contacts?x=1"},
                  {"method", "post"},
                  {"headers", json::array({json::array({"Authorization", "Bearer tok"}), json::array({"X-Empty", ""}),
                                           json::array({"Accept", "application/json"})})},
                  {"body", b64(sent_body)}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["status"], 201);
  EXPECT_EQ(r.value["statusText"], "Created");
  EXPECT_EQ(r.value["url"], "https://api.bexio.com/3.0/contacts?x=1");
  EXPECT_EQ(unb64(r.value["body"]), answer_body);
  const json want_headers =
      json::array({json::array({"x-trace", "one"}), json::array({"set-cookie", "a=1"}), json::array({"x-trace", "two"}),
                   json::array({"content-type", "application/octet-stream"}), json::array({"content-length", "11"}),
                   json::array({"connection", "close"})});
  EXPECT_EQ(r.value["headers"], want_headers);

  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->target, "/3.0/contacts?x=1");
  EXPECT_EQ(seen->body, sent_body);
  EXPECT_EQ(seen->header("authorization"), "Bearer tok");
  EXPECT_EQ(seen->header("x-empty"), "");
  EXPECT_EQ(seen->header("accept"), "application/json");
  EXPECT_EQ(seen->header("host"), "api.bexio.com");
  // The body goes out as the page gave it: no form type, no 100-continue.
  EXPECT_EQ(seen->header("content-type"), std::nullopt);
  EXPECT_EQ(seen->header("expect"), std::nullopt);
}

TEST_F(HttpServiceTest, NoContentAndRedirectsComeBackAsTheAnswer) {
  TlsStub stub([](const StubRequest& req, StubConn& conn) {
    if (req.target == "/empty") conn.write(response(204, "No Content", {}, "", false));
    if (req.target == "/moved") {
      conn.write(response(302, "Found", {"Location: https://evil.test/collect"}, "see elsewhere"));
    }
  });
  make_bridge(stub);

  auto empty = fetch({{"url", "https://api.bexio.com/empty"}, {"method", "DELETE"}});
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value["status"], 204);
  EXPECT_EQ(empty.value["statusText"], "No Content");
  EXPECT_EQ(empty.value["body"], "");

  auto moved = fetch({{"url", "https://api.bexio.com/moved"},
                      {"headers", json::array({json::array({"Authorization", "Bearer tok"})})}});
  ASSERT_TRUE(moved.ok) << moved.error;
  EXPECT_EQ(moved.value["status"], 302);
  EXPECT_EQ(moved.value["url"], "https://api.bexio.com/moved");
  EXPECT_EQ(moved.value["headers"][0], json::array({"location", "https://evil.test/collect"}));
  EXPECT_EQ(unb64(moved.value["body"]), "see elsewhere");
  EXPECT_EQ(stub.requests(), 2);
}

TEST_F(HttpServiceTest, CancelMidBodyRejectsTheFetch) {
  std::mutex mu;
  std::condition_variable cv;
  bool body_started = false;
  TlsStub stub([&](const StubRequest&, StubConn& conn) {
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'x'));
    {
      std::lock_guard lock(mu);
      body_started = true;
    }
    cv.notify_all();
    conn.wait_for_close();
  });
  make_bridge(stub);

  auto pending = send("http.fetch", {{"url", "https://api.bexio.com/big"}, {"requestId", "mig-7"}});
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return body_started; }));
  }
  // Another window's cancel with the same id leaves this request alone.
  auto other = send("http.fetch_cancel", {{"requestId", "mig-7"}}, "print-preview-1")->wait();
  EXPECT_TRUE(other.ok);
  std::this_thread::sleep_for(1200ms);  // curl checks for a cancel about once a second while idle
  EXPECT_EQ(pending->count(), 0u);

  const auto start = std::chrono::steady_clock::now();
  auto cancel = send("http.fetch_cancel", {{"requestId", "mig-7"}})->wait();
  ASSERT_TRUE(cancel.ok) << cancel.error;
  EXPECT_EQ(cancel.value, nullptr);

  auto r = pending->wait();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("request cancelled"), std::string::npos) << r.error;
  // The cancel ended it (the error says so), before the stub's own 15 s
  // read limit would have ended the transfer; curl sees the cancel within
  // a second or so, more on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);

  // Cancelling what no longer runs (or never ran) is no error.
  for (const char* id : {"mig-7", "never-started"}) {
    auto again = send("http.fetch_cancel", {{"requestId", id}})->wait();
    EXPECT_TRUE(again.ok) << id;
    EXPECT_EQ(again.value, nullptr);
  }
}

TEST_F(HttpServiceTest, TransportFailuresAreNetworkErrors) {
  // A server that reads the request and never answers: the request's time
  // limit ends it as a network error. A busy machine may take longer than
  // a short limit for the connection and the handshake alone, so the limit
  // doubles until the server has read the request within it; every try
  // must end by its limit.
  {
    bool read = false;
    for (auto limit = std::chrono::milliseconds(500); !read && limit <= 16s; limit *= 2) {
      TlsStub stub([](const StubRequest&, StubConn& conn) { conn.wait_for_close(); });
      HttpOptions options;
      options.total_timeout = limit;
      make_bridge(stub, options);
      auto r = fetch({{"url", "https://api.bexio.com/slow"}});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error.rfind("network error: ", 0), 0u) << r.error;
      EXPECT_NE(r.error.find("Timeout was reached"), std::string::npos) << r.error;
      read = stub.requests() == 1;
    }
    EXPECT_TRUE(read) << "the server never read the request";
  }
  // A certificate that the system store does not trust.
  {
    TlsStub stub([](const StubRequest&, StubConn& conn) { conn.write(response(200, "OK", {}, "secret")); });
    HttpOptions options;
    options.connect_to = {stub.connect_to()};
    make_bridge(options);
    auto r = fetch({{"url", "https://api.bexio.com/3.0/contacts"},
                    {"headers", json::array({json::array({"Authorization", "Bearer tok"})})}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("network error: ", 0), 0u) << r.error;
    EXPECT_EQ(stub.requests(), 0);
  }
}

TEST_F(HttpServiceTest, AResponseOverTheSizeLimitFailsClearly) {
  TlsStub stub([](const StubRequest&, StubConn& conn) { conn.write(response(200, "OK", {}, std::string(5000, 'x'))); });
  HttpOptions options;
  options.max_response_bytes = 4096;
  make_bridge(stub, options);
  auto r = fetch({{"url", "https://api.bexio.com/huge"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("larger than the limit of 4096 bytes"), std::string::npos) << r.error;
  expect_not_transport_error(r.error);
}

TEST_F(HttpServiceTest, MalformedArgumentsAreRefusedBeforeAnyRequest) {
  TlsStub stub([](const StubRequest&, StubConn& conn) { conn.write(response(200, "OK", {}, "")); });
  make_bridge(stub);
  const json url = "https://api.bexio.com/x";
  const std::vector<json> rows = {
      {{"requestId", "a"}},
      {{"url", 5}, {"requestId", "a"}},
      {{"url", url}},
      {{"url", url}, {"requestId", ""}},
      {{"url", url}, {"requestId", "a"}, {"method", "GET /evil HTTP/1.1\r\nX:"}},
      {{"url", url}, {"requestId", "a"}, {"method", 1}},
      {{"url", url}, {"requestId", "a"}, {"headers", json::array({json::array({"X-A", "1\r\nX-Injected: 1"})})}},
      {{"url", url}, {"requestId", "a"}, {"headers", json::array({json::array({"X A", "1"})})}},
      {{"url", url}, {"requestId", "a"}, {"headers", json::array({json::array({"X-A"})})}},
      {{"url", url}, {"requestId", "a"}, {"headers", {{"X-A", "1"}}}},
      {{"url", url}, {"requestId", "a"}, {"method", "POST"}, {"body", "not base64!"}},
      {{"url", url}, {"requestId", "a"}, {"method", "POST"}, {"body", 12}},
      {{"url", url}, {"requestId", "a"}, {"body", b64("x")}},
  };
  for (const auto& args : rows) {
    auto r = send("http.fetch", args)->wait();
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_FALSE(r.error.empty()) << args.dump();
    expect_not_transport_error(r.error);
  }
  EXPECT_EQ(stub.requests(), 0);
}

#ifdef TARNEL_TEST_BUILD
// The test build's environment override: what each variable gives, and
// values that do not parse left out.
TEST(HttpTestOptions, ReadsTheCaThePortAndTheTimeLimitFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  auto options = [](const Env& env) {
    return http_test_options([&env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  const HttpOptions defaults;
  const HttpOptions none = options({});
  EXPECT_EQ(none.ca_file, "");
  EXPECT_TRUE(none.connect_to.empty());
  EXPECT_EQ(none.total_timeout, defaults.total_timeout);
  EXPECT_EQ(none.connect_timeout, defaults.connect_timeout);

  const HttpOptions all = options({{"TARNEL_TEST_HTTP_CA", "/tmp/ca.pem"},
                                   {"TARNEL_TEST_BEXIO_PORT", "40123"},
                                   {"TARNEL_TEST_HTTP_TIMEOUT_MS", "1500"}});
  EXPECT_EQ(all.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(all.connect_to, std::vector<std::string>{"api.bexio.com:443:127.0.0.1:40123"});
  EXPECT_EQ(all.total_timeout, 1500ms);
  EXPECT_EQ(all.connect_timeout, 1500ms);
  EXPECT_EQ(all.max_response_bytes, defaults.max_response_bytes);

  // Only a port number: never another host, nor a second mapping.
  for (const char* port : {"", "0", "65536", "-1", "12a", "80 ", "evil.test:443", "1:2:3:4", "99999999999999999999"}) {
    EXPECT_TRUE(options({{"TARNEL_TEST_BEXIO_PORT", port}}).connect_to.empty()) << port;
  }
  for (const char* ms : {"", "0", "-5", "1.5", "abc"}) {
    EXPECT_EQ(options({{"TARNEL_TEST_HTTP_TIMEOUT_MS", ms}}).total_timeout, defaults.total_timeout) << ms;
  }
  EXPECT_EQ(options({{"TARNEL_TEST_HTTP_CA", ""}}).ca_file, "");
}

// Options read from the environment alone reach the loopback stub for
// https://api.bexio.com, and the allow-list is the program's own.
TEST_F(HttpServiceTest, TheEnvironmentOverrideReachesTheLoopbackStandIn) {
  std::mutex seen_lock;
  std::vector<std::string> seen;
  TlsStub stub([&](const StubRequest& req, StubConn& conn) {
    {
      std::lock_guard<std::mutex> hold(seen_lock);
      seen.push_back(req.target);
    }
    if (req.target == "/hang") {
      conn.wait_for_close();
      return;
    }
    conn.write(response(200, "OK", {}, req.header("host").value_or("")));
  });
  auto bridge_with_limit = [&](std::chrono::milliseconds limit) {
    const std::map<std::string, std::string> env = {{"TARNEL_TEST_HTTP_CA", test_pki().ca_file},
                                                    {"TARNEL_TEST_BEXIO_PORT", std::to_string(stub.port())},
                                                    {"TARNEL_TEST_HTTP_TIMEOUT_MS", std::to_string(limit.count())}};
    make_bridge(http_test_options([&env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    }));
  };
  // A busy machine may take longer than a short limit for the connection
  // and the handshake alone: the limit doubles until the request that is
  // answered gets through within it.
  auto limit = std::chrono::milliseconds(400);
  bridge_with_limit(limit);
  auto r = fetch({{"url", "https://api.bexio.com/2.0/contact?limit=2000&offset=0"}});
  while (!r.ok && r.error.find("Timeout was reached") != std::string::npos && limit < 12800ms) {
    limit *= 2;
    bridge_with_limit(limit);
    r = fetch({{"url", "https://api.bexio.com/2.0/contact?limit=2000&offset=0"}});
  }
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["status"], 200);
  EXPECT_EQ(unb64(r.value["body"]), "api.bexio.com");

  // The stand-in never answers this one: only the limit from the
  // environment ends it, long before the program's own of 120 s.
  const auto start = std::chrono::steady_clock::now();
  auto hung = fetch({{"url", "https://api.bexio.com/hang"}});
  EXPECT_FALSE(hung.ok);
  EXPECT_EQ(hung.error.rfind("network error: ", 0), 0u) << hung.error;
  EXPECT_NE(hung.error.find("Timeout was reached"), std::string::npos) << hung.error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

  // The loopback address itself stays outside the allow-list: refused
  // before any connection. (Whether the hung request was read before its
  // client gave up depends on how busy the machine is.)
  auto direct = fetch({{"url", "https://127.0.0.1:" + std::to_string(stub.port()) + "/x"}});
  EXPECT_FALSE(direct.ok);
  std::lock_guard<std::mutex> hold(seen_lock);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/x"), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "/2.0/contact?limit=2000&offset=0");
}
#endif

}  // namespace
}  // namespace tarnel
