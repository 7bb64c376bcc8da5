// The relay's eight endpoints, as one function from a request body to an
// answer, so that the HTTP layer only routes and limits.
#pragma once

#include <string>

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

// `path` is one of the eight "/sync/..." paths; `body` the raw request body,
// released once it is read. Every body is one flat JSON object
// (parse_flat_object): anything else is refused before a document is built.
Answer handle(Store& store, const std::string& path, std::string body);

bool is_endpoint(const std::string& path);

}  // namespace relay
