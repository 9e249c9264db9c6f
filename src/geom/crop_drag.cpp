#include "geom/crop_drag.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "geom/internal/straightened_frame.h"

namespace osprane::geom {

namespace {

using internal::StraightenedFrame;

constexpr std::array<std::string_view, 9> kHandleNames = {
    "topLeft", "topRight", "bottomRight", "bottomLeft", "top", "right", "bottom", "left", "move",
};

constexpr int kHalvings = 48;
constexpr int kOffsetSteps = 128;
constexpr int kOffsetHalvings = 40;
// No dragged edge comes nearer than this fraction of the shorter image side
// to the opposite edge.
constexpr double kMinSideFraction = 0.02;
constexpr double kMinAspect = 0.05;
constexpr double kMaxAspect = 20.0;

struct PixelRect {
  double x0, y0, x1, y1;
};

PixelRect lerp(const PixelRect& r, const PixelRect& t, double e) {
  return {r.x0 + e * (t.x0 - r.x0), r.y0 + e * (t.y0 - r.y0), r.x1 + e * (t.x1 - r.x1),
          r.y1 + e * (t.y1 - r.y1)};
}

// Whether a pixel rectangle fits the image at the crop's angle. Unturned
// crops are held to the exact border; turned ones get the inside tolerance,
// tested on the normalised rectangle that will be stored: a search ends on
// the edge of the tolerance, and testing the pixel values instead would let
// the stored crop fall one rounding step outside it.
class FitTest {
 public:
  FitTest(double angle, double W, double H) : frame_(angle, W, H), unturned_(angle == 0.0) {}

  bool operator()(const PixelRect& r) const {
    const double W = frame_.W, H = frame_.H;
    if (unturned_) return 0.0 <= r.x0 && 0.0 <= r.y0 && r.x1 <= W && r.y1 <= H;
    return frame_.contains(Rect{r.x0 / W, r.y0 / H, r.x1 / W, r.y1 / H});
  }

