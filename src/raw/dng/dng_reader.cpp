#include "raw/dng/dng_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/text.h"
#include "raw/containers/tiffraw.h"
#include "raw/decoders/assembly.h"
#include "raw/hsv_table.h"
#include "raw/tone_curve.h"
#include "raw/gain_table_map.h"
#include "raw/dng/opcode_list.h"
#include "raw/dng/raw_ifd.h"
#include "raw/finish.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::dng {
namespace {

namespace tag = tiff::tag;
using tiff::Ifd;

constexpr std::uint64_t kPhotometricCfa = 32803;
constexpr std::uint16_t kCompressionVc5 = 9;
constexpr std::uint64_t kMaxInterleave = 16;
constexpr std::uint64_t kMaxCfaSide = 16;
constexpr std::uint64_t kMaxBlackRepeat = 16;
// DefaultScale ratios outside this range are taken for square pixels.
constexpr double kMaxPixelAspect = 4.0;

// For each stored row (column) of a `count`-long axis cut into `factor`
// fields, the row (column) it belongs to.
std::vector<std::size_t> field_map(std::size_t count, std::size_t factor) {
  std::vector<std::size_t> map;
  map.reserve(count);
  for (std::size_t field = 0; field < factor && map.size() < count; ++field) {
    for (std::size_t destination = field; destination < count; destination += factor) map.push_back(destination);
  }
  return map;
}

// A single copy of the stored samples into a zeroed list of the final size.
template <class List>
List deinterleave(const List& stored, std::size_t width, std::size_t height, std::size_t spp,
                  const std::vector<std::size_t>& rows, const std::vector<std::size_t>& columns) {
  List out(stored.size());
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t from = (y * width + x) * spp;
      const std::size_t to = (rows[y] * width + columns[x]) * spp;
      std::copy_n(stored.begin() + from, spp, out.begin() + to);
    }
  }
  return out;
}

RawResult<void> undo_interleave(const Ifd& raw, RawImage& image) {
  const std::uint16_t row_factor = raw.u16(tag::RowInterleaveFactor).value_or(1);
  const std::uint16_t col_factor = raw.u16(tag::ColumnInterleaveFactor).value_or(1);
  if (row_factor < 2 && col_factor < 2) return {};
  if (row_factor < 1 || row_factor > kMaxInterleave || col_factor < 1 || col_factor > kMaxInterleave) {
    return std::unexpected(RawError::unsupported("interleave factors " + std::to_string(row_factor) + " × " +
                                                 std::to_string(col_factor)));
  }
  const auto pixels = base::checked_mul(image.width, image.height);
  const auto count = pixels ? base::checked_mul(*pixels, image.samples_per_pixel) : std::nullopt;
  if (!count) return std::unexpected(RawError::corrupt("image too large"));
  if (*count != image.data.size()) return std::unexpected(RawError::corrupt("mosaic size does not match the image"));
  const auto rows = field_map(image.height, row_factor);
  const auto columns = field_map(image.width, col_factor);
  std::visit(
      [&](auto& samples) {
        samples = deinterleave(samples, image.width, image.height, image.samples_per_pixel, rows, columns);
      },
      image.data.samples);
  return {};
}

// Linearisation table, white levels, and float samples made finite.
void levels(const Ifd& raw, RawImage& image) {
  const bool floating = image.data.is_f32();
  if (!floating) {
    const auto table = raw.u64s(tag::LinearizationTable);
    if (table && !table->empty()) {
      std::vector<std::uint16_t> lookup(table->size());
      for (std::size_t i = 0; i < table->size(); ++i) {
        lookup[i] = static_cast<std::uint16_t>(std::min<std::uint64_t>((*table)[i], 65535));
      }
      for (std::uint16_t& s : *image.data.u16()) s = lookup[std::min<std::size_t>(s, lookup.size() - 1)];
      image.linearized = true;
    }
  }
  const float default_white =
      floating ? 1.0f : static_cast<float>((std::uint32_t{1} << std::min<std::uint32_t>(image.bits_per_sample, 16)) - 1);
  image.white.clear();
  if (const auto whites = raw.f64s(tag::WhiteLevel)) {
    for (double w : *whites) {
      const auto f = static_cast<float>(w);
      if (f > 0.0f) image.white.push_back(f);
    }
  }
  if (image.white.empty()) image.white = {default_white};
  if (floating) {
    F32Samples& samples = *image.data.f32();
    const std::size_t spp = image.samples_per_pixel;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      float& s = samples[i];
      if (std::isfinite(s)) continue;
      s = s > 0.0f ? image.white_level(i % spp) : 0.0f;
    }
  }
}

