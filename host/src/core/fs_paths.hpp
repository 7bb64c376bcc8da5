// Turning a path the page sends into the one real path the host will touch,
// before the allow-list sees it.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

struct ResolvedPath {
  std::string path;   // absolute, without "." or ".." segments, symlinks resolved
  std::string error;  // set when the path is refused
  bool ok() const { return error.empty(); }
};

// `relative_to_data`: the path is relative to the data folder ("" is the
// folder itself) and must stay inside it; otherwise it must be absolute.
// Either way ".." segments and NUL bytes are refused, and every symlink on
// the way is resolved, a dangling one (and a chain of them) too, so that a
// link cannot lead the call out of its scope; a loop of links is refused.
ResolvedPath resolve_page_path(std::string_view path, bool relative_to_data, const std::string& data_dir);

// The vault's own files in the data folder (vault.json and vault.json.bak)
// are used only as files of their own: where a symbolic link stands in
// their place, a read would follow it to some other file while a save
// replaced the link. Answers the refusal naming the file, or nothing when
// `relative` is not such a file or is no link.
std::string refuse_linked_vault_file(std::string_view relative, const std::string& data_dir);

// Lexically joins and checks segments; no file system access.
ResolvedPath normalize_absolute(std::string_view path);

}  // namespace tarnel
