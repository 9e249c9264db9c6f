#include "engine/import/supported.h"

#include <dirent.h>

#include <array>
#include <string_view>
#include <system_error>

#include "base/text.h"

namespace osprane::engine::import {

namespace {

constexpr std::array<std::string_view, 36> kSupportedExtensions = {
    "jpg", "jpeg", "png", "tif", "tiff", "webp",                                                        //
    "dng", "cr2", "cr3", "nef", "nrw", "arw", "raf", "orf", "rw2", "rwl", "raw", "pef", "srw",          //
    "psd", "jxl", "gif", "bmp", "heic", "heif", "avif",                                                 //
    "iiq", "crw", "mrw", "x3f", "kdc", "mos", "erf", "3fr", "fff", "mef",
};

}  // namespace

bool is_supported(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = base::to_lower(base::utf8_lossy(std::string_view(name).substr(dot + 1)));
  for (std::string_view known : kSupportedExtensions) {
    if (ext == known) return true;
  }
  return false;
}

std::optional<std::string> sibling_photo(const std::filesystem::path& path) {
  if (!path.has_parent_path() || !path.has_stem()) return std::nullopt;
  const std::string stem = base::utf8_lossy(path.stem().native());
  // A raw listing: this runs once per sidecar of every renamed photo, over
  // folders of thousands of files, so each entry costs a comparison only.
  DIR* dir = ::opendir(path.parent_path().c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const auto dot = name.rfind('.');
    const std::string_view entry_stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    if (entry_stem.size() != stem.size() && base::is_valid_utf8(entry_stem)) continue;
    if (base::utf8_lossy(entry_stem) != stem) continue;
    if (!is_supported(std::filesystem::path(std::string(name)))) continue;
    found = std::string(name);
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace osprane::engine::import
