#include "raw/dng/dng_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/numbers.h"
#include "base/parallel.h"
#include "base/text.h"
#include "meta/xmp.h"
#include "raster/resample.h"
#include "raw/gain_table_map.h"
#include "raw/dng/opcode_list.h"
#include "raw/develop.h"
#include "raw/finish.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::raw::dngwrite {
namespace {

namespace tag = tiff::tag;
using tiff::Value;

constexpr std::uint16_t kPhotometricCfa = 32803;
constexpr std::uint16_t kPhotometricLinearRaw = 34892;
constexpr std::uint8_t kLossyDevelopQuality = 2;
constexpr float kLossyGamma = 1.0f / 2.2f;

tiff::URational urational(double v) {
  const auto [num, den] = tiff::writer::rational(v);
  return {num, den};
}
tiff::SRational srational(double v) {
  const auto [num, den] = tiff::writer::srational(v);
  return {num, den};
}

Value srat_mat(const color::Mat3& m) {
  std::vector<tiff::SRational> values;
  for (const auto& row : m.m) {
    for (double v : row) values.push_back(srational(v));
  }
  return Value::srational(std::move(values));
}

template <class Range>
Value rat_vec(const Range& values) {
  std::vector<tiff::URational> out;
  for (double v : values) out.push_back(urational(v));
  return Value::rational(std::move(out));
}

template <class Range>
Value srat_vec(const Range& values) {
  std::vector<tiff::SRational> out;
  for (double v : values) out.push_back(srational(v));
  return Value::srational(std::move(out));
}

std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }
std::uint32_t u32(std::size_t v) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// The image the lossy encoding stores: developed, scaled down when asked,
// as 8-bit gamma codes.
RawResult<RawImage> lossy_image(const RawImage& image, const Lossy& options) {
  auto developed = develop(image, kLossyDevelopQuality);
  if (!developed) return std::unexpected(developed.error());
  raster::Image<raster::Rgb> rgb = std::move(*developed);
  if (options.max_size) {
    const double m = std::max<std::uint32_t>(*options.max_size, 1);
    const double longest = static_cast<double>(std::max(rgb.width, rgb.height));
    if (longest > m) {
      auto scaled = [&](std::size_t side) {
        return std::max<std::size_t>(
            base::saturating_cast<std::size_t>(base::round_half_away(static_cast<double>(side) * (m / longest))), 1);
      };
      rgb = raster::resize(rgb, scaled(rgb.width), scaled(rgb.height), raster::ResampleFilter::Lanczos3);
    }
  }
  if (rgb.width == 0 || rgb.height == 0) return std::unexpected(RawError::corrupt("empty image"));
  RawImage out;
  out.data = lossy_source(std::span<const raster::Rgb>(rgb.pixels.data(), rgb.pixels.size()));
  out.width = rgb.width;
  out.height = rgb.height;
  out.samples_per_pixel = 3;
  out.black = BlackLevel::uniform(0.0f);
  out.white = {65535.0f};
  out.bits_per_sample = 8;
  out.active_area = {0, 0, rgb.width, rgb.height};
  out.crop = out.active_area;
  out.color = image.color;
  out.metadata = image.metadata;
  out.orientation = image.orientation;
  out.as_shot_wb = image.as_shot_wb;
  return out;
}

Value black_level(const RawImage& image) {
  std::vector<double> values(image.black.values.begin(), image.black.values.end());
  if (values.size() == 1 && image.samples_per_pixel >= 2) values.assign(image.samples_per_pixel, values.front());
  return rat_vec(values);
}

