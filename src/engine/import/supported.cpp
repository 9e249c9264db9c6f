#include "engine/import/supported.h"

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
  const std::string stem = base::utf8_lossy(path.stem().string());
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto entry_path = it->path();
    if (base::utf8_lossy(entry_path.stem().string()) != stem) continue;
    if (!is_supported(entry_path)) continue;
    return entry_path.filename().string();
  }
  return std::nullopt;
}

}  // namespace osprane::engine::import
