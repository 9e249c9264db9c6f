#include "pipeline/internal/blobs.h"

#include <algorithm>

namespace osprane::pipeline::internal {

std::vector<Blob> grow_blobs(std::size_t w, std::size_t h, base::FunctionRef<bool(std::size_t)> qualifies,
                             base::FunctionRef<float(std::size_t)> score, double limit) {
  std::vector<Blob> blobs;
  std::vector<std::uint8_t> taken(w * h, 0);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < w * h; ++start) {
    if (taken[start] || !qualifies(start)) continue;
    taken[start] = 1;
    stack.assign(1, start);
    Blob b;
    b.x0 = b.x1 = start % w;
    b.y0 = b.y1 = start / w;
    b.strength = score(start);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      const std::size_t x = i % w, y = i / w;
      ++b.count;
      b.sum_x += static_cast<double>(x);
      b.sum_y += static_cast<double>(y);
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      b.strength = std::max(b.strength, score(i));
      if (static_cast<double>(b.count) > limit) break;
      const auto offer = [&](std::size_t j) {
        if (taken[j] || !qualifies(j)) return;
        taken[j] = 1;
        stack.push_back(j);
      };
      if (x > 0) offer(i - 1);
      if (x + 1 < w) offer(i + 1);
      if (y > 0) offer(i - w);
      if (y + 1 < h) offer(i + w);
    }
    blobs.push_back(b);
  }
  return blobs;
}

}  // namespace osprane::pipeline::internal
