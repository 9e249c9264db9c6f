// What the spot and red-eye commands share: lenient readers of points and
// pairs, and the automatic choice of a spot's source area.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "catalog/model/ids.h"
#include "develop/settings.h"
#include "geom/point.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::masks_spots {

// [x, y] at `key` when it is a list whose first two items are numbers.
std::optional<geom::Point> pair_param(const json::Value& params, std::string_view key);
// Every item that is a list starting with two numbers, as a point.
std::vector<geom::Point> point_list(const json::Value* value);
// Any JSON number at `key`.
std::optional<double> number_param(const json::Value& params, std::string_view key);
// A source offset for the spot, searched on the photo's decoded source
// with the settings being edited; none when the source cannot be loaded or
// nothing fits (farther than the spot's size from `avoid`).
std::optional<geom::Point> pick_source(Session& session, catalog::model::PhotoId photo,
                                       const develop::settings::DevelopSettings& settings,
                                       const develop::settings::Spot& spot, std::optional<geom::Point> avoid);

}  // namespace osprane::engine::cmd::masks_spots