std::vector<float> finite_floats(const std::optional<std::vector<double>>& values) {
  std::vector<float> out;
  if (!values) return out;
  out.reserve(values->size());
  for (double v : *values) {
    const auto f = static_cast<float>(v);
    out.push_back(std::isfinite(f) ? f : 0.0f);
  }
  return out;
}

BlackLevel black_level(const Ifd& raw, std::size_t spp) {
  BlackLevel black;
  const auto dims = raw.u64s(tag::BlackLevelRepeatDim);
  if (dims && dims->size() == 2 && (*dims)[0] >= 1 && (*dims)[0] <= kMaxBlackRepeat && (*dims)[1] >= 1 &&
      (*dims)[1] <= kMaxBlackRepeat) {
    black.repeat_rows = (*dims)[0];
    black.repeat_cols = (*dims)[1];
  }
  std::vector<float> values = finite_floats(raw.f64s(tag::BlackLevel));
  if (values.size() == black.repeat_rows * black.repeat_cols * spp) {
    black.values = std::move(values);
  } else {
    black.values = {values.empty() ? 0.0f : values.front()};
    black.repeat_rows = black.repeat_cols = 1;
  }
  black.column_deltas = finite_floats(raw.f64s(tag::BlackLevelDeltaH));
  black.row_deltas = finite_floats(raw.f64s(tag::BlackLevelDeltaV));
  return black;
}

Rect active_area(const Ifd& raw, std::size_t width, std::size_t height) {
  const auto area = raw.u64s(tag::ActiveArea);
  if (area && area->size() == 4) {
    const std::uint64_t top = (*area)[0], left = (*area)[1], bottom = (*area)[2], right = (*area)[3];
    if (top < bottom && bottom <= height && left < right && right <= width) return {left, top, right - left, bottom - top};
  }
  return {0, 0, width, height};
}

std::size_t to_pixels(double v) {
  return base::saturating_cast<std::size_t>(base::round_half_away(std::max(v, 0.0)));
}

Rect default_crop(const Ifd& raw, const Rect& active) {
  const auto origin = raw.f64s(tag::DefaultCropOrigin);
  const auto size = raw.f64s(tag::DefaultCropSize);
  if (origin && size && origin->size() == 2 && size->size() == 2 && (*size)[0] >= 1 && (*size)[1] >= 1 &&
      (*origin)[0] >= 0 && (*origin)[1] >= 0) {
    const std::size_t x = std::min(to_pixels((*origin)[0]), active.width);
    const std::size_t y = std::min(to_pixels((*origin)[1]), active.height);
    return {x, y, std::min(to_pixels((*size)[0]), active.width - x), std::min(to_pixels((*size)[1]), active.height - y)};
  }
  return {0, 0, active.width, active.height};
}

bool unshifted_writer(const Ifd& raw, const Ifd& ifd0) {
  for (const Ifd* ifd : {&raw, &ifd0}) {
    if (const auto software = ifd->string(tag::Software); software && base::trim_white_space(*software) == kUnshiftedSoftware) return true;
  }
  return false;
}

RawResult<Cfa> cfa_pattern(const Ifd& raw, const Ifd& ifd0, RawFormat format, std::size_t spp, const Rect& active) {
  if (const auto layout = raw.u64(tag::CfaLayout); raw.contains(tag::CfaLayout) && layout != 1) {
    return std::unexpected(RawError::unsupported("non-rectangular CFA layout"));
  }
  std::uint64_t rows = 2, cols = 2;
  if (raw.contains(tag::CfaRepeatPatternDim)) {
    const auto dims = raw.u64s(tag::CfaRepeatPatternDim);
    if (!dims || dims->size() != 2 || (*dims)[0] < 1 || (*dims)[0] > kMaxCfaSide || (*dims)[1] < 1 ||
        (*dims)[1] > kMaxCfaSide) {
      return std::unexpected(RawError::corrupt("bad CFARepeatPatternDim"));
    }
    rows = (*dims)[0];
    cols = (*dims)[1];
  }
  std::vector<std::uint8_t> cells;
  if (const auto pattern = raw.bytes(tag::CfaPattern)) {
    cells.assign(pattern->begin(), pattern->end());
  } else if (format == RawFormat::CfaTiff && rows == 2 && cols == 2) {
    cells = {kRed, kGreen, kGreen, kBlue};
  } else {
    return std::unexpected(RawError::corrupt("missing CFAPattern"));
  }
  if (cells.size() != rows * cols) return std::unexpected(RawError::corrupt("CFAPattern size mismatch"));
  std::vector<std::uint8_t> planes = {0, 1, 2};
  if (const auto plane_colors = raw.bytes(tag::CfaPlaneColor)) planes.assign(plane_colors->begin(), plane_colors->end());
  for (std::uint8_t& cell : cells) {
    const auto found = std::find(planes.begin(), planes.end(), cell);
    const auto plane = found - planes.begin();
    if (found == planes.end() || plane > 2) {
      return std::unexpected(RawError::unsupported("CFA with more than three colours"));
    }
    cell = static_cast<std::uint8_t>(plane);
  }
  if (spp != 1) return std::unexpected(RawError::unsupported("CFA data with several samples per pixel"));
  Cfa cfa{std::move(cells), cols, rows};
  // DNG relates the pattern to the active area's corner; the record to the
  // stored image's.
  if (unshifted_writer(raw, ifd0)) return cfa;
  return cfa.shifted(cols - active.x % cols, rows - active.y % rows);
}

