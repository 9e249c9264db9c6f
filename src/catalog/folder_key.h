// Folder paths in one comparable form: backslashes, drive letters, shares,
// long-path prefixes, doubled separators and dot steps normalised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::catalog::query {

struct SplitPath {
  std::string root;  // "", "c:" or "//server/share"
  std::vector<std::string> components;
  bool absolute = false;
};

SplitPath split_path(std::string_view path, bool fold_drive);
// The root, a slash and the components for an absolute path; the
// components alone for a relative one.
std::string folder_key(std::string_view path);
// The key equals the root key or lies below it; an empty root holds nothing.
bool key_within(std::string_view key, std::string_view root);
// key_within on the keys of the two paths.
bool folder_within(std::string_view path, std::string_view root);
// The path's components below the root, as written (drive letter kept);
// nothing when the path does not lie within the root.
std::optional<std::vector<std::string>> folder_rest(std::string_view path, std::string_view root);

}  // namespace osprane::catalog::query
