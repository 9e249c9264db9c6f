// Pieces of the info-editing commands: reading a position typed as text,
// and the copied form of a photo's descriptive metadata.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "catalog/model/meta.h"
#include "json/value.h"

namespace osprane::engine::cmd {

// A latitude and longitude typed as text: "51.5072, -0.1276",
// "51°30′26″N 0°7′39″W", "-33.8688 151.2093"; degrees, minutes and seconds
// in each part, S and W negative. None when unreadable or outside
// ±90 / ±180.
std::optional<std::pair<double, double>> parse_gps(std::string_view text);

// {title, caption, altText, extendedDescription, copyright,
// copyrightStatus, usageTerms, copyrightUrl, creator, location, city,
// state, country, keywords}: what photo.copyMetadata keeps and
// photo.setMeta reads back.
json::Value metadata_object(const catalog::model::Meta& meta);

}  // namespace osprane::engine::cmd
