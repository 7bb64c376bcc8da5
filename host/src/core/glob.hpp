// Glob matching for window labels and scopes.
#pragma once

#include <string_view>

namespace tarnel {

// Labels and URLs: '*' stands for any run of characters, the empty run too.
bool glob_match(std::string_view pattern, std::string_view text);

// Paths: '*' stands for any run within one path segment, '**' for any run
// across segments ("/d/**" matches "/d/a" and "/d/a/b", not "/d").
bool path_glob_match(std::string_view pattern, std::string_view path);

}  // namespace tarnel
