#include "catalog/folder_match.h"

#include "catalog/local/fingerprint.h"

namespace osprane::catalog::query {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view without_trailing(std::string_view text, bool backslashes) {
  while (!text.empty() && (text.back() == '/' || (backslashes && text.back() == '\\'))) text.remove_suffix(1);
  return text;
}

bool plain_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/' && (path.size() == 1 || !path.starts_with("//"));
}

}  // namespace

bool in_folder(std::string_view file_path, std::string_view folder, bool subfolders) {
  folder = without_trailing(folder, true);
  if (file_path.size() <= folder.size() || !file_path.starts_with(folder)) return false;
  if (!is_separator(file_path[folder.size()])) return false;
  const std::string_view rest = file_path.substr(folder.size() + 1);
  if (rest.empty()) return false;
  return subfolders || rest.find_first_of("/\\") == std::string_view::npos;
}

bool photo_in_root(const model::Photo& photo, std::string_view root_key) {
  const std::string* path = photo.source.path();
  if (photo.local || path == nullptr) return false;
  const std::string_view p = *path;
  if (plain_absolute(p) && !p.ends_with('/') && p.find('\\') == std::string_view::npos &&
      p.find("//") == std::string_view::npos && p.find("/.") == std::string_view::npos && plain_absolute(root_key)) {
    const std::string_view root = without_trailing(root_key, false);
    return p.size() > root.size() && p.starts_with(root) && p[root.size()] == '/';
  }
  const auto folder = local::folder_of(photo);
  if (!folder || root_key.empty()) return false;
  const std::string_view f = without_trailing(*folder, false);
  const std::string_view root = without_trailing(root_key, false);
  return f == root || (f.size() > root.size() && f.starts_with(root) && f[root.size()] == '/');
}

}  // namespace osprane::catalog::query
