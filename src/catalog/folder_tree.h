// The catalog's folder questions: the tree of disks and folders holding the
// library's photos, a folder's stored record, and the change records that
// set a label or carry records along with a moved folder. None changes the
// catalog.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/folders.h"

namespace osprane::catalog::folders {

// The disks, sorted, each with its folders; photos that are deleted, Local
// or not files are left out.
std::vector<FolderNode> folder_tree(const Catalog& catalog);
std::optional<FolderRecord> folder_record(const Catalog& catalog, std::string_view path);
// setFolderRecord for the path as given with a record holding `label`.
Op folder_label_op(const Catalog& catalog, std::string_view path, std::optional<model::ColorLabel> label);
// Removals of the records at or below the old and the new folder, then the
// old folder's records under their new keys; nothing when either path has
// no record key or both are the same folder.
std::vector<Op> folder_records_follow(const Catalog& catalog, std::string_view old_path, std::string_view new_path);

}  // namespace osprane::catalog::folders
