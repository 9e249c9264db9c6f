// Imported 3-D LUT profiles: profile.import copies .cube files (single
// files, folders, zip archives) into the library's Profiles folder and
// registers them with the render pipeline under "lut:" ids;
// profile.deleteImported removes one; register_all registers the library's
// list again when it opens.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::lut_profiles {

// Registers every profile of the session's list whose kept copy is a
// regular .cube file that still parses; the others stay listed,
// unregistered. Never blocks on a FIFO or reads past the .cube size limit.
void register_all(Session& session);

// The library's Profiles folder when the library keeps its files on disk.
std::optional<std::filesystem::path> profiles_folder(const Session& session);

// The private folder (mode 0700, made once per process) that holds the
// copies of profiles imported without a library folder on disk.
std::optional<std::filesystem::path> private_folder();

// The path to delete when `file` may be deleted as a kept copy: after
// lexical normalisation no "..", its canonical parent is the canonical
// Profiles folder, and it is a regular file (no symbolic link) ending in
// ".cube". The path returned is inside the canonical folder.
std::optional<std::filesystem::path> deletable_copy(const std::filesystem::path& file,
                                                    const std::filesystem::path& profiles);

}  // namespace osprane::engine::cmd::lut_profiles
