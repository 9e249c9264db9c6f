// A folder moved, removed or created together with an undo step, and the
// view following it.
#pragma once

#include <expected>
#include <string>

namespace osprane::engine {

class Session;

// Both paths: renames `from` to `to`; only `from`: removes it when empty;
// only `to`: creates it when missing; neither: nothing. Fails with
// "{path}: {error}".
std::expected<void, std::string> folder_on_disk(const std::string& from, const std::string& to);

// Re-points the view's folder state that lies inside `from` into `to`.
void follow_folder(Session& session, const std::string& from, const std::string& to);

}  // namespace osprane::engine
