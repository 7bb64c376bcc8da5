/*
 * Cuts a suggested download name down to its last segment and fills the named slots of a fixed
 * English sentence from a JSON object.
 */
#include "core/download_policy.hpp"

namespace tarnel {

std::string download_file_name(const std::string& suggested) {
  // "a/b.pdf" gives "b.pdf"; a suggestion that ends in '/' gives an empty name.
  const auto slash = suggested.rfind('/');
  return slash == std::string::npos ? suggested : suggested.substr(slash + 1);
}

std::string download_message(const std::string& key, const json& vars) {
  const std::string text =
      key == "host.download_saved" ? "File saved: {path}" : "The file {name} could not be saved: {error}";
  std::string out;
  std::size_t from = 0;
  for (auto open = text.find('{'); open != std::string::npos; open = text.find('{', from)) {
    const auto close = text.find('}', open);
    if (close == std::string::npos) break;
    out.append(text, from, open - from);
    const std::string name = text.substr(open + 1, close - open - 1);
    // A slot without an entry in `vars` stays in the text, braces included; an entry that is used
    // must hold a string.
    if (vars.contains(name)) out += vars[name].get<std::string>();
    else out.append(text, open, close + 1 - open);
    from = close + 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace tarnel