// WhiteLevel: one value per sample; LONG whenever every value is a whole
// number (the type DNG validators expect), else RATIONAL.
Value white_level(const RawImage& image, bool float_samples) {
  std::vector<double> values;
  for (std::size_t s = 0; s < image.samples_per_pixel; ++s) {
    values.push_back(s < image.white.size() ? image.white[s] : image.white.empty() ? 65535.0 : image.white.front());
  }
  const auto as_long = [](double v) {
    const double rounded = std::clamp(base::round_half_away(v), 0.0, 4294967296.0);
    return base::saturating_cast<std::uint32_t>(rounded);
  };
  const bool integral = std::all_of(values.begin(), values.end(), [](double v) {
    return std::isfinite(v) && v >= 0.0 && v <= 4294967295.0 && v == std::floor(v);
  });
  if (float_samples && !integral) return rat_vec(values);
  std::vector<std::uint32_t> longs;
  for (double v : values) longs.push_back(as_long(v));
  return Value::long_(std::move(longs));
}

void as_shot_white(const RawImage& image, tiff::IfdBuilder& ifd) {
  const ColorData& c = image.color;
  if (c.as_shot_neutral) {
    ifd.set(tag::AsShotNeutral, rat_vec(*c.as_shot_neutral));
  } else if (c.as_shot_white_xy) {
    ifd.set(tag::AsShotWhiteXy, rat_vec(*c.as_shot_white_xy));
  } else if (const auto& m = image.as_shot_wb;
             m && std::all_of(m->begin(), m->end(), [](float v) { return std::isfinite(v) && v > 0.0f; })) {
    const std::array<double, 3> neutral{1.0 / (*m)[0], 1.0 / (*m)[1], 1.0 / (*m)[2]};
    ifd.set(tag::AsShotNeutral, rat_vec(neutral));
  }
}

Value table_data(const profile::HsvTable& table) {
  std::vector<float> flat;
  flat.reserve(table.data.size() * 3);
  for (const auto& entry : table.data) flat.insert(flat.end(), entry.begin(), entry.end());
  return Value::float_(std::move(flat));
}

Value table_dims(const profile::HsvTable& table) {
  return Value::long_({u32(table.hue_divisions), u32(table.sat_divisions), u32(table.val_divisions)});
}

bool same_dims(const profile::HsvTable& a, const profile::HsvTable& b) {
  return a.hue_divisions == b.hue_divisions && a.sat_divisions == b.sat_divisions &&
         a.val_divisions == b.val_divisions;
}

// Profile tables; answers whether an encoding tag was written.
bool profile_tables(const ColorData& c, tiff::IfdBuilder& ifd) {
  bool encodings = false;
  const profile::HsvTable* first = c.hue_sat_map1 ? &*c.hue_sat_map1 : c.hue_sat_map2 ? &*c.hue_sat_map2 : nullptr;
  if (first) {
    ifd.set(tag::ProfileHueSatMapDims, table_dims(*first));
    if (first->srgb_value) {
      ifd.set(tag::ProfileHueSatMapEncoding, Value::long_({1}));
      encodings = true;
    }
    ifd.set(tag::ProfileHueSatMapData1, table_data(*first));
    if (c.hue_sat_map1 && c.hue_sat_map2 && same_dims(*c.hue_sat_map1, *c.hue_sat_map2)) {
      ifd.set(tag::ProfileHueSatMapData2, table_data(*c.hue_sat_map2));
    }
  }
  if (c.look_table) {
    ifd.set(tag::ProfileLookTableDims, table_dims(*c.look_table));
    ifd.set(tag::ProfileLookTableData, table_data(*c.look_table));
    if (c.look_table->srgb_value) {
      ifd.set(tag::ProfileLookTableEncoding, Value::long_({1}));
      encodings = true;
    }
  }
  if (c.tone_curve) {
    std::vector<float> points;
    for (const auto& [x, y] : c.tone_curve->points) {
      points.push_back(x);
      points.push_back(y);
    }
    ifd.set(tag::ProfileToneCurve, Value::float_(std::move(points)));
  }
  return encodings;
}

