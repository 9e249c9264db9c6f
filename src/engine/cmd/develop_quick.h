// The total exposure that exposure matching compares photos by.
#pragma once

#include <optional>

#include "catalog/model/photo.h"

namespace osprane::engine::cmd::develop_cmd {

// log2(t × ISO / N²) from the shutter text ("1/250", "2s", "0.5 s"), the
// f-number and the ISO; none when any of them is missing or unusable.
std::optional<double> exposure_value(const catalog::model::Photo& photo);

}  // namespace osprane::engine::cmd::develop_cmd
