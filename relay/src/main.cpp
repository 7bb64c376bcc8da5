// tarnel-relay: the blind mailbox that keeps one encrypted blob, a version
// and the registered devices per account, for Tarnel's sync.
//
//   tarnel-relay --db FILE [--host 127.0.0.1] [--port 8787] [--origin ORIGIN]...
//                [--max-body BYTES] [--behind-proxy]
//
// It listens on loopback unless told otherwise. --port 0 picks a free port;
// the address it listens on is printed as the first line on standard output.
// --behind-proxy: the relay is reached through a reverse proxy on this
// machine, which names the client's address in X-Forwarded-For.
#include <httplib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "limits.hpp"
#include "protocol.hpp"
#include "store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using HandlerResponse = httplib::Server::HandlerResponse;

// Enough workers that a handful of slow senders leave the relay free for
// everybody else, and a read time-out short enough that an idle connection
// lets its worker go soon.
constexpr int kWorkers = 64;
constexpr time_t kReadTimeoutSeconds = 5;
// A body must keep coming: after the first seconds, at least this rate.
constexpr auto kBodyGrace = std::chrono::seconds(5);
constexpr double kMinBodyBytesPerSecond = 16 * 1024;
// Failed and unknown-account requests one address may make at once, and
// how soon it gets one back.
constexpr int kAttemptBurst = 20;
constexpr std::chrono::seconds kAttemptRefill(30);
// Bodies up to this size (every request but a push) take no memory budget.
constexpr std::size_t kSmallBody = 1u << 20;
// Large bodies read at one time, in body limits.
constexpr std::size_t kLargeBodiesAtOnce = 4;

httplib::Server* g_server = nullptr;

void on_signal(int) {
  if (g_server) g_server->stop();
}

int usage() {
  std::cerr << "usage: tarnel-relay --db FILE [--host ADDR] [--port N] [--origin ORIGIN]... [--max-body BYTES]"
               " [--behind-proxy]\n";
  return 2;
}

std::string error_body(const char* code) { return nlohmann::json{{"ok", false}, {"error", code}}.dump(); }

void answer(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json");
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A Content-Length of digits only; nothing otherwise.
std::optional<std::size_t> content_length(const httplib::Request& req) {
  if (req.get_header_value_count("Content-Length") != 1) return std::nullopt;
  const std::string v = trim(req.get_header_value("Content-Length"));
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(v));
}

bool json_type(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  type = trim(type.substr(0, type.find(';')));
  return type == "application/json";
}

}  // namespace

