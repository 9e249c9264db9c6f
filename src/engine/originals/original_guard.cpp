#include "engine/originals/original_guard.h"

#include <sys/stat.h>

#include <system_error>

#include "base/format.h"
#include "base/text.h"
#include "catalog/safe_file.h"

namespace osprane::engine::originals {

namespace {

namespace fs = std::filesystem;

// The last component of a path (trailing separators passed over); nothing
// for a root, an empty path or "..".
std::optional<std::string> last_name(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

std::string lower_name(std::string_view name) { return base::to_lower(base::utf8_lossy(name)); }

bool own_metadata(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  (void)fs::read_symlink(path, ec);
  return !ec;
}

}  // namespace

std::string refusal(const fs::path& target, std::string_view what) {
  return base::format(
      "{} is {} in the library: Pellora never writes over an original (choose another folder or file name)",
      target.string(), what);
}

OriginalGuard::OriginalGuard(const catalog::Catalog& catalog) {
  for (const auto& [id, photo] : catalog.photos()) {
    if (const std::string* path = photo->source.path()) add(*path, photo->file_name);
  }
}

OriginalGuard& OriginalGuard::operator=(const OriginalGuard& other) {
  if (this != &other) {
    by_name_ = other.by_name_;
    links_ = std::make_unique<Links>();
  }
  return *this;
}

void OriginalGuard::add(const fs::path& path, std::string_view file_name) {
  const auto name = last_name(path);
  if (!name) return;
  const std::string original = base::format("the original of {}", file_name);
  const std::string sidecar = base::format("the XMP sidecar of {}", file_name);
  const fs::path as_path(*name);
  const std::string stem = as_path.stem().string();
  fs::path replaced = path;
  replaced.replace_extension(".xmp");
  by_name_[lower_name(*name)].emplace_back(path, original);
  by_name_[lower_name(stem + ".xmp")].emplace_back(replaced, sidecar);
  by_name_[lower_name(*name + ".xmp")].emplace_back(fs::path(path.string() + ".xmp"), sidecar);
  links_ = std::make_unique<Links>();
}

const std::vector<OriginalGuard::Entry>& OriginalGuard::links() const {
  Links& cell = *links_;
  std::call_once(cell.once, [&] {
    for (const auto& [name, entries] : by_name_) {
      for (const Entry& entry : entries) {
        if (is_link(entry.first)) cell.entries.push_back(entry);
      }
    }
  });
  return cell.entries;
}

std::optional<std::string> OriginalGuard::check(const fs::path& target) const {
  if (!own_metadata(target)) return std::nullopt;
  std::vector<std::string> names;
  if (auto name = last_name(target)) names.push_back(lower_name(*name));
  std::error_code ec;
  const fs::path canonical = fs::canonical(target, ec);
  if (!ec) {
    if (auto name = last_name(canonical)) names.push_back(lower_name(*name));
  }
  for (const std::string& name : names) {
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) continue;
    for (const Entry& entry : found->second) {
      if (catalog::same_file(entry.first, target)) return refusal(target, entry.second);
    }
  }
  for (const Entry& entry : links()) {
    if (catalog::same_file(entry.first, target)) return refusal(target, entry.second);
  }
  return std::nullopt;
}

}  // namespace osprane::engine::originals
