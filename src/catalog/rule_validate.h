// The tests behind rule validation, one field rule at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/model/ids.h"
#include "catalog/rules.h"
#include "json/value.h"

namespace osprane::catalog::rules {

using Finding = std::pair<ProblemCode, std::string>;

// The first reason the rule cannot work as written, or none. `album`, when
// given, is the album the rule would belong to.
std::optional<Finding> field_problem(std::string_view field, std::string_view op, const json::Value& value,
                                     const Catalog& catalog, std::optional<model::AlbumId> album);
// A value that cannot serve as the number of the field.
std::optional<Finding> number_problem(std::string_view field, const json::Value& value);

}  // namespace osprane::catalog::rules
