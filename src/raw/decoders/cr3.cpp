#include "raw/decoders/cr3.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "meta/extract.h"
#include "raw/containers/crx_container.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::cr3 {
namespace {

using meta::cr3::Cr3Codec;
namespace note = tiff::canon_note_tag;

constexpr const char* kPatterns[] = {"RGGB", "GRBG", "GBRG", "BGGR"};

// Where the colour-data record of each version keeps the as-shot white
// balance (R, G1, G2, B), the four blacks and the white level.
struct ColorDataLayout {
  std::size_t balance;
  std::size_t black;
  std::optional<std::size_t> white;
};

std::optional<ColorDataLayout> color_data_layout(std::uint64_t version) {
  if (version >= 16 && version <= 19) return ColorDataLayout{71, 329, 797};
  if (version == 32 || version == 33) return ColorDataLayout{85, 343, 811};
  if (version == 34 || version == 48) return ColorDataLayout{105, 363, 641};
  if (version == 64 || version == 65) return ColorDataLayout{105, 383, 661};
  if (version == 66) return ColorDataLayout{105, 383, std::nullopt};
  return std::nullopt;
}

bool is_craw(const meta::cr3::Cr3Track& track) {
  return track.codec.kind == Cr3Codec::Kind::Craw || track.codec.kind == Cr3Codec::Kind::Crx;
}

// The sensor record's rectangle (values 5 to 8: left, top, right, bottom).
std::optional<Rect> sensor_rect(const tiff::Ifd* maker, std::size_t width, std::size_t height) {
  if (!maker) return std::nullopt;
  const auto values = maker->u64s(note::SensorInfo);
  if (!values || values->size() <= 8) return std::nullopt;
  for (std::size_t i = 5; i <= 8; ++i) {
    if ((*values)[i] > 0xFFFF) return std::nullopt;
  }
  const meta::cr3::AreaRect r{static_cast<std::uint16_t>((*values)[5]), static_cast<std::uint16_t>((*values)[6]),
                              static_cast<std::uint16_t>((*values)[7]), static_cast<std::uint16_t>((*values)[8])};
  return inclusive_rect(r, width, height);
}

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// IFD0 of the first timed-metadata maker note that holds a colour-data
// record.
std::optional<tiff::Tiff> timed_levels(const meta::cr3::Cr3& cr3, io::Bytes bytes) {
  for (const auto& block : cr3.timed_exif(bytes)) {
    if (block.tag != tiff::tag::MakerNote) continue;
    auto parsed = tiff::Tiff::parse(block.bytes);
    if (parsed && parsed->ifds.front().contains(note::ColorData)) return std::move(*parsed);
  }
  return std::nullopt;
}

}  // namespace

CameraLevels camera_levels(const tiff::Ifd* maker, unsigned bits) {
  CameraLevels levels;
  if (!maker) return levels;
  const auto values = maker->u64s(note::ColorData);
  if (!values || values->empty()) return levels;
  const auto layout = color_data_layout(values->front());
  if (!layout) return levels;
  const std::vector<std::uint64_t>& v = *values;
  const unsigned depth = std::min(bits, 16u);
  const std::uint64_t max = (std::uint64_t{1} << depth) - 1;
  const double half = static_cast<double>(max) / 2;

  if (v.size() >= layout->balance + 4) {
    const float r = static_cast<float>(v[layout->balance]);
    const float g1 = static_cast<float>(v[layout->balance + 1]);
    const float g2 = static_cast<float>(v[layout->balance + 2]);
    const float b = static_cast<float>(v[layout->balance + 3]);
    const float g = (g1 + g2) * 0.5f;
    if (g >= 64 && g <= 32767 && std::abs(g1 - g2) <= 0.1f * g) {
      const float rg = r / g, bg = b / g;
      if (rg >= 0.1f && rg < 8 && bg >= 0.1f && bg < 8) levels.white_balance = std::array<float, 3>{rg, 1.0f, bg};
    }
  }

  std::uint64_t black_max = 0;
  if (v.size() >= layout->black + 4) {
    const auto first = v.begin() + static_cast<std::ptrdiff_t>(layout->black);
    const bool all_zero = std::all_of(first, first + 4, [](std::uint64_t x) { return x == 0; });
    const bool below_half = std::all_of(first, first + 4, [&](std::uint64_t x) { return static_cast<double>(x) < half; });
    if (!all_zero && below_half) {
      std::array<float, 4> black{};
      for (std::size_t i = 0; i < 4; ++i) {
        black[i] = static_cast<float>(first[static_cast<std::ptrdiff_t>(i)]);
        black_max = std::max(black_max, first[static_cast<std::ptrdiff_t>(i)]);
      }
      levels.black = black;
    }
  }

  if (layout->white && *layout->white < v.size()) {
    const std::uint64_t white = v[*layout->white];
    if (white > black_max && white <= max && static_cast<double>(white) >= half) {
      levels.white = static_cast<float>(white);
    }
  }
  return levels;
}

