// What the measuring develop commands share: the white balance the
// automatic functions see a photo's source under, and a raw source's own
// answer to which light makes a colour neutral.
#pragma once

#include "develop/settings.h"
#include "pipeline/analysis/auto.h"
#include "pipeline/request.h"

namespace osprane::engine::cmd::develop_cmd {

// The matrix that moves the source to the photo's white balance: default
// settings carrying only the photo's process version and white balance.
pipeline::automatic::WbMatrix measure_wb_matrix(const pipeline::SourceInfo& facts,
                                                const develop::settings::DevelopSettings& settings);

// The camera's neutral for a working-space colour, for a raw source with
// camera colour data and an absolute white balance; empty otherwise.
pipeline::automatic::CameraNeutral measure_camera_neutral(const pipeline::SourceInfo& facts);

}  // namespace osprane::engine::cmd::develop_cmd
