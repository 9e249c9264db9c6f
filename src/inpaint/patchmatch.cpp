#include "inpaint/patchmatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "base/parallel.h"
#include "inpaint/membrane.h"

namespace osprane::inpaint::patchmatch {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kBandMix = 0x2545F4914F6CDD1Dull;
// Rows of one band of a matching pass; bands never read each other's rows.
constexpr std::int64_t kBand = 16;
// Levels with fewer pixels run their bands and vote rows on the calling thread.
constexpr std::size_t kParallelPixels = 16384;
// Rows between two questions to the cancel callback in the row loops.
constexpr std::int64_t kCancelRows = 32;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMinSigma = 0.000001f;
constexpr float kMinWeight = 0.00000001f;

struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    state += kGolden;
    std::uint64_t z = state;
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
  }
};

struct Pos {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(Pos, Pos) = default;
};

struct Level {
  std::vector<float> pixels;
  std::vector<std::uint8_t> mask;
  std::int64_t w = 0, h = 0;
};

// The cancel callback behind a latch: once it said stop, every later
// question answers stop without calling it again.
class Stop {
 public:
  explicit Stop(base::FunctionRef<bool()> cancel) : cancel_(cancel) {}
  bool operator()() {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (!cancel_()) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
  }

 private:
  base::FunctionRef<bool()> cancel_;
  std::atomic<bool> stopped_{false};
};

// One pyramid level being solved.
class Solver {
 public:
  Solver(std::vector<float> image, const std::vector<std::uint8_t>& mask, std::int64_t w, std::int64_t h,
         std::int64_t channels, std::int64_t r, Stop& stop)
      : image_(std::move(image)), mask_(mask), w_(w), h_(h), c_(channels), r_(r), stop_(stop) {}

