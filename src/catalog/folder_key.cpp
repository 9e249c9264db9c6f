#include "catalog/folder_key.h"

#include <algorithm>

namespace osprane::catalog::query {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

SplitPath split_path(std::string_view path, bool fold_drive) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() >= 4 && (text.starts_with("//?/") || text.starts_with("//./"))) {
    if (text.size() > 7 && text.compare(4, 4, "UNC/") == 0) text = "//" + text.substr(8);
    else if (text.size() == 4) text.clear();
    else text.erase(0, 4);
  }
  SplitPath out;
  std::string rest;
  if (text.size() > 2 && text.starts_with("//") && text[2] != '/') {
    std::vector<std::string> pieces;
    std::size_t start = 2;
    while (start <= text.size()) {
      std::size_t slash = text.find('/', start);
      if (slash == std::string::npos) slash = text.size();
      if (slash > start) pieces.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    const std::string server = pieces.size() > 0 ? pieces[0] : std::string();
    const std::string share = pieces.size() > 1 ? pieces[1] : std::string();
    out.root = "//" + server + "/" + share;
    for (std::size_t i = 2; i < pieces.size(); ++i) {
      rest += '/';
      rest += pieces[i];
    }
  } else if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    out.root = text.substr(0, 2);
    if (fold_drive && out.root[0] >= 'A' && out.root[0] <= 'Z') out.root[0] = static_cast<char>(out.root[0] - 'A' + 'a');
    rest = text.substr(2);
  } else {
    rest = text;
  }
  out.absolute = !out.root.empty() || rest.starts_with('/');
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    const std::string_view piece(rest.data() + start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!out.components.empty() && out.components.back() != "..") out.components.pop_back();
      else if (!out.absolute) out.components.emplace_back(piece);
      continue;
    }
    out.components.emplace_back(piece);
  }
  return out;
}

std::string folder_key(std::string_view path) {
  const SplitPath split = split_path(path, true);
  std::string key;
  if (split.absolute) key = split.root + "/";
  for (std::size_t i = 0; i < split.components.size(); ++i) {
    if (i > 0) key += '/';
    key += split.components[i];
  }
  return key;
}

bool key_within(std::string_view key, std::string_view root) {
  if (root.empty()) return false;
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (key == root) return true;
  return key.size() > root.size() && key.starts_with(root) && key[root.size()] == '/';
}

bool folder_within(std::string_view path, std::string_view root) {
  return key_within(folder_key(path), folder_key(root));
}

std::optional<std::vector<std::string>> folder_rest(std::string_view path, std::string_view root) {
  const std::string root_key = folder_key(root);
  if (root_key.empty() || !key_within(folder_key(path), root_key)) return std::nullopt;
  std::vector<std::string> below = split_path(path, false).components;
  const std::size_t skip = std::min(below.size(), split_path(root, false).components.size());
  below.erase(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(skip));
  return below;
}

}  // namespace osprane::catalog::query
