// The relay's eight endpoints, as one function from a request body to an
// answer, so that the HTTP layer only routes and limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store.hpp"

namespace relay {

struct Answer {
  int status = 200;
  std::string body;  // a JSON object
  // A refused request, or one for an account the relay does not know: it
  // counts against the caller's address (the guessing of account keys).
  bool strike = false;
};

// The SHA-256 of the account key in lower-case hex: the only form in which
// an account is kept.
std::string account_hash(const std::string& account_key);

// What the endpoints tell a caller about the relay itself.
struct Limits {
  std::size_t max_body = 0;  // the largest request body it reads, in bytes
};

// `path` is one of the eight "/sync/..." paths; `body` the raw request body,
// released once it is read. Every body is one flat JSON object
// (parse_flat_object): anything else is refused before a document is built.
Answer handle(Store& store, const std::string& path, std::string body, const Limits& limits);

// Whether the start of a request body names a device registered in its
// account's current generation: the account key and the device id, as the
// first two members, as the program sends them.
bool names_registered_device(Store& store, std::string_view head);

// The bytes of a body's start that hold those two members.
constexpr std::size_t kCredentialsHead = 4096;

bool is_endpoint(const std::string& path);

}  // namespace relay