void color_tags(const ColorData& c, tiff::IfdBuilder& ifd) {
  const std::pair<std::uint16_t, const std::optional<color::Mat3>*> matrices[] = {
      {tag::ColorMatrix1, &c.color_matrix1},         {tag::ColorMatrix2, &c.color_matrix2},
      {tag::CameraCalibration1, &c.camera_calibration1}, {tag::CameraCalibration2, &c.camera_calibration2},
      {tag::ForwardMatrix1, &c.forward_matrix1},     {tag::ForwardMatrix2, &c.forward_matrix2},
  };
  for (const auto& [t, m] : matrices) {
    if (*m) ifd.set(t, srat_mat(**m));
  }
  if (c.color_matrix1) ifd.set(tag::CalibrationIlluminant1, Value::short_({c.calibration_illuminant1}));
  if (c.color_matrix2) ifd.set(tag::CalibrationIlluminant2, Value::short_({c.calibration_illuminant2}));
  if (c.analog_balance) ifd.set(tag::AnalogBalance, rat_vec(*c.analog_balance));
  ifd.set(tag::BaselineExposure, srat_vec(std::array<double, 1>{c.baseline_exposure}));
  if (c.baseline_sharpness) ifd.set(tag::BaselineSharpness, rat_vec(std::array<double, 1>{*c.baseline_sharpness}));
}

std::array<std::uint8_t, 2> highest_opcode_version(const opcodes::OpcodeLists& lists) {
  std::array<std::uint8_t, 2> highest{1, 1};
  for (const auto* list : {&lists.list1, &lists.list2, &lists.list3}) {
    for (const auto& op : *list) highest = std::max(highest, opcodes::opcode_version(op));
  }
  return highest;
}

}  // namespace

std::array<std::uint8_t, 4> backward_version(const DngFeatures& f) {
  std::array<std::uint8_t, 2> v{1, 1};
  auto need = [&](std::uint8_t major, std::uint8_t minor) { v = std::max(v, {major, minor}); };
  need(f.opcodes[0], f.opcodes[1]);
  // Floating point, deflate and lossy JPEG samples came with DNG 1.4, as did
  // the sRGB-indexed profile tables.
  if (f.float_samples || f.compression == 8 || f.compression == 34892 || f.profile_encodings) need(1, 4);
  if (f.gain_table_map2) *f.gain_table_map2 ? need(1, 7) : need(1, 6);
  return {v[0], v[1], 0, 0};
}

std::array<std::uint8_t, 4> dng_version(const DngFeatures& features) {
  return std::max(backward_version(features), std::array<std::uint8_t, 4>{1, 4, 0, 0});
}

std::string unique_camera_model(std::string_view make, std::string_view model) {
  if (!make.empty() && model.size() >= make.size()) {
    const bool prefix = std::equal(make.begin(), make.end(), model.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (prefix && !base::starts_with_word_character(model.substr(make.size()))) return std::string(model);
  }
  if (!make.empty() && !model.empty()) return std::string(make) + " " + std::string(model);
  if (!make.empty()) return std::string(make);
  if (!model.empty()) return std::string(model);
  return "Osprane";
}

U16Samples lossy_source(std::span<const raster::Rgb> pixels) {
  U16Samples out = U16Samples::uninitialized(pixels.size() * 3);
  base::par_rows(std::span<std::uint16_t>(out.data(), out.size()), 3 * 4096, [&](std::size_t block, std::span<std::uint16_t> row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t index = block * 3 * 4096 + i;
      const float c = pixels[index / 3][index % 3];
      if (!std::isfinite(c)) {
        row[i] = 0;
        continue;
      }
      const float v = std::pow(std::clamp(c, 0.0f, 1.0f), kLossyGamma) * 255.0f;
      row[i] = static_cast<std::uint16_t>(base::round_half_away(v));
    }
  });
  return out;
}

