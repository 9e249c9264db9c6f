// Connected blobs of qualifying pixels, grown the way the spot finders
// (dust, blemishes) grow them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/function_ref.h"

namespace osprane::pipeline::internal {

struct Blob {
  std::size_t count = 0;     // pixels taken
  double sum_x = 0.0;        // of their columns and rows
  double sum_y = 0.0;
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, ends included
  float strength = 0.0f;     // the largest score among them

  std::size_t box_width() const { return x1 - x0 + 1; }
  std::size_t box_height() const { return y1 - y0 + 1; }
};

// Visits the w × h pixels in row-major order; a qualifying pixel not yet
// taken starts a blob, which grows through a last-in-first-out stack over
// the left, right, upper and lower neighbours that qualify and are not yet
// taken (joining marks them taken). Each pixel popped adds to the blob;
// once more than `limit` pixels were popped the blob stops growing and keeps
// what it has. Blobs come in the order they were started.
std::vector<Blob> grow_blobs(std::size_t w, std::size_t h, base::FunctionRef<bool(std::size_t)> qualifies,
                             base::FunctionRef<float(std::size_t)> score, double limit);

}  // namespace osprane::pipeline::internal