 private:
  StraightenedFrame frame_;
  bool unturned_;
};

struct EdgesMoved {
  bool x0, y0, x1, y1;
};

EdgesMoved edges_moved(CropHandle h) {
  switch (h) {
    case CropHandle::topLeft: return {true, true, false, false};
    case CropHandle::topRight: return {false, true, true, false};
    case CropHandle::bottomRight: return {false, false, true, true};
    case CropHandle::bottomLeft: return {true, false, false, true};
    case CropHandle::top: return {false, true, false, false};
    case CropHandle::right: return {false, false, true, false};
    case CropHandle::bottom: return {false, false, false, true};
    case CropHandle::left: return {true, false, false, false};
    case CropHandle::move: break;
  }
  return {false, false, false, false};
}

PixelRect move_whole(PixelRect p, double dx, double dy, const FitTest& fits) {
  const double tx = bisect_range([&](double t) { return fits({p.x0 + t * dx, p.y0, p.x1 + t * dx, p.y1}); });
  p = {p.x0 + tx * dx, p.y0, p.x1 + tx * dx, p.y1};
  const double ty = bisect_range([&](double t) { return fits({p.x0, p.y0 + t * dy, p.x1, p.y1 + t * dy}); });
  return {p.x0, p.y0 + ty * dy, p.x1, p.y1 + ty * dy};
}

PixelRect free_step(const PixelRect& r, EdgesMoved moved, double ex, double ey, double m,
                    const FitTest& fits) {
  PixelRect t = r;
  if (moved.x0) t.x0 = std::min(r.x0 + ex, r.x1 - m);
  if (moved.y0) t.y0 = std::min(r.y0 + ey, r.y1 - m);
  if (moved.x1) t.x1 = std::max(r.x1 + ex, r.x0 + m);
  if (moved.y1) t.y1 = std::max(r.y1 + ey, r.y0 + m);
  if (fits(t)) return t;
  return lerp(r, t, bisect_range([&](double e) { return fits(lerp(r, t, e)); }));
}

PixelRect ordered(double xa, double ya, double xb, double yb) {
  return {std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
}

// The resize of a handle other than `move` that keeps the aspect a.
class LockedResize {
 public:
  LockedResize(const PixelRect& p, CropHandle handle, double dx, double dy, double aspect, double W,
               double H, const FitTest& fits)
      : p_(p), handle_(handle), fits_(fits) {
    a_ = std::clamp(aspect, kMinAspect, kMaxAspect);
    const double m = kMinSideFraction * std::min(W, H);
    min_width_ = std::max(m, a_ * m);
    switch (handle) {
      case CropHandle::topLeft:
      case CropHandle::topRight:
      case CropHandle::bottomRight:
      case CropHandle::bottomLeft: {
        const bool left = handle == CropHandle::topLeft || handle == CropHandle::bottomLeft;
        const bool bottom = handle == CropHandle::bottomRight || handle == CropHandle::bottomLeft;
        sx_ = left ? -1.0 : 1.0;
        sy_ = bottom ? 1.0 : -1.0;
        fixed_x_ = left ? p.x1 : p.x0;
        fixed_y_ = bottom ? p.y0 : p.y1;
        const double moved_x = left ? p.x0 : p.x1;
        const double moved_y = bottom ? p.y1 : p.y0;
        const double width = sx_ * (dx + moved_x - fixed_x_);
        const double height = sy_ * (dy + moved_y - fixed_y_);
        width_ = std::max((width + a_ * height) / 2, min_width_);
        break;
      }
      case CropHandle::left:
      case CropHandle::right: {
        sx_ = handle == CropHandle::left ? -1.0 : 1.0;
        fixed_x_ = handle == CropHandle::left ? p.x1 : p.x0;
        const double moved_x = handle == CropHandle::left ? p.x0 : p.x1;
        width_ = std::max(sx_ * (dx + moved_x - fixed_x_), min_width_);
        span_ = H;
        break;
      }
      case CropHandle::top:
      case CropHandle::bottom:
      case CropHandle::move: {  // never reached: a move keeps its size
        sy_ = handle == CropHandle::top ? -1.0 : 1.0;
        fixed_y_ = handle == CropHandle::top ? p.y1 : p.y0;
        const double moved_y = handle == CropHandle::top ? p.y0 : p.y1;
        const double height = std::max(sy_ * (dy + moved_y - fixed_y_), std::max(m, m / a_));
        width_ = a_ * height;
        span_ = W;
        break;
      }
    }
    width_ = std::min(width_, 2 * std::max(W, a_ * H));
  }

  // The base rectangle when not even the minimum width can be placed.
  PixelRect result() const {
    PixelRect placed;
    if (!place(min_width_, placed)) return p_;
    const double w1 = std::max(width_, min_width_);
    if (place(w1, placed)) return placed;
    double lo = min_width_, hi = w1;
    for (int i = 0; i < kHalvings; ++i) {
      const double mid = (lo + hi) / 2;
      PixelRect candidate;
      if (place(mid, candidate)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    place(lo, placed);
    return placed;
  }

 private:
  bool is_corner() const { return static_cast<int>(handle_) <= static_cast<int>(CropHandle::bottomLeft); }
  bool is_horizontal_edge() const { return handle_ == CropHandle::left || handle_ == CropHandle::right; }

  PixelRect build(double w, double off) const {
    const double h = w / a_;
    if (is_corner()) return ordered(fixed_x_, fixed_y_, fixed_x_ + sx_ * w, fixed_y_ + sy_ * h);
    if (is_horizontal_edge()) {
      const double cy = (p_.y0 + p_.y1) / 2 + off;
      return ordered(fixed_x_, cy - h / 2, fixed_x_ + sx_ * w, cy + h / 2);
    }
    const double cx = (p_.x0 + p_.x1) / 2 + off;
    return ordered(cx - w / 2, fixed_y_, cx + w / 2, fixed_y_ + sy_ * h);
  }

  // A placement of width w: centred across its edge when it fits, else an
  // edge handle slides along its edge only as far as needed.
  bool place(double w, PixelRect& out) const {
    out = build(w, 0.0);
    if (fits_(out)) return true;
    if (is_corner()) return false;
    const double step = span_ / kOffsetSteps;
    for (int k = 1; k <= kOffsetSteps; ++k) {
      for (double sign : {1.0, -1.0}) {
        const double off = sign * k * step;
        if (!fits_(build(w, off))) continue;
        double outside = sign * (k - 1) * step;
        double inside = off;
        for (int i = 0; i < kOffsetHalvings; ++i) {
          const double mid = (outside + inside) / 2;
          if (fits_(build(w, mid))) {
            inside = mid;
          } else {
            outside = mid;
          }
        }
        out = build(w, inside);
        return true;
      }
    }
    return false;
  }

  PixelRect p_;
  CropHandle handle_;
  const FitTest& fits_;
  double a_ = 1.0;
  double min_width_ = 0.0;
  double width_ = 0.0;
  double sx_ = 1.0, sy_ = 1.0;
  double fixed_x_ = 0.0, fixed_y_ = 0.0;
  double span_ = 0.0;
};

bool finite(double v) { return std::isfinite(v); }

}  // namespace

std::string_view crop_handle_name(CropHandle handle) {
  return kHandleNames[std::min<std::size_t>(static_cast<std::size_t>(handle), kHandleNames.size() - 1)];
}

std::optional<CropHandle> crop_handle_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kHandleNames.size(); ++i) {
    if (kHandleNames[i] == name) return static_cast<CropHandle>(i);
  }
  return std::nullopt;
}

std::optional<CropHandle> crop_handle_from_number(int number) {
  if (number < 0 || number >= static_cast<int>(kHandleNames.size())) return std::nullopt;
  return static_cast<CropHandle>(number);
}

double bisect_range(base::FunctionRef<bool(double)> fits) {
  if (fits(1.0)) return 1.0;
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < kHalvings; ++i) {
    const double mid = (lo + hi) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

CropGeometry drag_crop(const CropGeometry& start, CropHandle handle, Point from, Point to, double W,
                       double H, std::optional<double> aspect) {
  const Rect& s = start.rect;
  if (!finite(from.x) || !finite(from.y) || !finite(to.x) || !finite(to.y) || !finite(W) ||
      !finite(H) || !finite(start.angle) || !finite(s.x0) || !finite(s.y0) || !finite(s.x1) ||
      !finite(s.y1)) {
    return start;
  }
  if (s.x1 <= s.x0 || s.y1 <= s.y0 || W <= 0.0 || H <= 0.0) return start;
  if (aspect && !(*aspect > 0.0 && finite(*aspect))) return start;

  CropGeometry base = CropGeometry::constrained(start, W, H);
  if (base.angle == 0.0) {
    Rect& r = base.rect;
    r = {std::clamp(r.x0, 0.0, 1.0), std::clamp(r.y0, 0.0, 1.0), std::clamp(r.x1, 0.0, 1.0),
         std::clamp(r.y1, 0.0, 1.0)};
  }
  const FitTest fits(base.angle, W, H);
  PixelRect p{base.rect.x0 * W, base.rect.y0 * H, base.rect.x1 * W, base.rect.y1 * H};

  const double dx = std::clamp((to.x - from.x) * W, -2 * W, 2 * W);
  const double dy = std::clamp((to.y - from.y) * H, -2 * H, 2 * H);

  if (handle == CropHandle::move) {
    p = move_whole(p, dx, dy, fits);
  } else if (!aspect) {
    const double m = kMinSideFraction * std::min(W, H);
    const EdgesMoved moved = edges_moved(handle);
    p = free_step(p, moved, dx, 0.0, m, fits);
    p = free_step(p, moved, 0.0, dy, m, fits);
  } else {
    p = LockedResize(p, handle, dx, dy, *aspect, W, H, fits).result();
  }

  const Rect result{p.x0 / W, p.y0 / H, p.x1 / W, p.y1 / H};
  if (!finite(result.x0) || !finite(result.y0) || !finite(result.x1) || !finite(result.y1)) return start;
  return {result, base.angle};
}

}  // namespace osprane::geom
