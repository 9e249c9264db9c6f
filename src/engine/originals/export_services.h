// What writers of user-chosen output ask of the session before and after
// writing: a guard over the library's originals, the check of one target,
// and the hand-off of finished exports to a system Photos application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/originals/original_guard.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::originals {

inline constexpr std::string_view PHOTOS_NOT_CONNECTED =
    "Apple Photos isn't connected in this session (it is in the desktop app and osprane-cli)";

// A guard over the session's catalog, a snapshot for worker threads.
OriginalGuard original_guard(const Session& session);

// Nothing when the target does not exist (links not followed) or is no
// original or sidecar of the library; otherwise the guard's refusal.
std::optional<std::string> check_write_target(const Session& session, const std::filesystem::path& target);

// After an export: nothing unless it asked to add its files to Photos.
// This build has no Photos hand-off, so such a request gets the text that
// says where it is available.
std::optional<std::string> after_export(const Session& session, bool add_to_photos, std::string_view photos_album);

}  // namespace osprane::engine::originals
