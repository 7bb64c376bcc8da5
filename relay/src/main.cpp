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

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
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
// A body over the limit is still read (and dropped) up to this many body
// limits, so that its sender can read the refusal; a longer one is refused
// before it is read.
constexpr std::size_t kDrainLimitInBodies = 2;

// An answer goes out in pieces of this size.
constexpr std::size_t kAnswerPiece = 64 * 1024;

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

// With the limit, so that the program need not send it again.
std::string too_large_body(std::size_t max_body) {
  return nlohmann::json{{"ok", false}, {"error", "too_large"}, {"maxBody", max_body}}.dump();
}

void answer(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json");
}

// An answer sent as it is, never compressed on the way out: cpp-httplib
// compresses a JSON body when the client accepts it, which for a pulled blob
// (Base64 of ciphertext) takes many times as long and twice the memory for
// next to no gain. It leaves a body of known length given by a provider
// alone.
void answer_as_is(httplib::Response& res, int status, std::string body) {
  res.status = status;
  auto text = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(text->data() + offset, std::min(length, kAnswerPiece));
                           });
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
  const std::size_t drain_limit = max_body > SIZE_MAX / kDrainLimitInBodies ? SIZE_MAX : kDrainLimitInBodies * max_body;
  try {
    relay::Store store(db_path);
    relay::AttemptLimiter limiter(kAttemptBurst, kAttemptRefill);
    relay::BodyBudget budget(kLargeBodiesAtOnce * max_body, kSmallBody);
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // The limit is the handler's to apply; the server itself only refuses
    // what is never read.
    server.set_payload_max_length(drain_limit);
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

    auto waiting = [](httplib::Response& res, int wait) {
      res.set_header("Retry-After", std::to_string(wait));
      answer(res, 429, nlohmann::json{{"ok", false}, {"error", "too_many_requests"}, {"retryAfter", wait}}.dump());
    };

    // What the request line and headers alone decide before a byte of the
    // body is read: a preflight, another method, and a body that cannot be
    // read to its end (no length, or far over the limit). A refusal of a
    // body that can be read waits for it (see the POST handler).
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
      const std::string address = client(req);
      auto refuse = [&](int status, const char* code) {
        strike(address);
        answer(res, status, error_body(code));
        return HandlerResponse::Handled;
      };
      // A preflight names no account: the attempt limit never holds it, or
      // it would hold every device behind the same address.
      if (req.method == "OPTIONS") {
        if (!relay::is_endpoint(req.path)) return refuse(404, "not_found");
        if (!origin_ok(req)) return refuse(403, "origin_not_allowed");
        return HandlerResponse::Unhandled;
      }
      const int wait = limiter.wait_seconds(address);
      const auto length = content_length(req);
      const bool readable =
          req.method == "POST" && !req.has_header("Transfer-Encoding") && length && *length <= drain_limit;
      if (readable) return HandlerResponse::Unhandled;
      if (wait) {
        waiting(res, wait);
        return HandlerResponse::Handled;
      }
      if (req.method != "POST") return refuse(405, "method_not_allowed");
      if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
        return refuse(411, "length_required");
      }
      if (!length) return refuse(400, "bad_request");
      strike(address);
      answer(res, 413, too_large_body(max_body));
      return HandlerResponse::Handled;
    });

    server.Options(R"(/sync/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      allow(req, res);
      res.set_header("Access-Control-Allow-Methods", "POST");
      res.set_header("Access-Control-Allow-Headers", "content-type");
      res.set_header("Access-Control-Max-Age", "600");
      res.status = 204;
    });
    // Every POST with a length, to any path: a refused body is read to its
    // end (and dropped) before the refusal is sent, so that a client that
    // sends its whole body before it reads gets the answer rather than a
    // reset connection.
    server.Post(R"(.*)", [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      allow(req, res);
      const std::string address = client(req);
      const std::size_t length = content_length(req).value_or(0);
      const int wait = limiter.wait_seconds(address);

      struct Refusal {
        int status;
        std::string body;
      };
      std::optional<Refusal> refusal;
      auto refuse = [&](int status, std::string body, bool counts) {
        if (counts) strike(address);
        refusal = Refusal{status, std::move(body)};
      };
      struct Bad {
        int status;
        const char* code;
      };
      std::optional<Bad> bad;
      if (!relay::is_endpoint(req.path)) {
        bad = Bad{404, "not_found"};
      } else if (!origin_ok(req)) {
        bad = Bad{403, "origin_not_allowed"};
      } else if (length > max_body) {
        bad = Bad{413, "too_large"};
      } else if (!json_type(req) || req.has_header("Content-Encoding")) {
        bad = Bad{415, "unsupported_media_type"};
      }
      if (bad && wait) {
        refuse(429, "", false);
      } else if (bad && bad->status == 413) {
        refuse(413, too_large_body(max_body), true);
      } else if (bad) {
        refuse(bad->status, error_body(bad->code), true);
      }

      // The body is kept once it is known to be served: at once for an
      // address in good standing; for one that waits, only when its start
      // names a registered device (someone else's failures at the same
      // address do not hold it), and dropped otherwise.
      std::string body;
      std::optional<relay::BodyBudget::Ticket> ticket;
      enum class Mode { head, keep, drop } mode = refusal ? Mode::drop : Mode::keep;
      const std::size_t head = std::min(length, relay::kCredentialsHead);
      auto keep = [&] {
        ticket = budget.take(length);
        if (!ticket) {
          res.set_header("Retry-After", "5");
          refuse(503, error_body("sync_busy"), false);
          mode = Mode::drop;
          std::string().swap(body);
          return;
        }
        mode = Mode::keep;
        body.reserve(length);
      };
      auto decide = [&] {
        bool registered = false;
        try {
          registered = relay::names_registered_device(store, body);
        } catch (const std::exception& e) {
          std::cerr << "tarnel-relay: " << req.path << ": " << e.what() << "\n";
        }
        if (registered) {
          keep();
        } else {
          refuse(429, "", false);
          mode = Mode::drop;
          std::string().swap(body);
        }
      };
      if (!refusal) {
        if (!wait) {
          keep();
        } else if (head == 0) {
          decide();
        } else {
          mode = Mode::head;
        }
      }

      std::size_t received = 0;
      const auto start = Clock::now();
      bool slow = false;
      const bool read_all = read([&](const char* data, std::size_t n) {
        if (received + n > length) return false;
        received += n;
        if (mode != Mode::drop) body.append(data, n);
        if (mode == Mode::head && body.size() >= head) decide();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        if (elapsed > kBodyGrace && static_cast<double>(received) < kMinBodyBytesPerSecond * elapsed.count()) {
          slow = true;
          return false;
        }
        return true;
      });
      if (refusal) {
        // Said whether or not the body came to its end.
        if (refusal->status == 429) {
          waiting(res, std::max(1, limiter.wait_seconds(address)));
        } else {
          answer(res, refusal->status, std::move(refusal->body));
        }
        return;
      }
      if (!read_all || received != length) {
        strike(address);
        const bool timed_out = slow || Clock::now() - start >= std::chrono::seconds(kReadTimeoutSeconds);
        answer(res, timed_out ? 408 : 400, error_body(timed_out ? "request_timeout" : "bad_request"));
        return;
      }
      relay::Answer a;
      try {
        a = relay::handle(store, req.path, std::move(body), {max_body});
      } catch (const std::exception& e) {
        std::cerr << "tarnel-relay: " << req.path << ": " << e.what() << "\n";
        a = {500, error_body("server_error"), false};
      }
      if (a.strike) strike(address);
      if (a.status < 400) {
        answer_as_is(res, a.status, std::move(a.body));
      } else {
        answer(res, a.status, std::move(a.body));
      }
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