RawResult<std::vector<std::uint8_t>> write_dng(const RawImage& input, const DngWriteOptions& options) {
  if (auto ok = input.check(true); !ok) return std::unexpected(ok.error());
  std::optional<RawImage> lossy;
  if (const auto* l = std::get_if<Lossy>(&options.encoding)) {
    auto prepared = lossy_image(input, *l);
    if (!prepared) return std::unexpected(prepared.error());
    lossy = std::move(*prepared);
  }
  const RawImage& image = lossy ? *lossy : input;
  const std::size_t spp = image.samples_per_pixel;
  const std::string make = image.metadata.make.value_or("");
  const std::string model = image.metadata.model.value_or("");

  tiff::IfdBuilder ifd;
  ifd.set(tag::NewSubfileType, Value::long_({0}));
  ifd.set(tag::ImageWidth, Value::long_({u32(image.width)}));
  ifd.set(tag::ImageLength, Value::long_({u32(image.height)}));
  ifd.set(tag::PhotometricInterpretation, Value::short_({image.cfa ? kPhotometricCfa : kPhotometricLinearRaw}));
  if (!make.empty()) ifd.set(tag::Make, Value::ascii(make));
  if (!model.empty()) ifd.set(tag::Model, Value::ascii(model));
  ifd.set(tag::Orientation, Value::short_({static_cast<std::uint16_t>(geom::exif_number(image.orientation))}));
  ifd.set(tag::SamplesPerPixel, Value::short_({u16(spp)}));
  ifd.set(tag::PlanarConfiguration, Value::short_({1}));
  ifd.set(tag::Software, Value::ascii(std::string(kSoftware)));
  const std::string xmp = options.xmp ? *options.xmp : meta::xmp::write_xmp(image.metadata, std::nullopt);
  ifd.set(tag::XmlPacket, Value::byte({xmp.begin(), xmp.end()}));
  if (image.cfa) {
    const Cfa& cfa = *image.cfa;
    ifd.set(tag::CfaRepeatPatternDim, Value::short_({u16(cfa.height), u16(cfa.width)}));
    ifd.set(tag::CfaPattern, Value::byte(cfa.shifted(image.active_area.x, image.active_area.y).cells));
    ifd.set(tag::CfaPlaneColor, Value::byte({0, 1, 2}));
    ifd.set(tag::CfaLayout, Value::short_({1}));
  }
  ifd.set(tag::UniqueCameraModel, Value::ascii(unique_camera_model(make, model)));
  ifd.set(tag::BlackLevelRepeatDim, Value::short_({u16(image.black.repeat_rows), u16(image.black.repeat_cols)}));
  ifd.set(tag::BlackLevel, black_level(image));
  if (!image.black.column_deltas.empty()) ifd.set(tag::BlackLevelDeltaH, srat_vec(image.black.column_deltas));
  if (!image.black.row_deltas.empty()) ifd.set(tag::BlackLevelDeltaV, srat_vec(image.black.row_deltas));
  ifd.set(tag::WhiteLevel, white_level(image, image.data.is_f32()));
  // Without DefaultScale a reader takes the pixels for square and the
  // picture comes out squashed.
  if (std::fabs(image.pixel_aspect - 1.0f) >= kSquarePixelTolerance && std::isfinite(image.pixel_aspect) &&
      image.pixel_aspect > 0.0f) {
    ifd.set(tag::DefaultScale, rat_vec(std::array<double, 2>{1.0, image.pixel_aspect}));
  }
  ifd.set(tag::DefaultCropOrigin, Value::long_({u32(image.crop.x), u32(image.crop.y)}));
  ifd.set(tag::DefaultCropSize, Value::long_({u32(image.crop.width), u32(image.crop.height)}));
  const Rect& area = image.active_area;
  ifd.set(tag::ActiveArea,
          Value::long_({u32(area.y), u32(area.x), u32(area.y + area.height), u32(area.x + area.width)}));
  color_tags(image.color, ifd);
  as_shot_white(image, ifd);

  DngFeatures features;
  features.profile_encodings = profile_tables(image.color, ifd);
  if (const auto& map = image.color.gain_table_map) {
    auto [is_map2, bytes] = gaintable::GainTableMap::to_bytes(*map, options.big_endian);
    ifd.set(is_map2 ? tag::ProfileGainTableMap2 : tag::ProfileGainTableMap, Value::undefined(std::move(bytes)));
    features.gain_table_map2 = is_map2;
  }
  const std::pair<std::uint16_t, const std::vector<opcodes::Opcode>*> lists[] = {
      {tag::OpcodeList1, &image.opcodes.list1}, {tag::OpcodeList2, &image.opcodes.list2},
      {tag::OpcodeList3, &image.opcodes.list3}};
  for (const auto& [t, list] : lists) {
    if (!list->empty()) ifd.set(t, Value::undefined(opcodes::write_list(*list)));
  }
  features.opcodes = highest_opcode_version(image.opcodes);

  auto encoded = encode_samples(image, options.encoding, options.big_endian);
  if (!encoded) return std::unexpected(encoded.error());
  ifd.set(tag::BitsPerSample, Value::short_(std::vector<std::uint16_t>(spp, encoded->bits_per_sample)));
  ifd.set(tag::Compression, Value::short_({encoded->compression}));
  if (encoded->predictor) ifd.set(tag::Predictor, Value::short_({*encoded->predictor}));
  if (encoded->float_samples) ifd.set(tag::SampleFormat, Value::short_(std::vector<std::uint16_t>(spp, 3)));
  if (encoded->linearization) ifd.set(tag::LinearizationTable, Value::short_(std::move(*encoded->linearization)));
  features.float_samples = encoded->float_samples;
  features.compression = encoded->compression;
  const auto version = dng_version(features);
  const auto backward = backward_version(features);
  ifd.set(tag::DngVersion, Value::byte({version.begin(), version.end()}));
  ifd.set(tag::DngBackwardVersion, Value::byte({backward.begin(), backward.end()}));
  ifd.set_image(std::move(encoded->data));

  const tiff::TiffWriter writer{options.big_endian ? io::ByteOrder::Big : io::ByteOrder::Little, false};
  auto bytes = writer.write({std::move(ifd)});
  if (!bytes) return std::unexpected(RawError::tiff(bytes.error()));
  return std::move(*bytes);
}