// The IFD that decides a colour tag: the raw IFD when it holds the tag,
// whatever it holds, else IFD0.
const Ifd& holder(const Ifd& raw, const Ifd& ifd0, std::uint16_t t) { return raw.contains(t) ? raw : ifd0; }

std::optional<color::Mat3> mat3(const std::optional<std::vector<double>>& values) {
  if (!values || values->size() != 9) return std::nullopt;
  color::Mat3 m;
  for (std::size_t i = 0; i < 9; ++i) {
    if (!std::isfinite((*values)[i])) return std::nullopt;
    m.m[i / 3][i % 3] = (*values)[i];
  }
  if (!(std::abs(m.determinant()) > 1e-12)) return std::nullopt;
  return m;
}

std::optional<std::array<double, 3>> positive3(const std::optional<std::vector<double>>& values) {
  if (!values || values->size() != 3) return std::nullopt;
  for (double v : *values) {
    if (!std::isfinite(v) || !(v > 0.0)) return std::nullopt;
  }
  return std::array<double, 3>{(*values)[0], (*values)[1], (*values)[2]};
}

double first_finite(const std::optional<std::vector<double>>& values) {
  return values && !values->empty() && std::isfinite(values->front()) ? values->front() : 0.0;
}

ColorData color_data(const Ifd& raw, const Ifd& ifd0, bool big_endian) {
  ColorData c;
  auto f64s = [&](std::uint16_t t) { return holder(raw, ifd0, t).f64s(t); };
  c.calibration_illuminant1 = holder(raw, ifd0, tag::CalibrationIlluminant1).u16(tag::CalibrationIlluminant1).value_or(0);
  c.calibration_illuminant2 = holder(raw, ifd0, tag::CalibrationIlluminant2).u16(tag::CalibrationIlluminant2).value_or(0);
  c.color_matrix1 = mat3(f64s(tag::ColorMatrix1));
  c.color_matrix2 = mat3(f64s(tag::ColorMatrix2));
  c.forward_matrix1 = mat3(f64s(tag::ForwardMatrix1));
  c.forward_matrix2 = mat3(f64s(tag::ForwardMatrix2));
  c.camera_calibration1 = mat3(f64s(tag::CameraCalibration1));
  c.camera_calibration2 = mat3(f64s(tag::CameraCalibration2));
  c.analog_balance = positive3(f64s(tag::AnalogBalance));
  c.as_shot_neutral = positive3(f64s(tag::AsShotNeutral));
  if (const auto xy = f64s(tag::AsShotWhiteXy); xy && xy->size() == 2 && (*xy)[0] > 0 && (*xy)[1] > 0) {
    c.as_shot_white_xy = std::array<double, 2>{(*xy)[0], (*xy)[1]};
  }
  c.baseline_exposure = first_finite(f64s(tag::BaselineExposure)) + first_finite(f64s(tag::BaselineExposureOffset));
  if (const auto sharpness = f64s(tag::BaselineSharpness); sharpness && !sharpness->empty()) {
    const double v = sharpness->front();
    if (std::isfinite(v) && v > 0.0 && v <= 16.0) c.baseline_sharpness = v;
  }
  // Profile tables: from the raw IFD when it holds the dimensions, else IFD0;
  // a table that does not build is simply absent.
  auto hsv_table = [&](std::uint16_t dims_tag, std::uint16_t data_tag, std::uint16_t encoding_tag) {
    const Ifd& ifd = holder(raw, ifd0, dims_tag);
    const auto dims = ifd.u64s(dims_tag);
    const auto data = ifd.f64s(data_tag);
    if (!dims || !data) return std::optional<profile::HsvTable>{};
    const auto encoding = ifd.u64s(encoding_tag);
    return profile::HsvTable::from_tags(*dims, *data, encoding && !encoding->empty() ? encoding->front() : 0);
  };
  c.hue_sat_map1 = hsv_table(tag::ProfileHueSatMapDims, tag::ProfileHueSatMapData1, tag::ProfileHueSatMapEncoding);
  c.hue_sat_map2 = hsv_table(tag::ProfileHueSatMapDims, tag::ProfileHueSatMapData2, tag::ProfileHueSatMapEncoding);
  c.look_table = hsv_table(tag::ProfileLookTableDims, tag::ProfileLookTableData, tag::ProfileLookTableEncoding);
  if (const auto curve = f64s(tag::ProfileToneCurve)) c.tone_curve = profile::ToneCurve::from_tag(*curve);
  // Profile gain table maps: the newer tag first.
  const std::pair<const Ifd*, bool> candidates[] = {
      {&ifd0, true}, {&raw, true}, {&raw, false}, {&ifd0, false}};
  for (const auto& [ifd, is_map2] : candidates) {
    const auto bytes = ifd->bytes(is_map2 ? tag::ProfileGainTableMap2 : tag::ProfileGainTableMap);
    if (!bytes) continue;
    if (auto map = gaintable::GainTableMap::parse(*bytes, big_endian, is_map2)) {
      c.gain_table_map = std::move(map);
      break;
    }
  }
  return c;
}

