#include "raw/decoders/rw2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/format.h"
#include "meta/exif.h"
#include "raw/codecs/rw2_blocks.h"
#include "raw/lens/radial_warp.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::rw2 {
namespace {

namespace tag = tiff::panasonic_raw_tag;

constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 30;
constexpr std::uint16_t kRawCompressionA = 34828;
constexpr std::uint16_t kRawCompressionB = 34830;
constexpr float kDefaultBlack = 15.0f;
constexpr float kDeltaBlackOffset = 15.0f;
constexpr std::size_t kDistortionRecordBytes = 26;
constexpr double kDistortionUnit = 32768.0;
constexpr double kWarpTolerance = 0.001;
constexpr std::uint16_t kFormat8TableCount = 17;

// Values the format's parameter tags must hold when present.
struct FixedTag {
  std::uint16_t tag;
  std::vector<std::uint16_t> values;
};

const std::vector<FixedTag>& fixed_tags() {
  static const std::vector<FixedTag> tags = {
      {tag::Format8Param39, {6, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {tag::Format8Param3A, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {tag::Format8Param3B, {65535}},
      {tag::Format8Param3C, {0}},
      {tag::Format8Param3D, {0}},
      {tag::Format8Param3E, {0}},
      {tag::Format8Param3F, {0}},
      {tag::Format8Param41, std::vector<std::uint16_t>{17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {tag::Format8Param43, {1}},
  };
  return tags;
}

std::string tag_name(std::uint16_t t) { return base::format("{:#06x}", t); }

std::string value_list(const std::vector<std::uint16_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

// The sample layout a file's tags choose.
struct Layout {
  enum class Kind : std::uint8_t { Blocks, Words, Strips } kind = Kind::Blocks;
  BlockFormat blocks;
  bool rotate = false;
  float black_offset = 0.0f;
};

RawResult<Layout> choose_layout(std::optional<std::uint16_t> raw_format, std::optional<std::uint16_t> compression,
                                std::uint32_t bits) {
  if (!raw_format) {
    if ((compression == kRawCompressionA || compression == kRawCompressionB) && bits >= 12 && bits <= 16) {
      return Layout{Layout::Kind::Words, {}, false, 0.0f};
    }
    return std::unexpected(RawError::unsupported(base::format(
        "Panasonic raw without a raw format (compression {})",
        compression ? base::format("Some({})", *compression) : std::string("None"))));
  }
  const auto plain = [](unsigned b) { return BlockFormat{BlockLayout::Plain, false, b}; };
  switch (*raw_format) {
    case 2:
      if (bits == 12) return Layout{Layout::Kind::Blocks, plain(12), false, 0.0f};
      break;
    case 4:
      if (bits == 12) return Layout{Layout::Kind::Blocks, {BlockLayout::Delta, false, 12}, true, kDeltaBlackOffset};
      break;
    case 5:
      if (bits == 12 || bits == 14) return Layout{Layout::Kind::Blocks, plain(bits), true, 0.0f};
      break;
    case 6:
      if (bits == 12 || bits == 14) {
        return Layout{Layout::Kind::Blocks, {BlockLayout::WideDelta, bits == 14, bits}, false, kDeltaBlackOffset};
      }
      break;
    case 7:
      if (bits == 14) return Layout{Layout::Kind::Blocks, plain(14), false, 0.0f};
      break;
    case 8:
      if (bits >= 12 && bits <= 16) return Layout{Layout::Kind::Strips, {}, false, 0.0f};
      break;
    default:
      break;
  }
  return std::unexpected(
      RawError::unsupported(base::format("Panasonic raw format {} with {}-bit samples", *raw_format, bits)));
}

// The active area from the sensor borders, else the whole frame.
Rect active_area(const tiff::Ifd& ifd0, std::size_t width, std::size_t height) {
  const Rect whole{0, 0, width, height};
  const auto top = ifd0.u64(tag::SensorTopBorder), left = ifd0.u64(tag::SensorLeftBorder);
  const auto bottom = ifd0.u64(tag::SensorBottomBorder), right = ifd0.u64(tag::SensorRightBorder);
  if (!top || !left || !bottom || !right || *bottom <= *top || *right <= *left) return whole;
  const std::size_t x = static_cast<std::size_t>(std::min<std::uint64_t>(*left, width));
  const std::size_t y = static_cast<std::size_t>(std::min<std::uint64_t>(*top, height));
  const std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(width - x, *right - *left));
  const std::size_t h = static_cast<std::size_t>(std::min<std::uint64_t>(height - y, *bottom - *top));
  if (w == 0 || h == 0) return whole;
  return Rect{x, y, w, h};
}

// The default crop, relative to the active area.
Rect default_crop(const tiff::Ifd& ifd0, const Rect& area) {
  const Rect whole{0, 0, area.width, area.height};
  const auto top = ifd0.u64(tag::CropTop), left = ifd0.u64(tag::CropLeft);
  const auto bottom = ifd0.u64(tag::CropBottom), right = ifd0.u64(tag::CropRight);
  if (!top || !left || !bottom || !right || *bottom <= *top || *right <= *left) return whole;
  if (*left < area.x || *top < area.y || *right > area.x + area.width || *bottom > area.y + area.height) return whole;
  return Rect{static_cast<std::size_t>(*left - area.x), static_cast<std::size_t>(*top - area.y),
              static_cast<std::size_t>(*right - *left), static_cast<std::size_t>(*bottom - *top)};
}

double black_tag(const tiff::Ifd& ifd0, std::uint16_t t) {
  const double v = ifd0.f64(t).value_or(0.0);
  return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

BlackLevel black_level(const tiff::Ifd& ifd0, const Cfa& cfa, const Rect& area, float offset) {
  const double r = black_tag(ifd0, tag::BlackRed), g = black_tag(ifd0, tag::BlackGreen),
               b = black_tag(ifd0, tag::BlackBlue);
  if (r == 0.0 && g == 0.0 && b == 0.0) {
    return black_by_color(cfa, {area.x, area.y}, kDefaultBlack, kDefaultBlack, kDefaultBlack);
  }
  return black_by_color(cfa, {area.x, area.y}, static_cast<float>(r + offset), static_cast<float>(g + offset),
                        static_cast<float>(b + offset));
}

float header_white(const tiff::Ifd& ifd0, std::uint32_t largest) {
  std::uint64_t white = largest;
  for (const std::uint16_t t : {tag::WhiteLimitRed, tag::WhiteLimitGreen, tag::WhiteLimitBlue}) {
    const auto v = ifd0.u64(t);
    if (v && *v > 0 && *v <= largest) white = std::min(white, *v);
  }
  return static_cast<float>(white);
}

std::optional<std::array<float, 3>> white_balance(const tiff::Ifd& ifd0) {
  const auto r = ifd0.f64(tag::WbRed), g = ifd0.f64(tag::WbGreen), b = ifd0.f64(tag::WbBlue);
  if (!r || !g || !b || !(*r > 0) || !(*g > 0) || !(*b > 0)) return std::nullopt;
  return std::array<float, 3>{static_cast<float>(*r / *g), 1.0f, static_cast<float>(*b / *g)};
}

std::optional<std::uint32_t> tag_iso(const tiff::Ifd& ifd0) {
  for (const std::uint16_t t : {tag::Iso, tag::IsoExtended}) {
    if (const auto v = ifd0.u32(t)) {
      if (*v == 0) return std::nullopt;
      return *v;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint16_t>> u16_array(const tiff::Ifd& ifd, std::uint16_t t, io::ByteOrder order) {
  const tiff::Value* value = ifd.value(t);
  if (!value) return std::nullopt;
  std::vector<std::uint16_t> out;
  switch (value->type()) {
    case tiff::Type::Short: {
      const auto shorts = value->elements<std::uint16_t>();
      out.assign(shorts.begin(), shorts.end());
      break;
    }
    case tiff::Type::Byte:
    case tiff::Type::Undefined: {
      const auto bytes = value->elements<std::uint8_t>();
      for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) out.push_back(io::load<std::uint16_t>(bytes, i, order));
      break;
    }
    default:
      for (const std::uint64_t v : value->to_u64_vec()) {
        out.push_back(static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535)));
      }
      break;
  }
  return out;
}

RawResult<std::vector<std::uint32_t>> list(const tiff::Ifd& ifd, std::uint16_t t, io::ByteOrder order, bool wide) {
  const auto values = u16_array(ifd, t, order);
  if (!values) return std::unexpected(RawError::corrupt("RW2 format 8 without tag " + tag_name(t)));
  const std::size_t per = wide ? 2 : 1;
  const std::size_t count = values->empty() ? 0 : values->front();
  if (count == 0 || count > kMaxStrips || values->size() < 1 + count * per) {
    return std::unexpected(RawError::corrupt("RW2 format 8: bad list in tag " + tag_name(t)));
  }
  std::vector<std::uint32_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = wide ? (*values)[1 + 2 * i] | (std::uint32_t{(*values)[2 + 2 * i]} << 16) : (*values)[1 + i];
  }
  return out;
}

RawResult<Format8> format8(const tiff::Ifd& ifd0, io::ByteOrder order, io::Bytes bytes, std::size_t width,
                           std::size_t height) {
  for (const FixedTag& fixed : fixed_tags()) {
    const auto values = u16_array(ifd0, fixed.tag, order);
    if (values && *values != fixed.values) {
      return std::unexpected(RawError::unsupported(base::format("Panasonic raw format 8 with tag {} = {}",
                                                                tag_name(fixed.tag), value_list(*values))));
    }
  }
  auto offsets = list(ifd0, tag::Format8StripOffsets, order, true);
  if (!offsets) return std::unexpected(offsets.error());
  auto columns = list(ifd0, tag::Format8StripColumns, order, true);
  if (!columns) return std::unexpected(columns.error());
  auto bit_lengths = list(ifd0, tag::Format8StripBits, order, true);
  if (!bit_lengths) return std::unexpected(bit_lengths.error());
  auto widths = list(ifd0, tag::Format8StripWidths, order, false);
  if (!widths) return std::unexpected(widths.error());
  auto heights = list(ifd0, tag::Format8StripHeights, order, false);
  if (!heights) return std::unexpected(heights.error());
  const std::size_t n = offsets->size();
  if (columns->size() != n || bit_lengths->size() != n || widths->size() != n || heights->size() != n) {
    return std::unexpected(RawError::corrupt("RW2 format 8: strip lists of different lengths"));
  }
  Format8 result;
  std::uint64_t covered = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t offset = (*offsets)[j];
    const std::uint64_t length = (std::uint64_t{(*bit_lengths)[j]} + 7) / 8;
    if (offset > bytes.size() || length > bytes.size() - offset || (*heights)[j] != height || (*widths)[j] == 0 ||
        (*columns)[j] != covered) {
      return std::unexpected(RawError::corrupt(base::format("RW2 format 8: strip {} outside the image or file", j)));
    }
    result.strips.push_back(Strip{bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)),
                                  (*widths)[j], (*heights)[j], (*bit_lengths)[j]});
    covered += (*widths)[j];
  }
  if (covered != width) {
    return std::unexpected(
        RawError::corrupt(base::format("RW2 format 8: strips cover {} of {} columns", covered, width)));
  }
  const auto table = u16_array(ifd0, tag::Format8CodeTable, order);
  if (!table || table->size() < 1 + 2 * kFormat8Categories || table->front() != kFormat8TableCount) {
    return std::unexpected(RawError::corrupt("RW2 format 8: bad code table"));
  }
  std::array<CodePair, kFormat8Categories> pairs{};
  for (std::size_t i = 0; i < kFormat8Categories; ++i) pairs[i] = CodePair{(*table)[1 + 2 * i], (*table)[2 + 2 * i]};
  auto huffman = code_table(pairs);
  if (!huffman) return std::unexpected(huffman.error());
  result.table = *huffman;
  return result;
}

void fill_defects(std::span<std::uint16_t> samples, std::size_t width, Rect area) {
  for (std::size_t y = area.y; y < area.y + area.height; ++y) {
    const std::size_t start = y * width + area.x;
    if (start > samples.size() || area.width > samples.size() - start) break;
    const auto row = samples.subspan(start, area.width);
    if (std::find(row.begin(), row.end(), std::uint16_t{0}) == row.end()) continue;
    for (std::size_t x = area.x; x < area.x + area.width; ++x) {
      std::uint16_t& s = samples[y * width + x];
      if (s != 0) continue;
      std::uint32_t sum = 0, count = 0;
      const auto add = [&](std::size_t at) {
        if (samples[at] != 0) {
          sum += samples[at];
          ++count;
        }
      };
      if (x >= 2) add(y * width + x - 2);
      if (x + 2 < width) add(y * width + x + 2);
      if (y >= 2) add((y - 2) * width + x);
      if ((y + 2) * width + x < samples.size()) add((y + 2) * width + x);
      if (count) s = static_cast<std::uint16_t>(sum / count);
    }
  }
}

std::optional<opcodes::Opcode> distortion(const tiff::Ifd& ifd0, std::size_t width, std::size_t height) {
  const auto record = ifd0.bytes(tag::DistortionInfo);
  if (!record || record->size() < kDistortionRecordBytes) return std::nullopt;
  const auto word = [&](std::size_t at) { return io::load<std::uint16_t>(*record, at, io::ByteOrder::Little); };
  const auto signed_word = [&](std::size_t at) { return static_cast<double>(static_cast<std::int16_t>(word(at))); };
  if ((word(14) & 0xF) != 1) return std::nullopt;
  const double k2 = signed_word(8) / kDistortionUnit;
  const double s = signed_word(10);
  const double k1 = signed_word(16) / kDistortionUnit;
  const double k3 = signed_word(22) / kDistortionUnit;
  const double r0 = word(24);
  if (k1 == 0.0 && k2 == 0.0 && k3 == 0.0 && s == 0.0) return std::nullopt;
  const double scale = 1.0 + s / kDistortionUnit;
  if (width == 0 || height == 0) return std::nullopt;
  const double d = std::hypot(static_cast<double>(width - 1), static_cast<double>(height - 1)) / 2.0;
  if (d < 1.0 || r0 < d / 2.0 || r0 > 2.0 * d || scale < 0.75 || scale > 1.25) return std::nullopt;
  const double a = r0 / d;
  const auto forward = [&](double r) {
    const double rho = r / a;
    const double rho2 = rho * rho;
    return a * rho * (1.0 + k1 * rho2 + k2 * rho2 * rho2 + k3 * rho2 * rho2 * rho2);
  };
  const auto k = warp_from_forward_map(forward, scale, kWarpTolerance);
  if (!k) return std::nullopt;
  opcodes::WarpRectilinear warp;
  warp.planes.push_back({(*k)[0], (*k)[1], (*k)[2], (*k)[3], 0.0, 0.0});
  warp.center_x = 0.5;
  warp.center_y = 0.5;
  return warp;
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  if (tiff.ifds.empty()) return std::unexpected(RawError::corrupt("RW2 without IFD0"));
  const tiff::Ifd& ifd0 = tiff.ifds.front();

  const std::uint64_t width = ifd0.u64(tag::SensorWidth).value_or(0);
  const auto sensor_height = ifd0.u64(tag::SensorHeight);
  if (!sensor_height || width == 0 || *sensor_height == 0) {
    return std::unexpected(RawError::corrupt("RW2 without sensor size"));
  }
  const std::uint64_t height = *sensor_height;
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || pixels > kMaxSamples) {
    return std::unexpected(RawError::limit("image too large"));
  }
  const std::uint32_t bits = ifd0.u32(tag::BitsPerSample).value_or(12);
  auto layout = choose_layout(ifd0.u16(tag::RawFormat), ifd0.u16(tag::Compression), bits);
  if (!layout) return std::unexpected(layout.error());

  io::Bytes data;
  std::optional<Format8> strips;
  if (layout->kind == Layout::Kind::Strips) {
    auto read = format8(ifd0, tiff.byte_order, bytes, width, height);
    if (!read) return std::unexpected(read.error());
    strips = std::move(*read);
  } else {
    auto offset = ifd0.u64(tag::RawDataOffset);
    if (!offset) {
      if (const auto strip_offsets = ifd0.u64s(tiff::tag::StripOffsets); strip_offsets && !strip_offsets->empty()) {
        offset = strip_offsets->front();
      }
    }
    if (!offset) return std::unexpected(RawError::corrupt("RW2 without raw data offset"));
    if (*offset > bytes.size()) return std::unexpected(RawError::corrupt("RW2 raw data outside file"));
    data = bytes.subspan(static_cast<std::size_t>(*offset));
    const std::uint64_t needed = layout->kind == Layout::Kind::Words
                                     ? 2 * pixels
                                     : (pixels + samples_per_block(layout->blocks) - 1) /
                                           samples_per_block(layout->blocks) * kBlockBytes;
    if (data.size() < needed) {
      return std::unexpected(
          RawError::corrupt(base::format("RW2 raw data truncated ({} of {} bytes)", data.size(), needed)));
    }
  }

  U16Samples samples;
  if (!header_only) {
    samples = U16Samples(static_cast<std::size_t>(pixels));
    const std::span<std::uint16_t> out(samples.data(), samples.size());
    switch (layout->kind) {
      case Layout::Kind::Blocks:
        decode_blocks(data, layout->blocks, layout->rotate, out);
        break;
      case Layout::Kind::Words:
        decode_words(data, 16 - bits, out);
        break;
      case Layout::Kind::Strips:
        if (auto done = decode_strips(strips->strips, strips->table, width, out); !done) {
          return std::unexpected(done.error());
        }
        break;
    }
  }

  const Rect area = active_area(ifd0, width, height);
  const Rect crop = default_crop(ifd0, area);
  const std::span<std::uint16_t> sample_span(samples.data(), samples.size());
  if (!header_only) fill_defects(sample_span, width, area);

  Cfa cfa = Cfa::bayer_static("RGGB");
  switch (ifd0.u16(tag::CfaCode).value_or(0)) {
    case 2:
      cfa = Cfa::bayer_static("GRBG");
      break;
    case 3:
      cfa = Cfa::bayer_static("GBRG");
      break;
    case 4:
      cfa = Cfa::bayer_static("BGGR");
      break;
    default:
      break;
  }
  BlackLevel black = black_level(ifd0, cfa, area, layout->black_offset);
  const std::uint32_t largest = (std::uint32_t{1} << bits) - 1;
  float white = header_only ? header_white(ifd0, largest)
                            : white_from_data(active_rows(sample_span, width, area), bits);
  float black_sum = 0.0f;
  for (const float v : black.values) black_sum += v;
  if (black_sum / static_cast<float>(black.values.size()) >= white) white = static_cast<float>(largest);

  RawImage image = start_image(RawFormat::Rw2, tiff);
  if (!image.metadata.iso) image.metadata.iso = tag_iso(ifd0);
  if (auto warp = distortion(ifd0, area.width, area.height)) image.opcodes.list3.push_back(std::move(*warp));
  image.width = width;
  image.height = height;
  image.bits_per_sample = bits;
  image.cfa = std::move(cfa);
  image.black = std::move(black);
  image.white = {white};
  image.as_shot_wb = white_balance(ifd0);
  image.active_area = area;
  image.crop = crop;
  return finish_image(std::move(image), std::move(samples), crop, header_only);
}

}  // namespace osprane::raw::vendor::rw2
