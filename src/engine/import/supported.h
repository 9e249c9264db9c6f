// Which files the library looks at as photos, and the photo beside a
// stem-named sidecar.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace osprane::engine::import {

// The path's extension, lower-cased, is one of the photo types the import
// accepts (a name whose only dot leads it has none).
bool is_supported(const std::filesystem::path& path);

// The file name of the first entry of the path's folder with the path's
// stem and a supported extension; none when there is none or the folder
// cannot be read.
std::optional<std::string> sibling_photo(const std::filesystem::path& path);

}  // namespace osprane::engine::import
