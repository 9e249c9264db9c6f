// A folder moved, removed or created together with an undo step, and the
// view following it. Nothing here ever replaces an existing folder.
#pragma once

#include <expected>
#include <string>

namespace osprane::engine {

class Session;

// Renames a folder on disk, creating the new parent as needed. Refuses a
// missing source, a taken destination and a move into itself; a change of
// letter case alone goes through a temporary sibling name.
std::expected<void, std::string> rename_folder_on_disk(const std::string& from, const std::string& to);

// Removes a folder that holds nothing at all, hidden files included.
std::expected<void, std::string> remove_empty_folder(const std::string& path);

// Both paths: rename_folder_on_disk; only `from`: remove_empty_folder;
// only `to`: creates that one folder, refused when something is there;
// neither: nothing.
std::expected<void, std::string> folder_on_disk(const std::string& from, const std::string& to);

// Re-points the view's folder state that lies inside `from` into `to`.
void follow_folder(Session& session, const std::string& from, const std::string& to);

}  // namespace osprane::engine
