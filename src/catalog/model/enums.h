// The small enumerations of the catalog's records: media kind, copyright
// status, pick flag and colour label, each written in JSON as its name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/declare.h"

namespace osprane::catalog::model {

enum class MediaKind : std::uint8_t { Image, Raw, Video };
enum class CopyrightStatus : std::uint8_t { Unknown, Copyrighted, PublicDomain };
// None is a value of its own (unflagged), not the absence of a flag.
enum class Flag : std::uint8_t { None, Pick, Reject };
// Ordered by index: red first, purple last.
enum class ColorLabel : std::uint8_t { Red, Yellow, Green, Blue, Purple };

inline constexpr std::array<ColorLabel, 5> kColorLabels = {ColorLabel::Red, ColorLabel::Yellow, ColorLabel::Green,
                                                           ColorLabel::Blue, ColorLabel::Purple};

// "Image", "Raw", "Video".
std::string_view display_name(MediaKind kind);
// "None", "Pick", "Reject".
std::string_view display_name(Flag flag);
// "Red", "Yellow", "Green", "Blue", "Purple".
std::string_view display_name(ColorLabel label);
// The JSON spellings ("image", "pick", "red", "publicDomain").
std::string_view json_name(MediaKind kind);
std::string_view json_name(Flag flag);
std::string_view json_name(ColorLabel label);
std::string_view json_name(CopyrightStatus status);

// A user's text: trimmed, ASCII-lower-cased, spaces, hyphens and low lines
// removed; empty or "unknown", "copyrighted", "publicdomain".
std::optional<CopyrightStatus> parse_copyright_status(std::string_view text);
// A flag word, ASCII case ignored, nothing trimmed: "", "none", "unflagged";
// "pick", "picked", "flagged"; "reject", "rejected".
std::optional<Flag> parse_flag(std::string_view text);
// A label's display name, ASCII case ignored, nothing trimmed.
std::optional<ColorLabel> parse_color_label(std::string_view text);

}  // namespace osprane::catalog::model

OSPRANE_JSON_DECLARE(osprane::catalog::model::MediaKind);
OSPRANE_JSON_DECLARE(osprane::catalog::model::CopyrightStatus);
OSPRANE_JSON_DECLARE(osprane::catalog::model::Flag);
OSPRANE_JSON_DECLARE(osprane::catalog::model::ColorLabel);