RawResult<std::vector<std::uint8_t>> write_rendered_dng(std::uint64_t width, std::uint64_t height,
                                                        std::span<const float> samples, const color::RgbSpace& space,
                                                        const meta::Metadata& metadata,
                                                        std::optional<std::string> xmp) {
  const auto pixels = base::checked_mul(width, height);
  const auto count = pixels ? base::checked_mul(*pixels, std::uint64_t{3}) : std::nullopt;
  if (!count) return std::unexpected(RawError::limit("image too large"));
  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return std::unexpected(
        RawError::corrupt("cannot write a " + std::to_string(width) + "×" + std::to_string(height) + " DNG"));
  }
  if (samples.size() < *count) {
    return std::unexpected(RawError::corrupt(std::to_string(samples.size()) + " samples for a " +
                                             std::to_string(width) + "×" + std::to_string(height) + " RGB image"));
  }
  constexpr float kLargestHalf = 65504.0f;
  F32Samples data = F32Samples::uninitialized(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    const float v = samples[i];
    data[i] = std::isfinite(v) ? std::clamp(v, 0.0f, kLargestHalf) : 0.0f;
  }
  RawImage image;
  image.data = std::move(data);
  image.width = width;
  image.height = height;
  image.samples_per_pixel = 3;
  image.black = BlackLevel::uniform(0.0f);
  image.white = {1.0f};
  image.bits_per_sample = 16;
  image.active_area = {0, 0, width, height};
  image.crop = image.active_area;
  image.metadata = metadata;
  ColorData& c = image.color;
  c.forward_matrix1 = color::Mat3::mul(color::bradford(space.white, color::D50_WHITE), space.to_xyz());
  c.color_matrix1 = space.from_xyz();
  const bool d50 = std::fabs(space.white.x - 0.3457) < 0.001 && std::fabs(space.white.y - 0.3585) < 0.001;
  c.calibration_illuminant1 = d50 ? 23 : 21;
  c.as_shot_neutral = std::array<double, 3>{1.0, 1.0, 1.0};
  c.tone_curve = profile::ToneCurve{{{0.0f, 0.0f}, {1.0f, 1.0f}}};
  return write_dng(image, DngWriteOptions{std::move(xmp), Deflate{256, true}, false});
}

}  // namespace osprane::raw::dngwrite
