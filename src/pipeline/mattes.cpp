#include "pipeline/mattes.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "develop/local/mask_shape.h"
#include "develop/local/seg_mask.h"
#include "pipeline/geometry.h"
#include "raster/blur.h"
#include "raster/orient.h"

namespace osprane::pipeline::masks {
namespace {

using develop::settings::MaskShape;
using develop::settings::SegMask;
using raster::Image;
using raster::PixelList;

constexpr MatteKind kPartKinds[] = {MatteKind::Skin, MatteKind::Hair, MatteKind::Teeth, MatteKind::Glasses};

// Part names and the matte each selects, the first keyword found wins.
constexpr std::pair<std::string_view, MatteKind> kPartKeywords[] = {
    {"skin", MatteKind::Skin}, {"hair", MatteKind::Hair}, {"teeth", MatteKind::Teeth}, {"glasses", MatteKind::Glasses}};

// Names that stand for the whole person.
constexpr std::string_view kWholePerson[] = {"entire person", "entireperson", "person"};

// Output pixel centres to source pixels of the oriented, unresized source.
geom::Affine out_to_source_pixels(const geometry::Frame& frame, std::size_t w, std::size_t h) {
  const geom::Affine m = frame.out_to_norm(w, h);
  return {m.a * frame.ow, m.b * frame.oh, m.c * frame.ow, m.d * frame.oh, m.e * frame.ow, m.f * frame.oh};
}

std::size_t reduction_factor(double ratio) {
  if (!(ratio >= 2.0)) return 1;
  const double f = std::floor(ratio);
  return f >= static_cast<double>(kMaxMatteReduction) ? kMaxMatteReduction : static_cast<std::size_t>(f);
}

}  // namespace

double long_side_out(const geometry::Frame& frame, std::size_t w) {
  return std::max(frame.ow, frame.oh) * static_cast<double>(w) / ((frame.crop.rect.x1 - frame.crop.rect.x0) * frame.ow);
}

std::optional<SegGrid> SegGrid::decode(const SegMask& mask) {
  auto logits = mask.logits();
  if (!logits) return std::nullopt;
  const auto bounds = mask.bounds();
  if (!bounds) return std::nullopt;
  return SegGrid{std::move(*logits), mask.side, *bounds};
}

float SegGrid::logit(double x, double y) const {
  const float fs = static_cast<float>(side);
  const float last = fs - 1.0f;
  const auto axis = [&](double p, double p0, double p1) {
    const float fp = static_cast<float>(p), f0 = static_cast<float>(p0), f1 = static_cast<float>(p1);
    float u = fs * (fp - f0) / (f1 - f0) - 0.5f;
    if (u < 0.0f || std::isnan(u)) u = 0.0f;
    if (u > last) u = last;
    return u;
  };
  const float u = axis(x, rect.x0, rect.x1), v = axis(y, rect.y0, rect.y1);
  const std::size_t i = static_cast<std::size_t>(std::floor(u)), j = static_cast<std::size_t>(std::floor(v));
  const std::size_t s = side, i1 = std::min(i + 1, s - 1), j1 = std::min(j + 1, s - 1);
  const auto cell = [&](std::size_t ci, std::size_t cj) {
    const std::size_t k = cj * s + ci;
    return k < logits.size() ? logits[k] : kOutsideLogit;
  };
  const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j);
  const float top = cell(i, j) * (1.0f - fx) + cell(i1, j) * fx;
  const float bottom = cell(i, j1) * (1.0f - fx) + cell(i1, j1) * fx;
  return top * (1.0f - fy) + bottom * fy;
}

void Mattes::push(MatteKind kind, Matte image) {
  if (image.width == 0 || image.height == 0) return;
  const auto n = base::checked_mul(image.width, image.height);
  if (!n || *n != image.pixels.size()) return;
  entries_.emplace_back(kind, std::move(image));
}

std::size_t Mattes::bytes() const {
  std::size_t total = 0;
  for (const auto& [kind, image] : entries_) total += image.pixels.size();
  return total;
}

std::vector<const Matte*> Mattes::for_shape(const MaskShape& shape) const {
  std::vector<MatteKind> wanted;
  const auto person_or_parts = [&] {
    const bool has_person =
        std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.first == MatteKind::Person; });
    if (has_person) wanted = {MatteKind::Person};
    else wanted.assign(std::begin(kPartKinds), std::end(kPartKinds));
  };
  if (shape.is<MaskShape::Subject>()) {
    person_or_parts();
  } else if (shape.is<MaskShape::Sky>()) {
    wanted = {MatteKind::Sky};
  } else if (const auto* people = shape.as<MaskShape::People>()) {
    std::vector<std::string> names;
    for (const std::string& part : people->parts) names.push_back(base::to_lower(part));
    const bool whole = names.empty() || std::any_of(names.begin(), names.end(), [](const std::string& n) {
                         return std::find(std::begin(kWholePerson), std::end(kWholePerson), n) != std::end(kWholePerson);
                       });
    if (whole) {
      person_or_parts();
    } else {
      for (const std::string& name : names) {
        for (const auto& [keyword, kind] : kPartKeywords) {
          if (name.find(keyword) != std::string::npos) {
            wanted.push_back(kind);
            break;
          }
        }
      }
    }
  }
  std::vector<const Matte*> out;
  for (const auto& [kind, image] : entries_)
    if (std::find(wanted.begin(), wanted.end(), kind) != wanted.end()) out.push_back(&image);
  return out;
}