BlackLevel black_at_active(const std::array<float, 4>& black, unsigned cfa_layout, Rect active) {
  const unsigned c = cfa_layout <= 3 ? cfa_layout : 0;
  const std::size_t px = active.x % 2, py = active.y % 2;
  BlackLevel level{std::vector<float>(4, 0.0f), 2, 2, {}, {}};
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t k = 0; k < 2; ++k) level.values[2 * r + k] = black[(2 * (r ^ py) + (k ^ px)) ^ c];
  }
  return level;
}

std::optional<Rect> inclusive_rect(const meta::cr3::AreaRect& r, std::size_t width, std::size_t height) {
  if (r.bottom < r.top || r.right < r.left || r.left >= width || r.top >= height) return std::nullopt;
  return Rect{r.left, r.top, std::min<std::size_t>(width, std::size_t{r.right} + 1) - r.left,
              std::min<std::size_t>(height, std::size_t{r.bottom} + 1) - r.top};
}

Geometry geometry(const std::optional<meta::cr3::Cr3ImageArea>& area_box, const tiff::Ifd* maker, std::size_t width,
                  std::size_t height) {
  std::optional<meta::cr3::Cr3ImageArea> area;
  if (area_box && area_box->width == width && area_box->height == height) area = area_box;
  const auto sensor = sensor_rect(maker, width, height);

  Geometry g;
  g.active = Rect{0, 0, width, height};
  std::optional<Rect> boxed_active;
  if (area && area->active_area) boxed_active = inclusive_rect(*area->active_area, width, height);
  if (boxed_active) {
    g.active = *boxed_active;
  } else if (sensor) {
    g.active = *sensor;
  }

  std::optional<Rect> candidate = sensor;
  if (area) {
    if (const auto crop = inclusive_rect(area->crop_area, width, height)) candidate = crop;
  }
  if (!candidate || candidate->width < 2 || candidate->height < 2) {
    g.crop = Rect{0, 0, g.active.width, g.active.height};
  } else if (!inside(*candidate, g.active)) {
    g.active = *candidate;
    g.crop = Rect{0, 0, candidate->width, candidate->height};
  } else {
    g.crop = Rect{candidate->x - g.active.x, candidate->y - g.active.y, candidate->width, candidate->height};
  }

  if (maker) {
    const auto aspect = maker->u64s(note::AspectInfo);
    if (aspect && aspect->size() >= 5) {
      const std::uint64_t e = (*aspect)[1], f = (*aspect)[2], left = (*aspect)[3], top = (*aspect)[4];
      std::uint64_t right = 0, bottom = 0;
      if (e >= 2 && f >= 2 && !__builtin_add_overflow(left, e, &right) && right <= g.crop.width &&
          !__builtin_add_overflow(top, f, &bottom) && bottom <= g.crop.height) {
        g.crop = Rect{g.crop.x + left, g.crop.y + top, e, f};
      }
    }
  }
  return g;
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  const auto cr3 = meta::cr3::parse_cr3(bytes);
  if (!cr3) return std::unexpected(RawError::not_raw());

  const meta::cr3::Cr3Track* track = nullptr;
  std::uint64_t best = 0;
  for (const auto& candidate : cr3->tracks) {
    const std::uint64_t area = std::uint64_t{candidate.width} * candidate.height;
    if (is_craw(candidate) && area > best) {
      track = &candidate;
      best = area;
    }
  }
  if (!track) return std::unexpected(RawError::unsupported("CR3 without a Bayer raw track"));
  const auto compression = track->compression(bytes);
  if (!compression) return std::unexpected(RawError::corrupt("CR3 raw track has an invalid CMP1 descriptor"));
  const meta::cr3::Cr3Compression& c = *compression;
  if (c.planes != 4 || c.encoding != 0) {
    return std::unexpected(RawError::unsupported(base::format("Canon CR3 encoding {} with {} planes", c.encoding, c.planes)));
  }
  const std::uint64_t samples = std::uint64_t{c.width} * c.height;
  if (samples < 1 || samples > kMaxSamples) return std::unexpected(RawError::limit("CR3 sensor dimensions"));
  if (c.cfa_layout > 3) return std::unexpected(RawError::unsupported(base::format("Canon CR3 CFA {}", c.cfa_layout)));
  if (!track->data || !io::fits(bytes.size(), track->data->offset, track->data->size)) {
    return std::unexpected(RawError::corrupt("CR3 raw sample outside file"));
  }
  const io::Bytes picture = bytes.subspan(track->data->offset, track->data->size);
  if (picture.size() < c.header_size) return std::unexpected(RawError::corrupt("CR3 coding header outside sample"));
  if (auto ok = crx::validate(picture, c); !ok) return std::unexpected(ok.error());

  U16Samples mosaic;
  if (!header_only) {
    auto decoded = crx::decode(picture, c);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->size() != samples) {
      return std::unexpected(RawError::corrupt("CR3 decoded sample count does not match CMP1"));
    }
    mosaic = std::move(*decoded);
  }

  std::optional<tiff::Tiff> maker_tiff;
  if (cr3->cmt[2]) {
    if (auto parsed = tiff::Tiff::parse(*cr3->cmt[2])) maker_tiff = std::move(*parsed);
  }
  const tiff::Ifd* maker = maker_tiff ? &maker_tiff->ifds.front() : nullptr;
  const std::optional<tiff::Tiff> timed = timed_levels(*cr3, bytes);
  const tiff::Ifd* levels_ifd = timed ? &timed->ifds.front() : maker;

  const Geometry g = geometry(track->image_area(bytes), maker, c.width, c.height);
  const CameraLevels levels = camera_levels(levels_ifd, c.bits);
  const std::span<const std::uint16_t> data(mosaic.data(), mosaic.size());
  meta::Metadata metadata = meta::extract(bytes);
  if (!metadata.lens_model && maker) {
    if (const auto lens = maker->string(note::LensModel)) {
      const std::string_view trimmed = base::trim_white_space(*lens);
      if (!trimmed.empty()) metadata.lens_model = std::string(trimmed);
    }
  }
  const geom::Orientation orientation = metadata.orientation.value_or(geom::Orientation::Normal);
  RawImage image = start_image(RawFormat::Cr3, std::move(metadata), orientation);
  if (levels.black) {
    image.black = black_at_active(*levels.black, c.cfa_layout, g.active);
  } else if (g.active.x >= 8) {
    image.black = black_from_columns(data, c.width, {2, g.active.x - 2}, {g.active.y, g.active.y + g.active.height},
                                     {g.active.x, g.active.y});
  } else {
    image.black = BlackLevel::uniform(0);
  }
  image.white = {levels.white ? *levels.white : white_from_data(data, c.bits)};
  image.as_shot_wb = levels.white_balance;
  image.width = c.width;
  image.height = c.height;
  image.cfa = Cfa::bayer_static(kPatterns[c.cfa_layout]);
  image.bits_per_sample = c.bits;
  image.active_area = g.active;
  image.crop = g.crop;
  return finish_image(std::move(image), std::move(mosaic), g.crop, header_only);
}

}  // namespace osprane::raw::vendor::cr3
