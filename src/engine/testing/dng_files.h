// Synthetic raw files for the tests and benchmarks of the file module: DNG
// files written by the program's own DNG writer from a smooth mosaic, with
// an embedded JPEG preview added as a second directory of the main chain,
// as cameras and converters store theirs.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "raster/image.h"
#include "raw/dng/dng_writer.h"
#include "raw/raw_image.h"
#include "tiff/writer.h"

namespace osprane::engine::file_fixtures {

struct DngSpec {
  std::size_t width = 600;
  std::size_t height = 400;
  geom::Orientation orientation = geom::Orientation::Normal;
  std::vector<raw::opcodes::Opcode> list3;
  std::string make = "Canon";
  std::string model = "Canon EOS 5D Mark II";
  std::optional<std::string> lens;
  std::optional<double> focal;
  std::optional<double> f_number;
  raw::dngwrite::DngEncoding encoding = raw::dngwrite::Uncompressed{};
};

// A smooth colourful RGGB mosaic with a bright highlight patch.
inline raw::RawImage smooth_raw(const DngSpec& spec) {
  raw::RawImage image;
  const std::size_t w = spec.width, h = spec.height;
  raw::U16Samples samples = raw::U16Samples::uninitialized(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double u = double(x) / double(w), v = double(y) / double(h);
      const unsigned channel = (y % 2) + (x % 2);  // 0 R, 1 G, 2 B
      double value = channel == 0 ? 0.2 + 0.5 * u : channel == 1 ? 0.3 + 0.4 * v : 0.15 + 0.3 * (1 - u);
      if (u > 0.8 && v < 0.2) value = 1.0;
      samples[y * w + x] = static_cast<std::uint16_t>(std::lround(value * 16383.0));
    }
  }
  image.data = std::move(samples);
  image.width = w;
  image.height = h;
  image.cfa = raw::Cfa::bayer_static("RGGB");
  image.active_area = {0, 0, w, h};
  image.crop = image.active_area;
  image.white = {16383.0f};
  image.bits_per_sample = 16;
  image.orientation = spec.orientation;
  image.format = raw::RawFormat::Dng;
  image.color.color_matrix1 = color::Mat3{{{{0.4716, 0.0603, -0.0830}, {-0.7798, 1.5474, 0.2480}, {-0.1496, 0.1937, 0.6651}}}};
  image.color.calibration_illuminant1 = 21;
  image.color.as_shot_neutral = std::array<double, 3>{0.5, 1.0, 0.7};
  image.opcodes.list3 = spec.list3;
  image.metadata.make = spec.make;
  image.metadata.model = spec.model;
  image.metadata.lens_model = spec.lens;
  image.metadata.focal_length = spec.focal;
  image.metadata.f_number = spec.f_number;
  image.metadata.orientation = spec.orientation;
  return image;
}

