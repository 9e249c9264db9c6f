#include "pipeline/output.h"
#include "color/transfer.h"

#include <cmath>
#include <string>

namespace osprane::pipeline::output {
namespace {

// Clamps to 0..1 with a NaN passing through both comparisons unchanged.
float clamp_unit(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

struct Alias {
  std::string_view name;
  OutputSpace space;
};

constexpr std::array<Alias, 13> ALIASES = {{
    {"srgb", OutputSpace::Srgb},
    {"p3", OutputSpace::DisplayP3},
    {"displayp3", OutputSpace::DisplayP3},
    {"adobergb", OutputSpace::AdobeRgb},
    {"adobergb1998", OutputSpace::AdobeRgb},
    {"adobergb1998compatible", OutputSpace::AdobeRgb},
    // There is no separate wide-gamut space; the name is taken as Adobe RGB.
    {"widegamutrgb", OutputSpace::AdobeRgb},
    {"prophoto", OutputSpace::ProPhoto},
    {"prophotorgb", OutputSpace::ProPhoto},
    {"rommrgb", OutputSpace::ProPhoto},
    {"rec2020", OutputSpace::Rec2020},
    {"bt2020", OutputSpace::Rec2020},
    {"itur2020", OutputSpace::Rec2020},
}};

}  // namespace

float OutputTrc::encode(float linear) const {
  const float v = clamp_unit(linear);
  switch (kind) {
    case Kind::Srgb:
      return color::srgb_encode(v);
    case Kind::Gamma:
      return std::pow(v, 1.0f / exponent);
    case Kind::Rec709:
      return v < 0.018f ? 4.5f * v : 1.099f * std::pow(v, 0.45f) - 0.099f;
  }
  return v;
}

float OutputTrc::decode(float encoded) const {
  const float e = clamp_unit(encoded);
  switch (kind) {
    case Kind::Srgb:
      return color::srgb_decode(e);
    case Kind::Gamma:
      return std::pow(e, exponent);
    case Kind::Rec709:
      return e < 0.081f ? e / 4.5f : std::pow((e + 0.099f) / 1.099f, 2.2222223f);
  }
  return e;
}

std::optional<OutputSpace> parse_space(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  for (const Alias& alias : ALIASES) {
    if (alias.name == key) return alias.space;
  }
  return std::nullopt;
}

OutputTrc trc(OutputSpace space) {
  const codecs::Trc curve = codecs::named_curve(space);
  switch (curve.kind()) {
    case codecs::Trc::Kind::Gamma: return OutputTrc::gamma(std::get<codecs::Trc::Gamma>(curve.curve).exponent);
    case codecs::Trc::Kind::Rec709: return OutputTrc::rec709();
    default: return OutputTrc::srgb();
  }
}

std::array<float, 3> luma(OutputSpace space) {
  if (space == OutputSpace::Srgb) return {0.2126f, 0.7152f, 0.0722f};
  const auto y = rgb_space(space).luma();
  return {static_cast<float>(y[0]), static_cast<float>(y[1]), static_cast<float>(y[2])};
}

color::Mat3 from_working(OutputSpace space) { return color::REC2020.to_space(rgb_space(space)); }

raster::Image<raster::Rgba8> DeepImage::to_rgba8() const {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  raster::Image<raster::Rgba8> out{raster::PixelList<raster::Rgba8>(0), w, h};
  out.pixels = raster::PixelList<raster::Rgba8>(out.pixel_count());
  const std::size_t total = out.pixel_count();
  std::visit(
      [&](const auto& values) {
        using V = typename std::remove_cvref_t<decltype(values)>::value_type;
        const std::size_t n = std::min(values.size() / 3, total);
        const OutputTrc curve = output::trc(space);
        auto to_byte = [&](V v) -> std::uint8_t {
          if constexpr (std::is_same_v<V, std::uint16_t>) {
            return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255u + 32767u) / 65535u);
          } else {
            const float q = curve.encode(clamp_unit(v)) * 255.0f + 0.5f;
            // A NaN fails the first test and becomes 0.
            const float c = q > 0.0f ? (q < 255.0f ? q : 255.0f) : 0.0f;
            return static_cast<std::uint8_t>(c);
          }
        };
        raster::par_rows(std::span<raster::Rgba8>(out.pixels.data(), n), w == 0 ? 1 : w,
                         [&](std::size_t y, std::span<raster::Rgba8> row) {
                           const std::size_t first = y * (w == 0 ? 1 : w);
                           for (std::size_t x = 0; x < row.size(); ++x) {
                             const V* p = values.data() + (first + x) * 3;
                             row[x] = {to_byte(p[0]), to_byte(p[1]), to_byte(p[2]), 255};
                           }
                         });
      },
      samples);
  return out;
}

}  // namespace osprane::pipeline::output
