// Whether a photo's file lies in a folder: the browse filter's folder and
// library-folder criteria.
#pragma once

#include <string_view>

#include "catalog/model/photo.h"

namespace osprane::catalog::query {

// A plain textual test: the file lies directly in the folder, or anywhere
// below it with `subfolders`. Slashes and backslashes both separate.
bool in_folder(std::string_view file_path, std::string_view folder, bool subfolders);
// The photo's file lies in the folder of the key or below it; a Local
// photo and one without a file lie in no root.
bool photo_in_root(const model::Photo& photo, std::string_view root_key);

}  // namespace osprane::catalog::query
