// Test support: brute-force references computed by numpy in a separate
// Python process, on float planes written to and read back from files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raster/image.h"

namespace osprane::pipeline::testing {

// Why numpy cannot be used here, or nothing when /usr/bin/python3 imports it.
std::optional<std::string> numpy_missing();

// Runs `body` with every input bound to its name as a float64 array of
// shape (height, width) or (height, width, 3); the body leaves its answer
// in `out`, which comes back as float32 in row-major order. Nothing when
// the script fails.
std::optional<std::vector<float>> run_numpy(
    const std::string& body, const std::vector<std::pair<std::string, const raster::Image<float>*>>& planes,
    const std::vector<std::pair<std::string, const raster::Image<raster::Rgb>*>>& images = {});

// Brute-force numpy helpers a body may call: box(a, r, axis) averages the
// 2r + 1 taps around every sample with edges repeated; gauss(a, radii) runs
// the three boxes along x, then along y.
extern const char* const kNumpyPrelude;

}  // namespace osprane::pipeline::testing