  // Summed-area table, valid patches and targets; false when cancelled.
  bool build() {
    const std::int64_t sw = w_ + 1;
    std::vector<std::int32_t> sat(static_cast<std::size_t>(sw * (h_ + 1)), 0);
    for (std::int64_t y = 0; y < h_; ++y) {
      if (y % kCancelRows == 0 && stop_()) return false;
      std::int32_t run = 0;
      for (std::int64_t x = 0; x < w_; ++x) {
        run += mask_[idx(x, y)] ? 1 : 0;
        sat[static_cast<std::size_t>((y + 1) * sw + x + 1)] = sat[static_cast<std::size_t>(y * sw + x + 1)] + run;
      }
    }
    const auto holes_in = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
      x0 = std::max<std::int64_t>(x0, 0), y0 = std::max<std::int64_t>(y0, 0);
      x1 = std::min(x1, w_ - 1), y1 = std::min(y1, h_ - 1);
      const auto at = [&](std::int64_t x, std::int64_t y) { return sat[static_cast<std::size_t>(y * sw + x)]; };
      return at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
    };
    valid_.assign(static_cast<std::size_t>(w_ * h_), 0);
    target_.assign(static_cast<std::size_t>(w_ * h_), 0);
    for (std::int64_t y = 0; y < h_; ++y) {
      if (y % kCancelRows == 0 && stop_()) return false;
      for (std::int64_t x = 0; x < w_; ++x) {
        const std::int64_t holes = holes_in(x - r_, y - r_, x + r_, y + r_);
        target_[idx(x, y)] = holes > 0 ? 1 : 0;
        if (x >= r_ && x + r_ < w_ && y >= r_ && y + r_ < h_ && holes == 0) {
          valid_[idx(x, y)] = 1;
          valid_list_.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
        }
      }
    }
    return true;
  }

  bool has_valid() const { return !valid_list_.empty(); }
  bool is_target(std::int64_t x, std::int64_t y) const { return target_[idx(x, y)] != 0; }

  // A random valid position for every target, or the doubled match of the
  // previous level when that is valid here; false when cancelled.
  bool init_field(std::uint64_t level, std::uint64_t seed, const std::vector<Pos>* previous, std::int64_t prev_w) {
    field_.assign(static_cast<std::size_t>(w_ * h_), Pos{});
    dist_.assign(static_cast<std::size_t>(w_ * h_), kInf);
    SplitMix64 rng{(level << 20) ^ seed ^ kGolden};
    for (std::int64_t y = 0; y < h_; ++y) {
      if (y % kCancelRows == 0 && stop_()) return false;
      for (std::int64_t x = 0; x < w_; ++x) {
        if (!is_target(x, y)) continue;
        bool taken = false;
        if (previous) {
          const auto k = static_cast<std::size_t>(x / 2 + prev_w * (y / 2));
          if (k < previous->size()) {
            const Pos p = (*previous)[k];
            const Pos c{static_cast<std::int32_t>(2 * static_cast<std::int64_t>(p.x) + (x & 1)),
                        static_cast<std::int32_t>(2 * static_cast<std::int64_t>(p.y) + (y & 1))};
            if (usable(c)) {
              field_[idx(x, y)] = c;
              taken = true;
            }
          }
        }
        if (!taken) field_[idx(x, y)] = valid_list_[static_cast<std::size_t>(rng.next() % valid_list_.size())];
      }
    }
    return true;
  }

  // The exact distance of every target to its current source.
  bool measure() {
    for (std::int64_t y = 0; y < h_; ++y) {
      if (y % kCancelRows == 0 && stop_()) return false;
      for (std::int64_t x = 0; x < w_; ++x)
        if (is_target(x, y)) dist_[idx(x, y)] = dist(x, y, field_[idx(x, y)], kInf);
    }
    return true;
  }

  // One matching pass over every band.
  void pass(std::uint64_t g, std::uint64_t seed_value, std::int64_t radius) {
    const std::int64_t bands = (h_ + kBand - 1) / kBand;
    const auto run = [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b) patchmatch(static_cast<std::int64_t>(b), g, seed_value, radius);
    };
    if (static_cast<std::size_t>(w_ * h_) < kParallelPixels) run(0, static_cast<std::size_t>(bands));
    else base::parallel_ranges(static_cast<std::size_t>(bands), run);
  }

  // Re-synthesises the hole pixels from the matches that overlap them.
  void vote() {
    std::vector<float> finite;
    for (std::size_t i = 0; i < dist_.size(); ++i)
      if (target_[i] && std::isfinite(dist_[i])) finite.push_back(dist_[i]);
    float sigma = 1.0f;
    if (!finite.empty()) {
      const std::size_t n = finite.size();
      const std::size_t rank = std::min(3 * n / 4, n - 1);
      std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(rank), finite.end());
      sigma = std::max(finite[rank], kMinSigma);
    }
    std::vector<float> next = image_;
    const auto row = [&](std::int64_t y) {
      if (stop_()) return;
      std::vector<double> sum(static_cast<std::size_t>(c_));
      for (std::int64_t x = 0; x < w_; ++x) {
        if (!mask_[idx(x, y)]) continue;
        std::fill(sum.begin(), sum.end(), 0.0);
        double total = 0.0;
        for (std::int64_t dy = -r_; dy <= r_; ++dy) {
          const std::int64_t qy = y + dy;
          if (qy < 0 || qy >= h_) continue;
          for (std::int64_t dx = -r_; dx <= r_; ++dx) {
            const std::int64_t qx = x + dx;
            if (qx < 0 || qx >= w_ || !is_target(qx, qy)) continue;
            const float dq = dist_[idx(qx, qy)];
            if (!std::isfinite(dq)) continue;
            const float weight = std::max(std::exp(-dq / (2.0f * sigma)), kMinWeight);
            const Pos s = field_[idx(qx, qy)];
            const float* src = &image_[idx(s.x - dx, s.y - dy) * static_cast<std::size_t>(c_)];
            for (std::int64_t c = 0; c < c_; ++c) sum[static_cast<std::size_t>(c)] += weight * src[c];
            total += weight;
          }
        }
        if (total > 0.0) {
          float* dst = &next[idx(x, y) * static_cast<std::size_t>(c_)];
          for (std::int64_t c = 0; c < c_; ++c) dst[c] = static_cast<float>(sum[static_cast<std::size_t>(c)] / total);
        }
      }
    };
    if (static_cast<std::size_t>(w_ * h_) < kParallelPixels) {
      for (std::int64_t y = 0; y < h_; ++y) row(y);
    } else {
      base::parallel_ranges(static_cast<std::size_t>(h_), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) row(static_cast<std::int64_t>(y));
      });
    }
    image_ = std::move(next);
  }

  std::vector<float>& image() { return image_; }
  std::vector<Pos>& field() { return field_; }

 private:
  std::size_t idx(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * w_ + x); }

  bool usable(Pos c) const { return c.x >= 0 && c.y >= 0 && c.x < w_ && c.y < h_ && valid_[idx(c.x, c.y)]; }

  // Mean squared difference of the target patch at (x, y), clipped to the
  // level, and the source patch at s; +infinity as soon as a row of the
  // patch pushes the sum past what `limit` allows.
  float dist(std::int64_t x, std::int64_t y, Pos s, float limit) const {
    const std::int64_t p = 2 * r_ + 1;
    const float bound = limit * static_cast<float>(c_) * static_cast<float>(p * p);
    float sum = 0.0f;
    std::int64_t count = 0;
    for (std::int64_t dy = -r_; dy <= r_; ++dy) {
      const std::int64_t ty = y + dy;
      if (ty >= 0 && ty < h_) {
        for (std::int64_t dx = -r_; dx <= r_; ++dx) {
          const std::int64_t tx = x + dx;
          if (tx < 0 || tx >= w_) continue;
          const float* t = &image_[idx(tx, ty) * static_cast<std::size_t>(c_)];
          const float* o = &image_[idx(s.x + dx, s.y + dy) * static_cast<std::size_t>(c_)];
          for (std::int64_t c = 0; c < c_; ++c) {
            const float d = t[c] - o[c];
            sum += d * d;
          }
          count += c_;
        }
      }
      if (sum > bound) return kInf;
    }
    return count > 0 ? sum / static_cast<float>(count) : kInf;
  }

  void patchmatch(std::int64_t band, std::uint64_t g, std::uint64_t seed_value, std::int64_t radius) {
    if (stop_()) return;
    SplitMix64 rng{(g << 40) ^ (static_cast<std::uint64_t>(band) * kBandMix) ^ seed_value ^ kGolden};
    const bool backward = (g & 1) != 0;
    const std::int64_t d = backward ? -1 : 1;
    const std::int64_t y0 = band * kBand, y1 = std::min(y0 + kBand, h_);
    const auto offset = [&](std::uint64_t span) {
      return static_cast<std::int64_t>(rng.next() % static_cast<std::uint64_t>(2 * span + 1)) - static_cast<std::int64_t>(span);
    };
    for (std::int64_t yi = 0; yi < y1 - y0; ++yi) {
      const std::int64_t y = backward ? y1 - 1 - yi : y0 + yi;
      for (std::int64_t xi = 0; xi < w_; ++xi) {
        const std::int64_t x = backward ? w_ - 1 - xi : xi;
        if (!is_target(x, y)) continue;
        Pos s = field_[idx(x, y)];
        float best = dist_[idx(x, y)];
        const auto try_candidate = [&](Pos c) {
          if (!usable(c) || c == s) return;
          const float nd = dist(x, y, c, best);
          if (nd < best) {
            s = c;
            best = nd;
          }
        };
        if (x - d >= 0 && x - d < w_) {
          Pos c = field_[idx(x - d, y)];
          c.x = static_cast<std::int32_t>(c.x + d);
          try_candidate(c);
        }
        if (y - d >= y0 && y - d < y1) {
          Pos c = field_[idx(x, y - d)];
          c.y = static_cast<std::int32_t>(c.y + d);
          try_candidate(c);
        }
        for (std::int64_t span = radius; span > 0; span /= 2) {
          const std::int64_t dx = offset(static_cast<std::uint64_t>(span));
          const std::int64_t dy = offset(static_cast<std::uint64_t>(span));
          if (dx == 0 && dy == 0) continue;
          const Pos c{static_cast<std::int32_t>(s.x + dx), static_cast<std::int32_t>(s.y + dy)};
          if (!usable(c)) continue;
          const float nd = dist(x, y, c, best);
          if (nd < best) {
            s = c;
            best = nd;
          }
        }
        field_[idx(x, y)] = s;
        dist_[idx(x, y)] = best;
      }
    }
  }

  std::vector<float> image_;
  const std::vector<std::uint8_t>& mask_;
  std::int64_t w_, h_, c_, r_;
  Stop& stop_;
  std::vector<std::uint8_t> valid_;
  std::vector<Pos> valid_list_;
  std::vector<std::uint8_t> target_;
  std::vector<Pos> field_;
  std::vector<float> dist_;
};

