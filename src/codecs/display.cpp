#include "codecs/display.h"

#include <cmath>
#include <cstring>

#include "base/hash.h"
#include "base/text.h"
#include "base/parallel.h"
#include "codecs/icc.h"
#include "codecs/internal/guard.h"
#include "codecs/internal/lcms.h"

namespace osprane::codecs {
namespace {

namespace lcms = internal::lcms;

constexpr std::size_t DISPLAY_CHUNK_PIXELS = 16384;
constexpr double SINGULAR_BOUND = 1e-300;
constexpr double MIN_PRIMARIES_DETERMINANT = 0.000001;
constexpr float SRGB_MATCH_TOLERANCE = 0.0002f;
constexpr int BISECTION_STEPS = 24;
constexpr std::string_view FALLBACK_DESCRIPTION = "Display profile";
constexpr std::string_view TRANSFORM_FAILED = "display profile transform failed";
constexpr std::string_view DEGENERATE = "the profile's primaries are degenerate";
constexpr std::string_view TABLES_FAILED = "the profile's tables can't be applied";

using Failure = std::unexpected<std::string>;

std::string description_of(const std::optional<std::string>& text) {
  if (!text) return std::string(FALLBACK_DESCRIPTION);
  std::string_view rest = *text;
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  while (rest.starts_with(BOM)) rest.remove_prefix(BOM.size());
  rest = base::trim_white_space(rest);
  if (rest.empty()) return std::string(FALLBACK_DESCRIPTION);
  return std::string(rest);
}

bool finite(const color::Mat3& m) {
  for (const auto& row : m.m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

std::expected<color::Mat3, std::string> measured_to_xyz_d50(const lcms::Context& context,
                                                            const lcms::Profile& monitor) {
  const lcms::Profile working = lcms::linear_rec2020(context);
  const lcms::Transform t =
      lcms::transform(context, monitor, TYPE_RGB_FLT, working, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC);
  if (!t) return Failure(std::string(TABLES_FAILED));
  const float primaries[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float measured[9] = {};
  cmsDoTransform(t.get(), primaries, measured, 3);
  if (context.failed()) return Failure(std::string(TABLES_FAILED));
  color::Mat3 p;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) p.at(r, c) = measured[3 * c + r];
  if (!finite(p) || !(std::fabs(p.determinant()) >= MIN_PRIMARIES_DETERMINANT)) return Failure(std::string(DEGENERATE));
  return color::Mat3::mul(display::rec2020_to_xyz_d50(), p);
}

EngineTransformHandle shared(const std::shared_ptr<lcms::Context>& context, lcms::Transform transform) {
  if (!transform) return nullptr;
  return std::make_shared<const internal::EngineTransform>(internal::EngineTransform{context, std::move(transform)});
}

// An 8-bit RGBA transform (alpha copied), contained like every engine call.
EngineTransformHandle rgba_transform(const std::shared_ptr<lcms::Context>& context, const lcms::Profile& from,
                                     const lcms::Profile& to) {
  return internal::guarded_optional([&]() -> std::optional<EngineTransformHandle> {
           return shared(context, lcms::transform(*context, from, TYPE_RGBA_8, to, TYPE_RGBA_8,
                                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA));
         })
      .value_or(nullptr);
}

}  // namespace

namespace display {

std::optional<color::Mat3> white_balanced(const color::Mat3& m) {
  const double det = m.determinant();
  if (!(std::fabs(det) >= SINGULAR_BOUND)) return std::nullopt;
  const color::Mat3 inv = m.inverse_or_identity();
  color::Mat3 out = m;
  for (int c = 0; c < 3; ++c) {
    const double s = inv.at(c, 0) + inv.at(c, 1) + inv.at(c, 2);
    if (!std::isfinite(s) || !(s > 0.0)) return std::nullopt;
    for (int r = 0; r < 3; ++r) out.at(r, c) = m.at(r, c) * s;
  }
  return out;
}

color::Mat3 rec2020_to_xyz_d50() { return rgb_to_xyz_d50(color::REC2020); }

std::array<std::array<std::uint8_t, 256>, 3> curve_tables(const std::array<Trc, 3>& curves) {
  const Trc srgb = Trc::srgb();
  std::array<std::array<std::uint8_t, 256>, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < 256; ++i) {
      float t = srgb.to_linear(static_cast<float>(i) / 255.0f);
      t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
      float low = 0.0f, high = 1.0f, probe = 0.5f;
      for (int step = 0; step < BISECTION_STEPS; ++step) {
        if (t > curves[c].to_linear(probe)) {
          low = probe;
        } else {
          high = probe;
        }
        probe = 0.5f * (low + high);
      }
      const float entry = probe * 255.0f + 0.5f;
      out[c][i] = static_cast<std::uint8_t>(entry > 0.0f ? (entry < 255.0f ? entry : 255.0f) : 0.0f);
    }
  }
  return out;
}

bool matches_srgb(const Trc& curve) {
  const Trc srgb = Trc::srgb();
  for (int i = 0; i <= 32; ++i) {
    const float x = i == 32 ? 1.0f : static_cast<float>(i) / 32.0f;
    if (!(std::fabs(curve.to_linear(x) - srgb.to_linear(x)) <= SRGB_MATCH_TOLERANCE)) return false;
  }
  return true;
}

std::uint64_t hash(io::Bytes bytes) {
  base::SipHash13 h(0, 0);
  const std::uint64_t n = bytes.size();
  char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(n >> (8 * i));
  h.write(std::string_view(length, 8));
  h.write(io::as_chars(bytes));
  return h.finish() | 1;
}

std::expected<void, std::string> apply(const internal::EngineTransform& transform, std::span<raster::Rgba8> pixels) {
  const std::vector<raster::Rgba8> copy(pixels.begin(), pixels.end());
  const bool ok = internal::guarded_optional([&]() -> std::optional<bool> {
                    return lcms::transform_chunks(*transform.context, transform.transform, copy.data(),
                                                  sizeof(raster::Rgba8), pixels.data(), sizeof(raster::Rgba8),
                                                  pixels.size(), DISPLAY_CHUNK_PIXELS);
                  }).value_or(false);
  if (!ok) return Failure(std::string(TRANSFORM_FAILED));
  return {};
}

}  // namespace display

std::expected<DisplayProfile, std::string> DisplayProfile::from_icc(io::Bytes bytes) {
  if (bytes.size() > icc::MAX_OUTPUT_PROFILE_BYTES)
    return Failure("the profile is too large (" + std::to_string(bytes.size() / 1048576) + " MB)");
  auto context = std::make_shared<lcms::Context>();
  const lcms::Profile monitor = lcms::open(*context, bytes);
  if (!monitor) return Failure("not a valid ICC profile");
  if (lcms::data_space(monitor) != lcms::RGB_DATA)
    return Failure("not an RGB profile (a display profile describes an RGB device)");
  const std::uint32_t pcs = lcms::connection_space(monitor);
  if (pcs != lcms::XYZ_DATA && pcs != lcms::LAB_DATA) return Failure("unsupported profile connection space");
  const auto info = icc::parse(bytes);
  if (!info) return Failure("not a valid ICC profile");

  DisplayProfile out;
  out.description_ = description_of(info->description);
  out.uses_tables_ = cmsIsTag(monitor.get(), cmsSigAToB0Tag) || cmsIsTag(monitor.get(), cmsSigAToB1Tag) ||
                     cmsIsTag(monitor.get(), cmsSigBToA0Tag) || cmsIsTag(monitor.get(), cmsSigBToA1Tag);

  color::Mat3 device_to_xyz;
  std::optional<std::array<Trc, 3>> curves;
  if (const auto* matrix = std::get_if<IccMatrix>(&info->kind)) {
    device_to_xyz = matrix->to_xyz;
    if (!out.uses_tables_) curves = matrix->trc;
  } else {
    auto measured = measured_to_xyz_d50(*context, monitor);
    if (!measured) return Failure(std::move(measured.error()));
    device_to_xyz = *measured;
    out.uses_tables_ = true;
  }

  const color::Mat3 r = display::rec2020_to_xyz_d50();
  if (!(std::fabs(r.determinant()) >= SINGULAR_BOUND)) return Failure(std::string(DEGENERATE));
  const auto balanced = display::white_balanced(color::Mat3::mul(r.inverse_or_identity(), device_to_xyz));
  if (!balanced || !finite(*balanced)) return Failure(std::string(DEGENERATE));
  out.rgb_to_rec2020_ = *balanced;

  const lcms::Profile primaries =
      lcms::srgb_curves_with_colorants(*context, color::Mat3::mul(r, out.rgb_to_rec2020_));
  if (!curves) {
    auto lut = rgba_transform(context, primaries, monitor);
    if (!lut) return Failure(std::string(TABLES_FAILED));
    out.correction_.kind = Correction::Lut{std::move(lut)};
  } else if (display::matches_srgb((*curves)[0]) && display::matches_srgb((*curves)[1]) &&
             display::matches_srgb((*curves)[2])) {
    out.correction_.kind = Correction::Identity{};
  } else {
    out.correction_.kind = Correction::Curves{display::curve_tables(*curves)};
  }

  const lcms::Profile srgb = lcms::srgb(*context);
  out.from_srgb_transform_ = rgba_transform(context, srgb, monitor);
  if (!out.from_srgb_transform_) return Failure("can't convert sRGB to this profile");
  out.to_srgb_transform_ = rgba_transform(context, primaries, srgb);
  if (!out.to_srgb_transform_) return Failure("can't convert this profile to sRGB");
  out.hash_ = display::hash(bytes);
  context->clear_failures();
  return out;
}

DisplayProfile DisplayProfile::system() {
  if (const auto bytes = display::monitor_profile_bytes()) {
    if (auto profile = from_icc(*bytes)) return std::move(*profile);
  }
  // The program's own sRGB profile always builds.
  return *from_icc(icc::write_named(NamedSpace::Srgb));
}

std::expected<void, std::string> DisplayProfile::correct(raster::Image<raster::Rgba8>& image) const {
  struct Visit {
    raster::Image<raster::Rgba8>& image;
    std::expected<void, std::string> operator()(const Correction::Identity&) const { return {}; }
    std::expected<void, std::string> operator()(const Correction::Curves& c) const {
      const std::size_t n = image.pixels.size();
      base::parallel_ranges((n + DISPLAY_CHUNK_PIXELS - 1) / DISPLAY_CHUNK_PIXELS, [&](std::size_t begin, std::size_t end) {
        for (std::size_t chunk = begin; chunk < end; ++chunk) {
          const std::size_t last = std::min(n, (chunk + 1) * DISPLAY_CHUNK_PIXELS);
          for (std::size_t i = chunk * DISPLAY_CHUNK_PIXELS; i < last; ++i) {
            raster::Rgba8& p = image.pixels[i];
            for (int k = 0; k < 3; ++k) p[k] = c.tables[k][p[k]];
          }
        }
      });
      return {};
    }
    std::expected<void, std::string> operator()(const Correction::Lut& l) const {
      return display::apply(*l.transform, std::span<raster::Rgba8>(image.pixels.data(), image.pixels.size()));
    }
  };
  return std::visit(Visit{image}, correction_.kind);
}

std::expected<raster::Image<raster::Rgba8>, std::string> DisplayProfile::to_srgb(
    const raster::Image<raster::Rgba8>& image) const {
  raster::Image<raster::Rgba8> out = image;
  auto done = display::apply(*to_srgb_transform_, std::span<raster::Rgba8>(out.pixels.data(), out.pixels.size()));
  if (!done) return Failure(std::move(done.error()));
  return out;
}

std::expected<void, std::string> DisplayProfile::from_srgb(std::span<raster::Rgba8> pixels) const {
  return display::apply(*from_srgb_transform_, pixels);
}

}  // namespace osprane::codecs
