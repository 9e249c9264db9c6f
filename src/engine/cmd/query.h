// Pieces of the query commands other commands and front ends use.
#pragma once

#include <string>
#include <string_view>

#include "catalog/model/photo.h"
#include "json/value.h"

namespace osprane::engine::cmd {

// The device-error text of a build without a GPU back end.
inline constexpr std::string_view kNoGpuBackEnd = "no GPU back end in this build";

struct GpuReason {
  std::string text;
  // Switched off by the environment or the preference (not merely absent).
  bool env_or_preference = false;
};

// Why GPU rendering is not in use, in the order the reasons are tested:
// the environment, the preference, then the missing back end.
GpuReason gpu_unavailable_reason(bool preference);

// The compact photo object of catalog.query.
json::Value photo_summary(const catalog::model::Photo& photo);

}  // namespace osprane::engine::cmd
