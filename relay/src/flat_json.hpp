// The one shape of JSON the relay's endpoints read: an object of a few
// members, each a string, a number, a boolean or null. Read in one pass
// over the text, refusing anything else where it starts, so that no
// nesting, no mass of members and no copy of a large string beyond the
// value itself can make a request take more memory than its body.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace relay {

struct FlatLimits {
  std::size_t max_members = 16;
  std::size_t max_name = 64;
};

// The object, or nothing when `text` is not such an object (strict JSON:
// valid UTF-8, no trailing text). A repeated member keeps its last value.
std::optional<nlohmann::json> parse_flat_object(std::string_view text, const FlatLimits& limits = {});

// The first `count` members of such an object, from the start of its text
// (the rest may not have come yet); nothing when the text does not begin
// with them.
std::optional<nlohmann::json> parse_flat_head(std::string_view text, std::size_t count, const FlatLimits& limits = {});

}  // namespace relay
