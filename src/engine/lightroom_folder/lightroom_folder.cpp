#include "engine/lightroom_folder/lightroom_folder.h"

#include <array>
#include <string>
#include <system_error>

#include "base/text.h"
#include "engine/session.h"

namespace osprane::engine::lightroom_folder {

namespace {

namespace fs = std::filesystem;
using Kind = Answer::Kind;

constexpr std::string_view LRCAT = ".lrcat";
constexpr std::array<std::string_view, 4> COMPANION_SUFFIXES = {"-wal", "-shm", "-journal", ".lock"};
constexpr std::array<std::string_view, 4> SIDE_FOLDER_SUFFIXES = {" smart previews", " previews", " helper", " sync"};

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The path's last component, trailing separators passed over.
std::string component_name(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name == "..") return {};
  return name;
}

// The parent folder; nothing when there is none or it is empty.
std::optional<fs::path> parent_of(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == "/") return std::nullopt;
  const fs::path parent = fs::path(text).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         base::equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

Answer found_or_not(std::optional<fs::path> catalog) {
  if (!catalog) return {Kind::CatalogNotFound, {}};
  return {Kind::CatalogFound, std::move(*catalog)};
}

}  // namespace

bool is_lrcat_name(std::string_view name) {
  return base::to_lower(base::utf8_lossy(name)).ends_with(LRCAT);
}

std::optional<fs::path> find_lrcat(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::string best_name;
  std::size_t seen = 0;
  for (const fs::directory_iterator end; it != end && seen < MAX_LISTED; it.increment(ec), ++seen) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!base::is_valid_utf8(name) || !is_lrcat_name(name) || !is_file(it->path())) continue;
    if (!best || name < best_name) {
      best = it->path();
      best_name = name;
    }
  }
  return best;
}

std::optional<fs::path> catalog_or_scan(const std::optional<fs::path>& candidate, const std::optional<fs::path>& folder) {
  if (candidate && is_file(*candidate)) return candidate;
  if (folder) return find_lrcat(*folder);
  return std::nullopt;
}

Answer lightroom_catalog_at(const fs::path& path) {
  const bool folder = is_folder(path);
  if (folder && library::is_library(path)) return {};
  const std::string name = component_name(path);
  const std::string lower = base::to_lower(base::utf8_lossy(name));
  // Tests on the name's own text leave out names that are not UTF-8.
  const std::optional<std::string_view> own =
      base::is_valid_utf8(name) ? std::optional<std::string_view>(name) : std::nullopt;
  const std::optional<fs::path> parent = parent_of(path);

  if (lower.ends_with(LRCAT) && !folder) {
    if (is_file(path)) return {Kind::CatalogFound, path};
    return {Kind::CatalogNotFound, {}};
  }
  for (std::string_view suffix : COMPANION_SUFFIXES) {
    if (folder || !lower.ends_with(std::string(LRCAT) + std::string(suffix))) continue;
    if (own && parent && ends_with_ascii_nocase(*own, suffix)) {
      const fs::path candidate = *parent / std::string(own->substr(0, own->size() - suffix.size()));
      if (is_file(candidate)) return {Kind::CatalogFound, candidate};
    }
    if (!parent) return {Kind::CatalogNotFound, {}};
    return found_or_not(find_lrcat(*parent));
  }
  if (own && ends_with_ascii_nocase(*own, "-data")) {
    const std::string_view rest = own->substr(0, own->size() - 5);
    if (is_lrcat_name(rest)) {
      if (!parent) return {Kind::CatalogNotFound, {}};
      return found_or_not(catalog_or_scan(*parent / std::string(rest), parent));
    }
  }
  if (own && ends_with_ascii_nocase(*own, ".lrdata")) {
    std::string_view base = own->substr(0, own->size() - 7);
    for (std::string_view suffix : SIDE_FOLDER_SUFFIXES) {
      if (ends_with_ascii_nocase(base, suffix)) {
        base.remove_suffix(suffix.size());
        break;
      }
    }
    if (!parent) return {Kind::CatalogNotFound, {}};
    return found_or_not(catalog_or_scan(*parent / (std::string(base) + std::string(LRCAT)), parent));
  }
  if (!lower.ends_with(".lrdata") && !lower.ends_with(".lrcat-data")) {
    if (!folder) return {};
    if (auto inside = find_lrcat(path)) return {Kind::CatalogFound, std::move(*inside)};
    if (lower == "backups" && parent) {
      if (auto beside = find_lrcat(*parent)) return {Kind::CatalogFound, std::move(*beside)};
    }
    return {};
  }
  if (!parent) return {Kind::CatalogNotFound, {}};
  return found_or_not(find_lrcat(*parent));
}

std::optional<EngineError> refuse_lightroom(const fs::path& path) {
  const Answer answer = lightroom_catalog_at(path);
  if (answer.kind == Kind::NotLightroom) return std::nullopt;
  std::optional<std::string> catalog;
  if (answer.kind == Kind::CatalogFound) catalog = answer.catalog.string();
  return EngineError::lightroom_catalog(std::move(catalog), path.string());
}

}  // namespace osprane::engine::lightroom_folder