Image<float> box_down(const Matte& image, std::size_t factor) {
  factor = std::max<std::size_t>(factor, 1);
  const std::size_t W = image.width, H = image.height;
  const std::size_t gw = std::max<std::size_t>((W + factor - 1) / factor, 1);
  const std::size_t gh = std::max<std::size_t>((H + factor - 1) / factor, 1);
  raster::detail::checked_pixel_count(image, "box_down");
  Image<float> grid{PixelList<float>::uninitialized(gw * gh), gw, gh};
  const std::uint8_t* in = image.pixels.data();
  raster::par_rows(grid.pixels, gw, [&](std::size_t j, std::span<float> row) {
    const std::size_t y0 = j * factor, y1 = std::min((j + 1) * factor, H);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t x0 = i * factor, x1 = std::min((i + 1) * factor, W);
      std::uint64_t sum = 0, count = 0;
      for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) sum += in[y * W + x];
      count = (y1 > y0 && x1 > x0) ? (y1 - y0) * (x1 - x0) : 0;
      row[i] = count == 0 ? 0.0f : static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
    }
  });
  return grid;
}

float bilinear(const Image<float>& grid, double x, double y) {
  const std::size_t gw = grid.width, gh = grid.height;
  if (gw == 0 || gh == 0) return 0.0f;
  const double u = std::clamp(x, -1.0, static_cast<double>(gw) + 1.0) - 0.5;
  const double v = std::clamp(y, -1.0, static_cast<double>(gh) + 1.0) - 0.5;
  const double fi = std::floor(u), fj = std::floor(v);
  const auto index = [](double k, std::size_t n) {
    return static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(n - 1)));
  };
  const std::size_t i0 = index(fi, gw), i1 = index(fi + 1.0, gw), j0 = index(fj, gh), j1 = index(fj + 1.0, gh);
  const float fx = static_cast<float>(u - fi), fy = static_cast<float>(v - fj);
  const float* g = grid.pixels.data();
  const float top = g[j0 * gw + i0] * (1.0f - fx) + g[j0 * gw + i1] * fx;
  const float bottom = g[j1 * gw + i0] * (1.0f - fx) + g[j1 * gw + i1] * fx;
  return top * (1.0f - fy) + bottom * fy;
}

Image<float> matte_alpha(std::span<const Matte* const> mattes, const geometry::Frame& frame, std::size_t w,
                         std::size_t h) {
  Image<float> plane{PixelList<float>(w * h), w, h};
  const double lout = std::max(long_side_out(frame, w), 1e-9);
  const geom::Affine to_source = out_to_source_pixels(frame, w, h);
  for (const Matte* matte : mattes) {
    std::optional<Matte> turned;
    if (frame.orient != geom::Orientation::Normal) turned = raster::oriented(*matte, frame.orient);
    const Matte& m = turned ? *turned : *matte;
    const double ratio = static_cast<double>(m.width) / frame.ow * std::max(frame.ow, frame.oh) / lout;
    const Image<float> grid = box_down(m, reduction_factor(ratio));
    const double gx = static_cast<double>(grid.width) / frame.ow, gy = static_cast<double>(grid.height) / frame.oh;
    raster::par_rows(plane.pixels, w, [&](std::size_t y, std::span<float> row) {
      for (std::size_t x = 0; x < row.size(); ++x) {
        geom::Point s;
        if (frame.warp) {
          const auto point = frame.warp->frame(to_source, static_cast<double>(x), static_cast<double>(y));
          if (!point) continue;
          s = point->source;
        } else {
          s = geom::Affine::apply(to_source, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
        }
        const float v = bilinear(grid, s.x * gx, s.y * gy) / 255.0f;
        if (v > row[x]) row[x] = v;
      }
    });
  }
  return plane;
}

Image<float> seg_alpha(const std::optional<SegMask>& seg, std::span<const SegMask> detail, double edge,
                       const geometry::Frame& frame, std::size_t w, std::size_t h) {
  Image<float> plane{PixelList<float>(w * h), w, h};
  const double e = std::isnan(edge) ? 0.0 : std::clamp(edge / 100.0, -1.0, 1.0);
  const float gain = e < 0.0 ? static_cast<float>(1.0 - 7.0 * e) : 1.0f;
  std::optional<SegGrid> main;
  if (seg) main = SegGrid::decode(*seg);
  std::vector<SegGrid> details;
  for (std::size_t i = 0; i < detail.size() && i < kMaxDetailGrids; ++i)
    if (auto grid = SegGrid::decode(detail[i])) details.push_back(std::move(*grid));
  if (!main && details.empty()) return plane;
  const geom::Affine to_norm = frame.out_to_norm(w, h);
  // sample_seg: one row of the plane.
  raster::par_rows(plane.pixels, w, [&](std::size_t y, std::span<float> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const geom::Point p = geom::Affine::apply(to_norm, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
      bool covered = false;
      float m = 0.0f;
      for (const SegGrid& g : details) {
        if (!g.contains(p.x, p.y)) continue;
        const float l = g.logit(p.x, p.y);
        if (!covered || l > m) m = l;
        covered = true;
      }
      if (!covered) m = main ? main->logit(p.x, p.y) : kOutsideLogit;
      row[x] = 1.0f / (1.0f + std::exp(-m * gain));
    }
  });
  if (e > 0.0) {
    const double sigma = std::max(0.02 * e * long_side_out(frame, w), 0.5);
    plane = raster::gaussian(plane, static_cast<float>(sigma));
  }
  return plane;
}

}  // namespace osprane::pipeline::masks
