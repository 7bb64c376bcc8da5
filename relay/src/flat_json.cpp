/*
 * Decodes one JSON object without nested values by moving a cursor forward through the text. Both
 * public functions go through parse_members, which makes a Reader for that one call, so nothing is
 * shared between calls. The Reader's methods work on a common index: the caller looks at the next
 * character, picks the method for it, and the method leaves the index behind what it took. A
 * failed string or number may leave the index and its output half advanced, so parse_members gives
 * up at the first failure instead of trying another reading.
 */
#include "flat_json.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace relay {

namespace {

// Holds a view, so the text must outlive the Reader. Its methods keep i_ at or below s_.size();
// word() relies on that, as substr throws for a start past the end.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool at_end() const { return i_ == s_.size(); }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Near the end substr gives a shorter piece, which compares unequal. Only a prefix is matched:
  // "truex" passes here and fails in parse_members, which then wants a comma or a brace.
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  // A string after its opening quote, decoded; at most `max` bytes.
  bool string(std::string& out, std::size_t max) {
    // The decoded text is never longer than the encoded one: room for it is
    // made once, so a large value is never copied while it grows.
    std::size_t end = i_;
    while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    // `end` is only a size hint and may lie one past the text after a final backslash. With a
    // limit of 64, a huge name reserves 65 bytes at most.
    out.reserve(std::min(end - i_, max + 1));
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // JSON allows control characters in a string only as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++i_;
      } else if (!utf8(out)) {
        return false;
      }
      // Checked after the append, so `out` can exceed `max` by up to four bytes before the
      // refusal.
      if (out.size() > max) return false;
    }
    return false;
  }

  bool number(nlohmann::json& out) {
    const std::size_t start = i_;
    eat('-');
    // A leading zero ends the integer part: of "012" only the 0 is taken, and the caller then
    // refuses the 1.
    if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else if (!eat('0')) {
      return false;
    }
    bool whole = true;
    if (eat('.')) {
      whole = false;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      ++i_;
      if (!eat('+')) eat('-');
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    const std::string text(s_.substr(start, i_ - start));
    // Eighteen characters, sign included, always fit an int64_t, whose largest value has 19
    // digits. Longer integers become doubles and may lose their low digits.
    if (whole && text.size() <= 18) {
      out = static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
      return true;
    }
    errno = 0;
    const double d = std::strtod(text.c_str(), nullptr);
    // strtod reports ERANGE for results too large and too small alike. 1e999 is refused, while
    // 1e-999 is kept as the value next to or at zero.
    if (errno == ERANGE && (d > 1 || d < -1)) return false;
    out = d;
    return true;
  }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex(s_[i_ + k]);
      if (h < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    i_ += 4;
    return true;
  }

  // U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9. The caller has already
  // ruled out surrogates, and a pair cannot exceed U+10FFFF.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool escape(std::string& out) {
    ++i_;  // the backslash
    if (i_ >= s_.size()) return false;
    const char e = s_[i_++];
    switch (e) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, cp);
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes (no overlong forms,
  // no surrogates, nothing past U+10FFFF), copied as it is.
  bool utf8(std::string& out) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    const unsigned char c = at(0);
    std::size_t n;
    // These bounds are for the second byte alone. After E0 or F0 a lower one would be overlong,
    // after ED a higher one would be a surrogate, and after F4 it would pass U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Must come before at(1), which reads without a bounds check.
    if (i_ + n > s_.size()) return false;
    if (at(1) < lo || at(1) > hi) return false;
    for (std::size_t k = 2; k < n; ++k) {
      if (at(k) < 0x80 || at(k) > 0xBF) return false;
    }
    out.append(s_.data() + i_, n);
    i_ += n;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

namespace {

// The object's members, read up to its end; or, with `head`, only its
// first `head` members, the text going on (or ending) after them.
std::optional<nlohmann::json> parse_members(std::string_view text, const FlatLimits& limits, std::size_t head) {
  Reader r(text);
  nlohmann::json out = nlohmann::json::object();
  r.space();
  if (!r.eat('{')) return std::nullopt;
  r.space();
  std::size_t members = 0;
  if (!r.eat('}')) {
    for (;;) {
      std::string name;
      // Requiring a quote here also refuses a trailing comma, since the loop returns to this line
      // after each comma.
      if (++members > limits.max_members || !r.eat('"') || !r.string(name, limits.max_name)) return std::nullopt;
      r.space();
      if (!r.eat(':')) return std::nullopt;
      r.space();
      nlohmann::json value;
      const char c = r.peek();
      if (c == '"') {
        r.eat('"');
        std::string s;
        // The whole text's length is no real limit, because decoding never makes a string longer.
        if (!r.string(s, text.size())) return std::nullopt;
        value = std::move(s);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!r.number(value)) return std::nullopt;
      } else if (r.word("true")) {
        value = true;
      } else if (r.word("false")) {
        value = false;
      } else if (r.word("null")) {
        value = nullptr;
      } else {
        return std::nullopt;  // an array, an object, or no value at all
      }
      // A repeated name overwrites its value but still counts as a member, so a head of two
      // members may hold a single key.
      out[name] = std::move(value);
      r.space();
      // A value is whole only once what follows it has come.
      if (head && members == head && (r.peek() == ',' || r.peek() == '}')) return out;
      if (r.eat('}')) break;
      if (!r.eat(',')) return std::nullopt;
      r.space();
    }
  }
  // The object closed before `head` members were read, as `{}` does for any head.
  if (head) return std::nullopt;
  r.space();
  if (!r.at_end()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<nlohmann::json> parse_flat_object(std::string_view text, const FlatLimits& limits) {
  return parse_members(text, limits, 0);
}

std::optional<nlohmann::json> parse_flat_head(std::string_view text, std::size_t count, const FlatLimits& limits) {
  // Zero means "the whole object" to parse_members, so it must not be passed on as a count.
  if (count == 0) return std::nullopt;
  return parse_members(text, limits, count);
}

}  // namespace relay
