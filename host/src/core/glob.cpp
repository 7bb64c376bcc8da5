#include "core/glob.hpp"

#include <vector>

namespace tarnel {
namespace {

// Recursive matcher that branches only at stars; in path mode a single star
// stops at '/', a double star does not. Patterns are short and few.
bool match(std::string_view p, std::string_view t, bool path_mode) {
  std::size_t i = 0, j = 0;
  while (i < p.size()) {
    if (p[i] == '*') {
      bool deep = !path_mode;
      std::size_t k = i;
      while (k < p.size() && p[k] == '*') ++k;
      if (path_mode && k - i >= 2) deep = true;
      const auto rest = p.substr(k);
      for (std::size_t n = j;; ++n) {
        if (match(rest, t.substr(n), path_mode)) return true;
        if (n >= t.size()) return false;
        if (!deep && t[n] == '/') return false;
      }
    }
    if (j >= t.size() || p[i] != t[j]) return false;
    ++i;
    ++j;
  }
  return j == t.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return match(pattern, text, false); }

bool path_glob_match(std::string_view pattern, std::string_view path) { return match(pattern, path, true); }

}  // namespace tarnel
