// Copies of photos for outside editors: each photo rendered with its edits
// into a TIFF or flat PSD named "<name>-Edit" beside its original, added
// to the library and stacked on the original.
#pragma once

#include <expected>
#include <string>

#include "engine/cmd/table.h"
#include "engine/export/options.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::convert {

// At most this many photos go to an outside editor in one run.
inline constexpr std::size_t kEditExternalLimit = 50;

// The export settings of an editor copy from the command's parameters
// (colorSpace, format, bitDepth); the refusal text for a bad format or
// bit depth. An unknown colour space gives Adobe RGB.
std::expected<exporting::ExportOptions, std::string> edit_copy_options(const json::Value& params);

// photo.editExternal.
CommandResult edit_external(Session& session, const json::Value& params);

}  // namespace osprane::engine::cmd::convert