int main(int argc, char** argv) {
  std::string db_path;
  std::string host = "127.0.0.1";
  int port = 8787;
  std::size_t max_body = 32u << 20;
  bool behind_proxy = false;
  std::set<std::string> origins;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--behind-proxy") {
      behind_proxy = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--db") {
      db_path = value;
    } else if (arg == "--host") {
      host = value;
    } else if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--origin") {
      origins.insert(value);
    } else if (arg == "--max-body") {
      max_body = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  if (db_path.empty() || port < 0 || port > 65535 || max_body == 0) return usage();
  // The program's own page.
  if (origins.empty()) origins.insert("tarnel://localhost");

#ifdef __GLIBC__
  // Bodies and blobs of many MiB come and go with each request: they are
  // mapped for themselves and given back when freed, never kept in a
  // worker's heap after the request (glibc would raise this threshold to
  // the largest block freed so far).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  try {
    relay::Store store(db_path);
    relay::AttemptLimiter limiter(kAttemptBurst, kAttemptRefill);
    relay::BodyBudget budget(kLargeBodiesAtOnce * max_body, kSmallBody);
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_payload_max_length(max_body);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kReadTimeoutSeconds, 0);
    // One request per connection: a request refused before its body was
    // read leaves nothing behind that could be taken for the next one.
    server.set_keep_alive_max_count(1);

    // The client's address: the socket's peer, or, behind our own proxy,
    // the last address the proxy named.
    auto client = [behind_proxy](const httplib::Request& req) {
      const bool local_peer = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
      const std::size_t n = req.get_header_value_count("X-Forwarded-For");
      if (behind_proxy && local_peer && n > 0) {
        std::string list = req.get_header_value("X-Forwarded-For", n - 1);
        const auto comma = list.rfind(',');
        std::string last = trim(comma == std::string::npos ? list : list.substr(comma + 1));
        if (!last.empty() && last.size() <= 64) return last;
      }
      return req.remote_addr;
    };
    // Counts a failed request; says so once when the address has used up
    // its attempts. Neither the key nor the body is ever written out.
    auto strike = [&limiter](const std::string& address) {
      if (limiter.strike(address)) {
        std::cerr << "tarnel-relay: " << address << " waits after repeated failed requests\n";
      }
    };

    // A request from a page of another origin is neither answered for the
    // page nor carried out. Requests without an Origin (not from a browser)
    // are served.
    auto origin_ok = [&origins](const httplib::Request& req) {
      return !req.has_header("Origin") || origins.count(req.get_header_value("Origin")) > 0;
    };
    // The page reads an answer only when these come once each.
    auto allow = [&origins](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Origin") && origins.count(req.get_header_value("Origin")) &&
          !res.has_header("Access-Control-Allow-Origin")) {
        res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
        res.set_header("Vary", "Origin");
      }
    };

    // Everything that can be decided from the request line and headers is
    // decided before a byte of the body is read.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
      const std::string address = client(req);
      if (const int wait = limiter.wait_seconds(address)) {
        res.set_header("Retry-After", std::to_string(wait));
        answer(res, 429, nlohmann::json{{"ok", false}, {"error", "too_many_requests"}, {"retryAfter", wait}}.dump());
        return HandlerResponse::Handled;
      }
      auto refuse = [&](int status, const char* code) {
        strike(address);
        answer(res, status, error_body(code));
        return HandlerResponse::Handled;
      };
      if (req.method != "POST" && req.method != "OPTIONS") return refuse(405, "method_not_allowed");
      if (!relay::is_endpoint(req.path)) return refuse(404, "not_found");
      if (!origin_ok(req)) return refuse(403, "origin_not_allowed");
      if (req.method == "OPTIONS") return HandlerResponse::Unhandled;
      if (req.has_header("Transfer-Encoding")) return refuse(411, "length_required");
      const auto length = content_length(req);
      if (!req.has_header("Content-Length")) return refuse(411, "length_required");
      if (!length) return refuse(400, "bad_request");
      if (*length > max_body) return refuse(413, "too_large");
      if (!json_type(req) || req.has_header("Content-Encoding")) return refuse(415, "unsupported_media_type");
      return HandlerResponse::Unhandled;
    });

    server.Options(R"(/sync/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      allow(req, res);
      res.set_header("Access-Control-Allow-Methods", "POST");
      res.set_header("Access-Control-Allow-Headers", "content-type");
      res.set_header("Access-Control-Max-Age", "600");
      res.status = 204;
    });
    server.Post(R"(/sync/.*)", [&](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& read) {
      allow(req, res);
      const std::string address = client(req);
      const std::size_t length = content_length(req).value_or(0);
      auto ticket = budget.take(length);
      if (!ticket) {
        res.set_header("Retry-After", "5");
        answer(res, 503, error_body("sync_busy"));
        return;
      }
      std::string body;
      body.reserve(length);
      const auto start = Clock::now();
      bool slow = false;
      const bool read_all = read([&](const char* data, std::size_t n) {
        if (body.size() + n > length) return false;
        body.append(data, n);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        if (elapsed > kBodyGrace && static_cast<double>(body.size()) < kMinBodyBytesPerSecond * elapsed.count()) {
          slow = true;
          return false;
        }
        return true;
      });
      if (!read_all || body.size() != length) {
        strike(address);
        const bool timed_out = slow || Clock::now() - start >= std::chrono::seconds(kReadTimeoutSeconds);
        answer(res, timed_out ? 408 : 400, error_body(timed_out ? "request_timeout" : "bad_request"));
        return;
      }
      relay::Answer a;
      try {
        a = relay::handle(store, req.path, std::move(body));
      } catch (const std::exception& e) {
        std::cerr << "tarnel-relay: " << req.path << ": " << e.what() << "\n";
        a = {500, error_body("server_error"), false};
      }
      if (a.strike) strike(address);
      answer(res, a.status, std::move(a.body));
    });
    server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
      allow(req, res);
      if (res.body.empty()) {
        res.set_content(error_body(res.status == 413 ? "too_large" : "http_error"), "application/json");
      }
    });

    int bound = port;
    if (port == 0) {
      bound = server.bind_to_any_port(host);
    } else if (!server.bind_to_port(host, port)) {
      bound = -1;
    }
    if (bound <= 0) {
      std::cerr << "tarnel-relay: cannot listen on " << host << ":" << port << "\n";
      return 1;
    }
    g_server = &server;
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::cout << "tarnel-relay listening on http://" << host << ":" << bound << std::endl;
    server.listen_after_bind();
    g_server = nullptr;
  } catch (const std::exception& e) {
    std::cerr << "tarnel-relay: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