float pixel_aspect(const Ifd& raw) {
  const auto scale = raw.f64s(tag::DefaultScale);
  if (!scale || scale->size() != 2 || !((*scale)[0] > 0) || !((*scale)[1] > 0)) return 1.0f;
  const double r = (*scale)[1] / (*scale)[0];
  // Any stretch the writer records (from 1% on) is kept, so that a converted
  // non-square-pixel raw does not come back squashed.
  return r >= 1.0 + kSquarePixelTolerance && r <= kMaxPixelAspect ? static_cast<float>(r) : 1.0f;
}

opcodes::OpcodeLists opcode_lists(const Ifd& raw) {
  auto list = [&](std::uint16_t t) {
    const auto bytes = raw.bytes(t);
    return bytes ? opcodes::parse_list(*bytes) : std::vector<opcodes::Opcode>{};
  };
  return {list(tag::OpcodeList1), list(tag::OpcodeList2), list(tag::OpcodeList3)};
}

}  // namespace

RawResult<RawImage> decode_as(io::Bytes bytes, bool header_only, RawFormat format) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& file = *parsed;
  const Ifd* found = raw_ifd(file);
  if (!found) return std::unexpected(RawError::corrupt("DNG without a raw image IFD"));
  const Ifd& raw = *found;
  const Ifd& ifd0 = file.ifds.front();
  const bool big_endian = file.byte_order == io::ByteOrder::Big;

  if (!header_only && raw.u64(tag::Compression) == kCompressionVc5) {
    return std::unexpected(RawError::unsupported("DNG compression 9 (GoPro VC-5) is not decoded yet"));
  }
  const auto info = raw.image();
  if (!info) return std::unexpected(RawError::tiff(info.error()));
  const std::uint16_t spp = info->samples_per_pixel;
  if (spp != 1 && spp != 3 && spp != 4) {
    return std::unexpected(RawError::unsupported(std::to_string(spp) + " samples per pixel"));
  }
  auto data = tiffraw::read_image_in(header_only, bytes, *info, big_endian, tiffraw::Packing::Msb);
  if (!data) return std::unexpected(data.error());

  RawImage image = vendor::start_image(format, file);
  // The samples stay on the image while the interleave and the levels are
  // undone in place; the assembly attaches them again at the end.
  image.data = std::move(*data);
  image.width = info->width;
  image.height = info->height;
  image.samples_per_pixel = spp;
  image.bits_per_sample = info->bits_per_sample.front();
  if (!header_only) {
    if (auto done = undo_interleave(raw, image); !done) return std::unexpected(done.error());
  }
  levels(raw, image);
  image.black = black_level(raw, spp);
  image.active_area = active_area(raw, image.width, image.height);
  image.crop = default_crop(raw, image.active_area);
  if (info->photometric == kPhotometricCfa) {
    auto cfa = cfa_pattern(raw, ifd0, format, spp, image.active_area);
    if (!cfa) return std::unexpected(cfa.error());
    image.cfa = std::move(*cfa);
  }
  image.opcodes = opcode_lists(raw);
  image.color = color_data(raw, ifd0, big_endian);
  image.pixel_aspect = pixel_aspect(raw);
  const Rect shown = image.crop;
  // Reading the header only, the image keeps its empty list of the samples' type.
  RawData samples = header_only ? RawData(U16Samples()) : std::move(image.data);
  return vendor::finish_image(std::move(image), std::move(samples), shown, header_only);
}

}  // namespace osprane::raw::dng
