#include "engine/import/launch.h"

#include <filesystem>
#include <vector>

#include "base/text.h"
#include "catalog/folder_key.h"
#include "engine/devices/devices.h"

namespace osprane::engine::import {

namespace fs = std::filesystem;

LaunchPath launch_path(std::string_view text, const std::optional<std::string>& working_folder,
                       const std::optional<std::string>& home) {
  if (base::trim_white_space(text).empty()) return std::monostate{};
  fs::path path{std::string(text)};
  if (path.is_relative()) {
    if (!working_folder) return LaunchRefusal{std::string(text), "a relative path, and the working folder is unknown"};
    path = fs::path(*working_folder) / path;
  }
  // By components alone: "." goes, ".." removes the last name kept.
  fs::path normal;
  std::vector<fs::path> names;
  for (const fs::path& part : path) {
    if (part == path.root_name() || part == path.root_directory()) continue;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  normal = path.root_path();
  for (const fs::path& n : names) normal /= n;
  const std::string shown = base::utf8_lossy(normal.native());
  if (names.empty()) {
    if (auto camera = devices::dcim_in(normal)) return base::utf8_lossy(camera->native());
    return LaunchRefusal{shown, "a whole drive"};
  }
  if (home && catalog::query::folder_key(*home) == catalog::query::folder_key(shown)) {
    return LaunchRefusal{shown, "the whole home folder"};
  }
  return shown;
}

}  // namespace osprane::engine::import
