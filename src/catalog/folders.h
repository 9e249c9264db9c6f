// Per-folder records and the keys they are filed under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/model/enums.h"
#include "json/declare.h"

namespace osprane::catalog::folders {

struct FolderRecord {
  std::optional<model::ColorLabel> label;
  friend bool operator==(const FolderRecord&, const FolderRecord&) = default;
};

// The folder key of an absolute path (a root prefix or a leading "/") whose
// key is not empty; nothing for any other text.
std::optional<std::string> record_key(std::string_view folder);

}  // namespace osprane::catalog::folders

OSPRANE_JSON_DECLARE(osprane::catalog::folders::FolderRecord);
