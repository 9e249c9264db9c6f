// What to import for a path given on the command line at start: nothing, a
// folder, or a refusal of a whole drive or the home folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace osprane::engine::import {

struct LaunchRefusal {
  std::string path;
  std::string reason;
  friend bool operator==(const LaunchRefusal&, const LaunchRefusal&) = default;
};

// Nothing (monostate) for a blank text, the folder to import as text, or
// a refusal with its reason ("a whole drive", "the whole home folder", "a
// relative path, and the working folder is unknown").
using LaunchPath = std::variant<std::monostate, std::string, LaunchRefusal>;

LaunchPath launch_path(std::string_view text, const std::optional<std::string>& working_folder,
                       const std::optional<std::string>& home);

}  // namespace osprane::engine::import