// The larger side of the bounding box of the hole pixels.
std::int64_t hole_extent(std::span<const std::uint8_t> mask, std::int64_t w, std::int64_t h) {
  std::int64_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      if (mask[static_cast<std::size_t>(y * w + x)]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  return std::max(x1 + 1 - x0, y1 + 1 - y0);
}

Level half_level(const Level& fine, std::int64_t channels) {
  Level out;
  out.w = fine.w - fine.w / 2;
  out.h = fine.h - fine.h / 2;
  out.pixels.assign(static_cast<std::size_t>(out.w * out.h * channels), 0.0f);
  out.mask.assign(static_cast<std::size_t>(out.w * out.h), 0);
  std::vector<float> sum(static_cast<std::size_t>(channels));
  for (std::int64_t Y = 0; Y < out.h; ++Y) {
    for (std::int64_t X = 0; X < out.w; ++X) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      int count = 0;
      bool hole = false;
      const std::int64_t xs[4] = {2 * X, 2 * X + 1, 2 * X, 2 * X + 1};
      const std::int64_t ys[4] = {2 * Y, 2 * Y, 2 * Y + 1, 2 * Y + 1};
      for (int k = 0; k < 4; ++k) {
        if (xs[k] >= fine.w || ys[k] >= fine.h) continue;
        const auto i = static_cast<std::size_t>(ys[k] * fine.w + xs[k]);
        if (fine.mask[i]) {
          hole = true;
          continue;
        }
        for (std::int64_t c = 0; c < channels; ++c)
          sum[static_cast<std::size_t>(c)] += fine.pixels[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        ++count;
      }
      const auto o = static_cast<std::size_t>(Y * out.w + X);
      out.mask[o] = hole ? 1 : 0;
      if (count > 0)
        for (std::int64_t c = 0; c < channels; ++c)
          out.pixels[o * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
              sum[static_cast<std::size_t>(c)] / static_cast<float>(count);
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<float>> complete(std::size_t width, std::size_t height, std::size_t channels,
                                           std::span<const float> pixels, std::span<const std::uint8_t> mask,
                                           const CompleteParams& params) {
  Completion c = complete_with(width, height, channels, pixels, mask, params, [] { return false; });
  if (c.outcome != Outcome::Completed) return std::nullopt;
  return std::move(c.pixels);
}

Completion complete_with(std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
                         std::span<const std::uint8_t> mask, const CompleteParams& params,
                         base::FunctionRef<bool()> cancel) {
  const Completion not_possible{Outcome::NotPossible, {}};
  const Completion cancelled{Outcome::Cancelled, {}};
  if (channels == 0) return not_possible;
  const auto n = base::checked_mul(width, height);
  if (!n) return not_possible;
  const auto total = base::checked_mul(*n, channels);
  if (!total || mask.size() != *n || pixels.size() != *total) return not_possible;
  if (std::none_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; }))
    return {Outcome::Completed, std::vector<float>(pixels.begin(), pixels.end())};

  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  const auto ch = static_cast<std::int64_t>(channels);
  // A patch wider than the image has no valid position; bounding the radius
  // by the image keeps the arithmetic in range.
  const std::int64_t r = static_cast<std::int64_t>(std::min<std::uint64_t>(
      std::max<std::uint64_t>(params.patch_radius, 1), static_cast<std::uint64_t>(std::max(w, h))));
  const std::int64_t p = 2 * r + 1;
  Stop stop(cancel);

  std::vector<Level> levels;
  std::vector<std::int64_t> extents;
  levels.push_back({std::vector<float>(pixels.begin(), pixels.end()), std::vector<std::uint8_t>(mask.begin(), mask.end()), w, h});
  extents.push_back(hole_extent(mask, w, h));
  for (;;) {
    if (stop()) return cancelled;
    const Level& last = levels.back();
    if (extents.back() <= 2 * p || last.w / 2 < 3 * p || last.h / 2 < 3 * p) break;
    Level next = half_level(last, ch);
    levels.push_back(std::move(next));
    extents.push_back((extents.back() + 1) / 2);
  }

  const std::size_t count = levels.size();
  std::vector<float> prev_image;
  std::vector<Pos> prev_field;
  bool has_prev_field = false;
  std::int64_t prev_w = 0, prev_h = 0;
  for (std::size_t li = count; li-- > 0;) {
    if (stop()) return cancelled;
    const Level& level = levels[li];
    std::vector<float> image = level.pixels;
    if (li == count - 1) {
      image = membrane::membrane_fill(static_cast<std::size_t>(level.w), static_cast<std::size_t>(level.h), channels,
                                      image, level.mask);
    } else {
      for (std::int64_t y = 0; y < level.h; ++y)
        for (std::int64_t x = 0; x < level.w; ++x) {
          const auto i = static_cast<std::size_t>(y * level.w + x);
          if (!level.mask[i]) continue;
          const auto j = static_cast<std::size_t>(std::min(y / 2, prev_h - 1) * prev_w + std::min(x / 2, prev_w - 1));
          for (std::int64_t c = 0; c < ch; ++c)
            image[i * channels + static_cast<std::size_t>(c)] = prev_image[j * channels + static_cast<std::size_t>(c)];
        }
    }
    Solver solver(std::move(image), level.mask, level.w, level.h, ch, r, stop);
    if (!solver.build()) return cancelled;
    if (!solver.has_valid()) {
      if (li == 0) return not_possible;
      prev_image = std::move(solver.image());
      has_prev_field = false;
      prev_w = level.w;
      prev_h = level.h;
      continue;
    }
    if (!solver.init_field(li, params.seed, has_prev_field ? &prev_field : nullptr, prev_w)) return cancelled;

    const std::uint64_t k = count - li - 1;
    const bool coarsest = li == count - 1;
    const bool large = !coarsest && static_cast<std::uint64_t>(extents[li]) > params.large_hole;
    std::uint64_t iterations = params.iterations, passes = params.passes;
    if (large) {
      iterations = passes = 1;
    } else if (!coarsest) {
      iterations = std::max(k >= 64 ? 0 : params.iterations >> k, params.min_iterations);
    }
    const std::int64_t longest = std::max(level.w, level.h);
    for (std::uint64_t t = 0; t < iterations; ++t) {
      if (!solver.measure()) return cancelled;
      const std::int64_t radius = large ? 2 : (coarsest || t == 0) ? longest : std::min(longest, 4 * p);
      for (std::uint64_t pi = 0; pi < passes; ++pi) {
        if (stop()) return cancelled;
        solver.pass(t * passes + pi, li * 1000 + params.seed + t, radius);
      }
      if (stop()) return cancelled;
      solver.vote();
      if (stop()) return cancelled;
    }
    prev_image = std::move(solver.image());
    prev_field = std::move(solver.field());
    has_prev_field = true;
    prev_w = level.w;
    prev_h = level.h;
  }
  return {Outcome::Completed, std::move(prev_image)};
}

}  // namespace osprane::inpaint::patchmatch