inline std::vector<std::uint8_t> jpeg_of(std::size_t width, std::size_t height) {
  raster::Image<raster::Rgba8> picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(width * height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      picture.pixels[y * width + x] = {static_cast<std::uint8_t>(x * 255 / width),
                                       static_cast<std::uint8_t>(y * 255 / height), 96, 255};
  auto jpeg = codecs::encode::encode_jpeg(codecs::EncodeImage::rgba8(picture), 90,
                                          static_cast<std::uint8_t>(codecs::JpegSubsampling::S420), {});
  if (!jpeg) throw std::runtime_error("test JPEG does not encode");
  return *jpeg;
}

// The file with `preview` appended as a JPEG-compressed reduced-resolution
// directory after the raw one (little-endian files only).
inline std::vector<std::uint8_t> with_preview(std::vector<std::uint8_t> file, const std::vector<std::uint8_t>& preview,
                                              std::uint32_t width, std::uint32_t height) {
  auto le16 = [&](std::size_t at) { return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8; };
  auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  auto put32 = [](std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  if (file.size() < 8 || file[0] != 'I') throw std::runtime_error("little-endian TIFF expected");
  std::size_t ifd = le32(4);
  std::size_t next_at = ifd + 2 + 12 * le16(ifd);
  while (le32(next_at) != 0) {
    ifd = le32(next_at);
    next_at = ifd + 2 + 12 * le16(ifd);
  }
  if (file.size() % 2) file.push_back(0);
  const auto jpeg_at = static_cast<std::uint32_t>(file.size());
  file.insert(file.end(), preview.begin(), preview.end());
  if (file.size() % 2) file.push_back(0);
  const auto ifd_at = static_cast<std::uint32_t>(file.size());
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const std::uint32_t entries = 10;
  const std::uint32_t bits_at = ifd_at + 2 + 12 * entries + 4;
  const Entry list[] = {{254, 4, 1, 1},       {256, 4, 1, width},       {257, 4, 1, height},
                        {258, 3, 3, bits_at}, {259, 3, 1, 7},           {262, 3, 1, 6},
                        {273, 4, 1, jpeg_at}, {277, 3, 1, 3},           {278, 4, 1, height},
                        {279, 4, 1, static_cast<std::uint32_t>(preview.size())}};
  file.push_back(entries & 0xFF);
  file.push_back(0);
  for (const Entry& e : list) {
    const std::uint8_t bytes[12] = {std::uint8_t(e.tag), std::uint8_t(e.tag >> 8), std::uint8_t(e.type), 0,
                                    std::uint8_t(e.count), std::uint8_t(e.count >> 8), 0, 0,
                                    std::uint8_t(e.value), std::uint8_t(e.value >> 8), std::uint8_t(e.value >> 16),
                                    std::uint8_t(e.value >> 24)};
    file.insert(file.end(), bytes, bytes + 12);
  }
  file.insert(file.end(), {0, 0, 0, 0, 8, 0, 8, 0, 8, 0});
  put32(file, next_at, ifd_at);
  return file;
}

// The file with `preview` named by the JPEGInterchangeFormat tags of a
// rewritten first directory, appended after everything else, so that a
// reader finds it from that directory alone (little-endian files only).
inline std::vector<std::uint8_t> with_interchange_preview(std::vector<std::uint8_t> file,
                                                          const std::vector<std::uint8_t>& preview) {
  auto le16 = [&](std::size_t at) { return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8; };
  auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  if (file.size() < 8 || file[0] != 'I') throw std::runtime_error("little-endian TIFF expected");
  const std::size_t ifd = le32(4);
  const std::size_t count = le16(ifd);
  std::vector<std::array<std::uint8_t, 12>> entries(count);
  for (std::size_t i = 0; i < count; ++i) std::copy_n(file.begin() + ifd + 2 + 12 * i, 12, entries[i].begin());
  const std::uint32_t next = le32(ifd + 2 + 12 * count);
  if (file.size() % 2) file.push_back(0);
  const auto jpeg_at = static_cast<std::uint32_t>(file.size());
  file.insert(file.end(), preview.begin(), preview.end());
  if (file.size() % 2) file.push_back(0);
  auto entry = [](std::uint16_t tag, std::uint32_t value) {
    return std::array<std::uint8_t, 12>{std::uint8_t(tag),         std::uint8_t(tag >> 8),     4, 0, 1, 0, 0, 0,
                                        std::uint8_t(value),       std::uint8_t(value >> 8),
                                        std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
  };
  entries.push_back(entry(513, jpeg_at));
  entries.push_back(entry(514, static_cast<std::uint32_t>(preview.size())));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return (a[0] | a[1] << 8) < (b[0] | b[1] << 8);
  });
  const auto new_ifd = static_cast<std::uint32_t>(file.size());
  file.push_back(static_cast<std::uint8_t>(entries.size()));
  file.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
  for (const auto& e : entries) file.insert(file.end(), e.begin(), e.end());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(next >> (8 * i)));
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(new_ifd >> (8 * i));
  return file;
}

// A DNG of the described raw, with a preview of preview_w x preview_h when
// both are non-zero: named from the raw's own directory, or (chained) in
// a directory of its own after it, which takes a reader more rounds.
inline std::vector<std::uint8_t> dng_file(const DngSpec& spec, std::size_t preview_w = 0, std::size_t preview_h = 0,
                                          bool chained = false) {
  raw::dngwrite::DngWriteOptions options;
  options.encoding = spec.encoding;
  auto bytes = raw::dngwrite::write_dng(smooth_raw(spec), options);
  if (!bytes) throw std::runtime_error("test DNG does not write: " + bytes.error().message());
  if (preview_w == 0 || preview_h == 0) return *bytes;
  if (!chained) return with_interchange_preview(std::move(*bytes), jpeg_of(preview_w, preview_h));
  return with_preview(std::move(*bytes), jpeg_of(preview_w, preview_h), static_cast<std::uint32_t>(preview_w),
                      static_cast<std::uint32_t>(preview_h));
}

