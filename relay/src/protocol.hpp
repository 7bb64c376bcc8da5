// The relay's eight endpoints, as one function from a request body to an
// answer, so that the HTTP layer only routes and limits.
#pragma once

#include <string>

#include "store.hpp"

namespace relay {

struct Answer {
  int status = 200;
  std::string body;  // a JSON object
};

// The SHA-256 of the account key in lower-case hex: the only form in which
// an account is kept.
std::string account_hash(const std::string& account_key);

// `path` is one of the eight "/sync/..." paths; `body` the raw request body.
Answer handle(Store& store, const std::string& path, const std::string& body);

bool is_endpoint(const std::string& path);

}  // namespace relay
