/*
 * Fetches HTTP URLs for the page on a worker thread and hands back status, headers and Base64 body
 * as one bridge reply. A fetch is validated into a Request, entered in the shared table of running
 * requests, and then carried out by a blocking curl transfer whose callbacks fill a Transfer. A
 * cancel finds the table entry and sets its atomic flag, which the progress callback reads. The
 * permission check and the fetch put the URL through the same canonicalising function, so both see
 * the same text. The table needs its mutex; the options are written only during construction and
 * are read without it.
 */
#include "services/http_service.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "services/worker.hpp"

// Nothing here logs: request headers carry the user's bexio token, and URLs
// may carry query data.

namespace tarnel {

// Held by shared_ptr from the service and from each queued request, so a worker can still read the
// options and remove its entry after the service object is gone. The mutex guards the map alone.
// Each flag has its own shared_ptr because the worker goes on reading it without the lock.
struct HttpService::State {
  HttpOptions options;
  std::mutex mu;
  // Running requests by (window label, request id): a window can cancel only
  // its own requests.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<std::atomic<bool>>> running;
};

namespace {

// Both cancel paths in perform answer with this same text, without the "http.fetch: " prefix of
// the other messages, so a request cancelled in the queue looks like one cancelled in
// mid-transfer.
constexpr const char* kCancelled = "request cancelled";

// Global curl setup has to be finished before other threads use the library. call_once makes a
// second service, or one constructed at the same time, wait for the first setup and not repeat it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a curl URL parser for one scope. The handle is null when curl cannot allocate it, so
// callers test u before using it.
struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  // Copies the part into a std::string and frees curl's own allocation. Nothing is returned both
  // for a part the URL does not have and for one curl cannot deliver, which lets callers use the
  // result as a presence test.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// Changes A to Z only and ignores the locale, so scheme, host and header names compare the same on
// every system and other bytes pass unchanged.
std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// scheme://host[:port]/path[?query], rebuilt from curl's parse: lower-case
// scheme and host, the port only when it is not the scheme's default, dot
// segments resolved, no fragment. User info is refused, since it is the
// classic way to make a URL read as one host and go to another.
std::optional<std::string> canonical_url(const std::string& url, std::string& error) {
  UrlHandle h;
  if (!h.u) {
    error = "http.fetch: out of memory";
    return std::nullopt;
  }
  // With flags 0 curl does not guess a missing scheme, so "api.bexio.com/x" is an error here and
  // not an http URL.
  if (CURLUcode rc = curl_url_set(h.u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    error = std::string("http.fetch: the URL is malformed (") + curl_url_strerror(rc) + ")";
    return std::nullopt;
  }
  if (h.get(CURLUPART_USER) || h.get(CURLUPART_PASSWORD) || h.get(CURLUPART_OPTIONS)) {
    error = "http.fetch: URLs with user info are refused";
    return std::nullopt;
  }
  auto scheme = h.get(CURLUPART_SCHEME);
  auto host = h.get(CURLUPART_HOST);
  auto path = h.get(CURLUPART_PATH);
  if (!scheme || !host || host->empty() || !path) {
    error = "http.fetch: the URL is malformed";
    return std::nullopt;
  }
  std::string out = ascii_lower(*scheme) + "://" + ascii_lower(*host);
  // With this flag curl reports no port when the URL names the scheme's default, so ":443" on
  // https and no port at all give the same text for the allow-list to compare.
  if (auto port = h.get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) out += ":" + *port;
  out += *path;
  if (auto query = h.get(CURLUPART_QUERY)) out += "?" + *query;
  return out;
}

// Accepts the characters HTTP allows in a method or header name. Space, colon and line breaks are
// not among them, so a name cannot spill into the value or start another line; "X-A:b" is refused,
// as is an empty name.
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A CR or LF would end the header line and begin another one, and a NUL would cut the text short
// where perform passes it on as a C string. An empty value is accepted; perform has a special form
// for it.
bool is_header_value(const std::string& s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Strict decoding: no characters are skipped, and wrong padding or leftover text gives nothing.
// Empty text is valid and gives an empty string, which is not the same as no result.
std::optional<std::string> from_base64(const std::string& text) {
  // Room for every full group of four characters plus one spare group: "QUI=" reserves 4 / 4 * 3 +
  // 3 = 6 bytes, decodes to 2, and is then cut to that length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The encoded length from sodium includes a terminating NUL, so 2 bytes reserve 5 characters and
// give 4, and an empty body reserves 1 and gives an empty string.
std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Whole mebibytes are shown as such and everything else in bytes: 67108864 gives "64 MiB", 1500000
// gives "1500000 bytes".
std::string size_text(std::size_t n) {
  constexpr std::size_t mib = 1024 * 1024;
  if (n >= mib && n % mib == 0) return std::to_string(n / mib) + " MiB";
  return std::to_string(n) + " bytes";
}

// A fetch after validation. An absent body differs from an empty one: perform sends a body of zero
// length for the latter.
struct Request {
  std::string url;  // canonical
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

// Validates the arguments of fetch; the URL has passed scoped_args already.
std::optional<Request> parse_request(const json& args, std::string& error) {
  // The url member must exist and be text before this runs, since it is read without a test; call
  // checks that first. A null method, headers or body counts as not given.
  Request req;
  auto url = canonical_url(args["url"].get<std::string>(), error);
  if (!url) return std::nullopt;
  req.url = *url;

  req.method = "GET";
  if (args.contains("method") && !args["method"].is_null()) {
    if (!args["method"].is_string() || !is_token(args["method"].get<std::string>())) {
      error = "http.fetch: method must be an HTTP method name";
      return std::nullopt;
    }
    req.method = args["method"].get<std::string>();
    // The web platform's fetch upper-cases these, and only these.
    const std::string upper = [&] {
      std::string s = req.method;
      for (auto& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      return s;
    }();
    // So "post" is sent as "POST", but "patch" stays "patch", because a method outside this list
    // keeps the page's spelling.
    for (const char* m : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
      if (upper == m) req.method = upper;
    }
  }

  if (args.contains("headers") && !args["headers"].is_null()) {
    const auto& hs = args["headers"];
    bool ok = hs.is_array();
    // The loop stops at the first bad pair. Pairs already added do no harm, because the whole
    // request is then refused. Order and repeated names are kept.
    for (std::size_t i = 0; ok && i < hs.size(); ++i) {
      const auto& h = hs[i];
      ok = h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string() && is_token(h[0].get<std::string>()) &&
           is_header_value(h[1].get<std::string>());
      if (ok) req.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
    if (!ok) {
      error = "http.fetch: headers must be a list of [name, value] pairs of valid header text";
      return std::nullopt;
    }
  }

  if (args.contains("body") && !args["body"].is_null()) {
    if (!args["body"].is_string()) {
      error = "http.fetch: body must be Base64 text or null";
      return std::nullopt;
    }
    req.body = from_base64(args["body"].get<std::string>());
    if (!req.body) {
      error = "http.fetch: body must be Base64 text or null";
      return std::nullopt;
    }
    // Tested after the method was upper-cased, so "get" is caught too. Even an empty Base64 text
    // counts as a body here.
    if (req.method == "GET" || req.method == "HEAD") {
      error = "http.fetch: a " + req.method + " request cannot have a body";
      return std::nullopt;
    }
  }
  return req;
}

// What the curl callbacks collect during one transfer. The two pointers are borrowed from
// perform's arguments and must stay valid until curl_easy_perform returns.
struct Transfer {
  const HttpOptions* options = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool body_started = false;
  bool too_large = false;
};

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// curl hands over one header line per call and stops the transfer if the return value is not the
// full length, so ignored lines return it as well.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (t->body_started) return size * n;  // trailers are not part of the answer
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (after a 1xx, or a proxy's CONNECT answer): only
    // the last one counts.
    t->headers.clear();
    t->status_text.clear();
    // The reason phrase follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A
    // status line without a second space leaves the text empty.
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) t->status_text = trim(line.substr(sp2 + 1));
    return size * n;
  }
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // An obsolete folded line continues the previous header.
    if (!t->headers.empty()) t->headers.back().second += " " + trim(line);
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * n;  // the blank line ending the head
  // Splits at the first colon only, so a value such as a URL keeps its own colons. Repeated
  // headers stay separate entries, in the order received.
  t->headers.emplace_back(ascii_lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
  return size * n;
}

// Collects the body in memory up to the limit. A body of exactly max_response_bytes passes; the
// chunk that would exceed it is not stored, and too_large lets perform tell this stop from a real
// write error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body_started = true;
  const size_t len = size * n;
  if (t->body.size() + len > t->options->max_response_bytes) {
    t->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->body.append(data, len);
  return len;
}

// A non-zero result makes curl abort the transfer. A cancel therefore takes effect at curl's next
// progress call, not at the moment the flag is set.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->cancelled->load() ? 1 : 0;
}

// Runs one request to its end on the calling thread. The error buffer, the Transfer, both lists
// and the request's strings are used by curl during the transfer, so they all have to outlive
// curl_easy_perform.
BridgeReply perform(const HttpOptions& options, const Request& req, const std::atomic<bool>& cancelled) {
  // A request cancelled while it waited in the queue ends here without touching the network.
  if (cancelled.load()) return BridgeReply::failure(kCancelled);

  CURL* curl = curl_easy_init();
  if (!curl) return BridgeReply::failure("http.fetch: could not start the request");
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.options = &options;
  t.cancelled = &cancelled;

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Without this curl may use signals for its timeouts, which does not work in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back to the page as the answer; following it could
  // carry the bearer token to a host the allow-list never saw.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // TLS verification stays at curl's defaults (on); tests may name a CA.
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  for (const auto& entry : options.connect_to) connect_to = curl_slist_append(connect_to, entry.c_str());
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);

  // HEAD needs curl's own mode: with only the method word changed, curl would wait for a body that
  // never comes. For the other methods CUSTOMREQUEST replaces just the word in the request line.
  if (req.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || req.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : req.headers) {
    has_content_type = has_content_type || ascii_lower(name) == "content-type";
    has_expect = has_expect || ascii_lower(name) == "expect";
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  if (req.body) {
    // The size is given because the body may contain NUL bytes, at which curl would otherwise stop
    // counting. curl does not copy the data, so req.body must stay unchanged until the transfer
    // ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->data());
    // The body goes out as given: no form content type of curl's own, and no
    // waiting for "100 Continue".
    if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");
    if (!has_expect) headers = curl_slist_append(headers, "Expect:");
  }
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this line on_progress would not run and a cancel
  // could not stop a transfer under way.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(curl);
  BridgeReply reply;
  // Any complete answer is a success for the bridge, including a 404, a 500 or a redirect; the
  // page judges the status itself.
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    // The string belongs to the curl handle, so it is copied into the reply before the cleanup
    // below.
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    json hs = json::array();
    for (auto& [name, value] : t.headers) hs.push_back(json::array({name, value}));
    reply = BridgeReply::success({{"status", status},
                                  {"statusText", t.status_text},
                                  {"url", effective ? std::string(effective) : req.url},
                                  {"headers", std::move(hs)},
                                  {"body", to_base64(t.body)}});
  } else if (rc == CURLE_ABORTED_BY_CALLBACK || cancelled.load()) {
    reply = BridgeReply::failure(kCancelled);
  } else if (t.too_large) {
    reply = BridgeReply::failure("http.fetch: the response is larger than the limit of " +
                                 size_text(options.max_response_bytes));
  } else {
    std::string text = std::string("network error: ") + curl_easy_strerror(rc);
    if (errbuf[0]) text += std::string(" (") + trim(errbuf) + ")";
    reply = BridgeReply::failure(std::move(text));
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  return reply;
}

// An empty id counts as missing, so fetch and fetch_cancel refuse it in the same way.
std::optional<std::string> request_id(const json& args) {
  if (!args.contains("requestId") || !args["requestId"].is_string() || args["requestId"].get<std::string>().empty()) {
    return std::nullopt;
  }
  return args["requestId"].get<std::string>();
}

#ifdef TARNEL_TEST_BUILD
// A whole decimal number in [min, max], or nothing.
std::optional<long> whole_number(const char* text, long min, long max) {
  if (!text || !*text) return std::nullopt;
  long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    // The limit is tested after each digit, so a long input is given up before the value can grow
    // far: with max 65535, "70000" fails at its fifth digit. Signs and spaces are refused as
    // non-digits.
    value = value * 10 + (*c - '0');
    if (value > max) return std::nullopt;
  }
  if (value < min) return std::nullopt;
  return value;
}
#endif

}  // namespace

#ifdef TARNEL_TEST_BUILD
HttpOptions http_test_options(const std::function<const char*(const char*)>& env) {
  HttpOptions options;
  if (const char* ca = env("TARNEL_TEST_HTTP_CA"); ca && *ca) options.ca_file = ca;
  if (auto port = whole_number(env("TARNEL_TEST_BEXIO_PORT"), 1, 65535)) {
    options.connect_to = {"api.bexio.com:443:127.0.0.1:" + std::to_string(*port)};
  }
  if (auto ms = whole_number(env("TARNEL_TEST_HTTP_TIMEOUT_MS"), 1, 3'600'000)) {
    options.total_timeout = std::chrono::milliseconds(*ms);
    // The connect limit never exceeds the total: 5000 lowers both to 5 seconds, while 60000 leaves
    // the default connect limit of 30 seconds.
    options.connect_timeout = std::min(options.connect_timeout, options.total_timeout);
  }
  return options;
}
#endif

HttpService::HttpService() : HttpService(HttpOptions{}) {}

// curl is set up here, before any request can reach a worker or any URL can be parsed through this
// object.
HttpService::HttpService(HttpOptions options) : state_(std::make_shared<State>()) {
  init_curl_once();
  state_->options = std::move(options);
}

// Requests still running are not cancelled here; they finish with their own share of the state.
HttpService::~HttpService() = default;

// Only fetch has something to check. Other operations give an empty list without an error, and
// call itself rejects unknown ones. For fetch an empty list comes with the error filled in.
std::vector<std::string> HttpService::scoped_args(std::string_view op, const json& args, std::string& error) const {
  if (op != "fetch") return {};
  if (!args.contains("url") || !args["url"].is_string()) {
    error = "http.fetch: url must be text";
    return {};
  }
  auto url = canonical_url(args["url"].get<std::string>(), error);
  if (!url) return {};
  return {*url};
}

// Each path answers once: refusals and cancels on the calling thread, an accepted fetch later from
// the worker.
void HttpService::call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) {
  if (op == "fetch_cancel") {
    auto id = request_id(args);
    if (!id) {
      respond(BridgeReply::failure("http.fetch_cancel: requestId must be text"));
      return;
    }
    std::lock_guard lock(state_->mu);
    // An id that is unknown or already finished is no error, since a cancel can cross with the
    // answer. The cancelled fetch still sends its own reply from the worker.
    if (auto it = state_->running.find({ctx.window_label, *id}); it != state_->running.end()) {
      it->second->store(true);
    }
    respond(BridgeReply::success(nullptr));
    return;
  }
  if (op != "fetch") {
    respond(BridgeReply::failure("http: unknown operation " + std::string(op)));
    return;
  }

  std::string error;
  if (!args.contains("url") || !args["url"].is_string()) {
    respond(BridgeReply::failure("http.fetch: url must be text"));
    return;
  }
  auto id = request_id(args);
  if (!id) {
    respond(BridgeReply::failure("http.fetch: requestId must be text"));
    return;
  }
  auto req = parse_request(args, error);
  if (!req) {
    respond(BridgeReply::failure(error));
    return;
  }

  auto key = std::make_pair(ctx.window_label, *id);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state_->mu);
    // emplace leaves an existing entry alone and reports false, so a second fetch with the same id
    // in the same window is refused and the first keeps its flag. Another window may use the same
    // id.
    if (!state_->running.emplace(key, cancelled).second) {
      respond(BridgeReply::failure("http.fetch: requestId " + *id + " is already in use"));
      return;
    }
  }
  // Registered before queuing, so a cancel that comes before the worker
  // starts still counts.
  run_on_worker([state = state_, key = std::move(key), cancelled, req = std::move(*req), respond = std::move(respond)] {
    BridgeReply reply;
    // An exception becomes a failure reply, so the entry is still removed below and the page still
    // gets an answer.
    try {
      reply = perform(state->options, req, *cancelled);
    } catch (const std::exception& e) {
      reply = BridgeReply::failure(std::string("http.fetch: ") + e.what());
    }
    {
      // The entry goes before the answer is sent, so the page can use the id again as soon as it
      // has the reply.
      std::lock_guard lock(state->mu);
      state->running.erase(key);
    }
    respond(std::move(reply));
  });
}

}  // namespace tarnel
