// tarnel-relay: the blind mailbox that keeps one encrypted blob, a version
// and the registered devices per account, for Tarnel's sync.
//
//   tarnel-relay --db FILE [--host 127.0.0.1] [--port 8787] [--origin ORIGIN]...
//                [--max-body BYTES]
//
// It listens on loopback unless told otherwise. --port 0 picks a free port;
// the address it listens on is printed as the first line on standard output.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "protocol.hpp"
#include "store.hpp"

namespace {

httplib::Server* g_server = nullptr;

void on_signal(int) {
  if (g_server) g_server->stop();
}

int usage() {
  std::cerr << "usage: tarnel-relay --db FILE [--host ADDR] [--port N] [--origin ORIGIN]... [--max-body BYTES]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db_path;
  std::string host = "127.0.0.1";
  int port = 8787;
  std::size_t max_body = 32u << 20;
  std::set<std::string> origins;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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

  try {
    relay::Store store(db_path);
    httplib::Server server;
    server.set_payload_max_length(max_body);
    server.set_read_timeout(20, 0);
    server.set_write_timeout(20, 0);
    server.set_keep_alive_timeout(1);

    // A request from a page of another origin is neither answered for the
    // page nor carried out. Requests without an Origin (not from a browser)
    // are served.
    auto origin_ok = [&origins](const httplib::Request& req) {
      return !req.has_header("Origin") || origins.count(req.get_header_value("Origin")) > 0;
    };
    auto allow = [&origins](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Origin") && origins.count(req.get_header_value("Origin"))) {
        res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
        res.set_header("Vary", "Origin");
      }
    };

    server.Options(R"(/sync/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      if (!origin_ok(req) || !relay::is_endpoint(req.path)) {
        res.status = 403;
        return;
      }
      allow(req, res);
      res.set_header("Access-Control-Allow-Methods", "POST");
      res.set_header("Access-Control-Allow-Headers", "content-type");
      res.set_header("Access-Control-Max-Age", "600");
      res.status = 204;
    });
    server.Post(R"(/sync/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      allow(req, res);
      if (!origin_ok(req)) {
        res.status = 403;
        res.set_content(R"({"ok":false,"error":"origin_not_allowed"})", "application/json");
        return;
      }
      if (!relay::is_endpoint(req.path)) {
        res.status = 404;
        res.set_content(R"({"ok":false,"error":"not_found"})", "application/json");
        return;
      }
      relay::Answer a;
      try {
        a = relay::handle(store, req.path, req.body);
      } catch (const std::exception& e) {
        std::cerr << "tarnel-relay: " << req.path << ": " << e.what() << "\n";
        a = {500, R"({"ok":false,"error":"server_error"})"};
      }
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
      allow(req, res);
      if (res.body.empty()) {
        res.set_content(res.status == 413 ? R"({"ok":false,"error":"too_large"})" : R"({"ok":false,"error":"http_error"})",
                        "application/json");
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