// A DNG laid out as cameras write theirs: the directories and their values
// at the start (the first one the JPEG preview with the camera's tags, a
// sub-directory the raw image), then the preview, then the raw samples
// (uncompressed, one strip).
inline std::vector<std::uint8_t> front_loaded_dng(const DngSpec& spec, std::size_t preview_w, std::size_t preview_h) {
  using tiff::Value;
  const raw::RawImage image = smooth_raw(spec);
  const auto jpeg = jpeg_of(preview_w, preview_h);
  const auto w = static_cast<std::uint32_t>(spec.width), h = static_cast<std::uint32_t>(spec.height);
  auto directories = [&](std::uint32_t jpeg_at, std::uint32_t raw_at) {
    tiff::IfdBuilder preview;
    preview.set(254, Value::long_({1}));
    preview.set(256, Value::long_({static_cast<std::uint32_t>(preview_w)}));
    preview.set(257, Value::long_({static_cast<std::uint32_t>(preview_h)}));
    preview.set(258, Value::short_({8, 8, 8}));
    preview.set(259, Value::short_({7}));
    preview.set(262, Value::short_({6}));
    preview.set(271, Value::ascii(spec.make));
    preview.set(272, Value::ascii(spec.model));
    preview.set(273, Value::long_({jpeg_at}));
    preview.set(274, Value::short_({static_cast<std::uint16_t>(geom::exif_number(spec.orientation))}));
    preview.set(277, Value::short_({3}));
    preview.set(278, Value::long_({static_cast<std::uint32_t>(preview_h)}));
    preview.set(279, Value::long_({static_cast<std::uint32_t>(jpeg.size())}));
    preview.set(50706, Value::byte({1, 4, 0, 0}));
    preview.set(50708, Value::ascii(spec.make + " " + spec.model));
    std::vector<tiff::SRational> matrix;
    for (const auto& row : image.color.color_matrix1->m)
      for (double v : row) matrix.push_back({static_cast<std::int32_t>(std::lround(v * 10000)), 10000});
    preview.set(50721, Value::srational(matrix));
    preview.set(50728, Value::rational({{1, 2}, {1, 1}, {7, 10}}));
    preview.set(50778, Value::short_({21}));

    tiff::IfdBuilder raw_ifd;
    raw_ifd.set(254, Value::long_({0}));
    raw_ifd.set(256, Value::long_({w}));
    raw_ifd.set(257, Value::long_({h}));
    raw_ifd.set(258, Value::short_({16}));
    raw_ifd.set(259, Value::short_({1}));
    raw_ifd.set(262, Value::short_({32803}));
    raw_ifd.set(273, Value::long_({raw_at}));
    raw_ifd.set(277, Value::short_({1}));
    raw_ifd.set(278, Value::long_({h}));
    raw_ifd.set(279, Value::long_({w * h * 2}));
    raw_ifd.set(284, Value::short_({1}));
    raw_ifd.set(33421, Value::short_({2, 2}));
    raw_ifd.set(33422, Value::byte({0, 1, 1, 2}));
    raw_ifd.set(50717, Value::long_({16383}));
    preview.subifds.push_back(std::move(raw_ifd));
    return preview;
  };
  auto head = tiff::TiffWriter{}.write({directories(0, 0)});
  if (!head) throw std::runtime_error("test DNG directory does not write");
  const auto jpeg_at = static_cast<std::uint32_t>((head->size() + 1) & ~std::size_t{1});
  const auto raw_at = static_cast<std::uint32_t>((jpeg_at + jpeg.size() + 1) & ~std::size_t{1});
  auto file = tiff::TiffWriter{}.write({directories(jpeg_at, raw_at)});
  if (!file || file->size() != head->size()) throw std::runtime_error("test DNG directory moved");
  file->resize(jpeg_at, 0);
  file->insert(file->end(), jpeg.begin(), jpeg.end());
  file->resize(raw_at, 0);
  const auto& samples = *image.data.u16();
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    file->push_back(static_cast<std::uint8_t>(samples[i]));
    file->push_back(static_cast<std::uint8_t>(samples[i] >> 8));
  }
  return *file;
}

}  // namespace osprane::engine::file_fixtures
