// Test support: CR2 files written from parts: IFD0 with the camera names
// and an EXIF directory holding a Canon maker note (a plain directory whose
// offsets count from the file's start), two small directories, and the raw
// directory with one lossless JPEG strip and the Canon slice, pattern and
// raw-type tags. Also a lossless JPEG encoder for Canon's subsampled
// (sRAW) frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/contract.h"
#include "ljpeg/testing/ljpeg_stream.h"
#include "tiff/testing/byte_builder.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::raw::testing {

struct Cr2Spec {
  std::string make = "Canon";
  std::string model = "Canon EOS 70D";  // one dcraw reads at the frame size (it adds rows for the 80D)
  std::uint16_t orientation = 1;
  std::vector<std::uint8_t> stream;                    // the raw strip
  std::optional<std::vector<std::uint16_t>> slices;    // (n, w, w_last)
  std::optional<std::uint16_t> cfa_code;
  std::optional<std::uint32_t> raw_type;
  std::optional<tiff::IfdBuilder> maker;
  std::optional<tiff::IfdBuilder> preview;  // the third directory
  bool big_endian = false;
};

// A plain directory whose value offsets count from the file's start, for
// a maker note placed at `at`: the directory first, its values after it.
inline std::vector<std::uint8_t> plain_directory(const tiff::IfdBuilder& ifd, std::uint64_t at, tiff::ByteOrder order) {
  tiff::testing::ByteBuilder dir(order), values(order);
  const std::size_t count = ifd.values.size();
  const std::uint64_t values_at = at + 2 + 12 * count + 4;
  dir.u16(static_cast<std::uint16_t>(count));
  for (const auto& [tag, value] : ifd.values) {
    std::vector<std::uint8_t> data = tiff::writer::encode(order, value);
    const std::uint64_t elements = value.type() == tiff::Type::Ascii ? data.size() : value.size();
    dir.u16(tag).u16(tiff::type_code(value.type())).u32(static_cast<std::uint32_t>(elements));
    if (data.size() <= 4) {
      data.resize(4, 0);
      dir.append(data);
    } else {
      dir.u32(static_cast<std::uint32_t>(values_at + values.size()));
      values.append(data);
      if (values.size() % 2) values.u8(0);
    }
  }
  dir.u32(0).append(values.bytes());
  return dir.bytes();
}

inline std::vector<std::uint8_t> write_cr2(const Cr2Spec& spec) {
  const tiff::ByteOrder order = spec.big_endian ? tiff::ByteOrder::Big : tiff::ByteOrder::Little;
  const std::size_t note_size = spec.maker ? plain_directory(*spec.maker, 0, order).size() : 0;
  auto build = [&](const std::vector<std::uint8_t>& note) {
    tiff::IfdBuilder ifd0;
    ifd0.set(tiff::tag::Make, tiff::Value::ascii(spec.make));
    ifd0.set(tiff::tag::Model, tiff::Value::ascii(spec.model));
    ifd0.set(tiff::tag::Orientation, tiff::Value::short_({spec.orientation}));
    tiff::IfdBuilder exif;
    exif.set(tiff::tag::ExposureTime, tiff::Value::rational({{1, 125}}));
    if (spec.maker) exif.set(tiff::tag::MakerNote, tiff::Value::undefined(note));
    ifd0.set_child(tiff::tag::ExifIfd, exif);
    tiff::IfdBuilder small;
    small.set(tiff::tag::NewSubfileType, tiff::Value::long_({1}));
    tiff::IfdBuilder raw;
    raw.set(tiff::tag::Compression, tiff::Value::short_({6}));
    if (spec.slices) raw.set(tiff::tag::CanonSlices, tiff::Value::short_(*spec.slices));
    if (spec.cfa_code) raw.set(tiff::tag::CanonCfaPattern, tiff::Value::short_({*spec.cfa_code}));
    if (spec.raw_type) raw.set(tiff::tag::CanonRawType, tiff::Value::long_({*spec.raw_type}));
    raw.set_image(tiff::Strips{1, {spec.stream}});
    auto bytes = tiff::TiffWriter{order, false}.write({ifd0, small, spec.preview.value_or(small), raw});
    base::require(bytes.has_value(), "test CR2");
    return std::move(*bytes);
  };
  std::vector<std::uint8_t> file = build(std::vector<std::uint8_t>(note_size, 0));
  if (!spec.maker) return file;
  // Write the maker note again where it landed, its offsets now counting
  // from the file's start.
  const auto parsed = tiff::Tiff::parse(file);
  base::require(parsed && parsed->exif() && parsed->exif()->get(tiff::tag::MakerNote), "test CR2 maker note");
  const std::uint64_t at = parsed->exif()->get(tiff::tag::MakerNote)->offset;
  const std::vector<std::uint8_t> note = plain_directory(*spec.maker, at, order);
  std::copy(note.begin(), note.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

// A Canon subsampled lossless JPEG frame: luma width x height, v the
// vertical chroma factor (1 or 2), chroma planes of (width / 2) x
// (height / v); each sample predicted from the one before it in its
// component, each MCU row's first from the previous row's first.
inline std::vector<std::uint8_t> encode_subsampled(const std::vector<std::uint16_t>& y,
                                                   const std::vector<std::uint16_t>& cb,
                                                   const std::vector<std::uint16_t>& cr, unsigned width,
                                                   unsigned height, unsigned v, unsigned precision) {
  ljpeg::testing::StreamSpec stream_spec;
  stream_spec.precision = precision;
  stream_spec.width = width;
  stream_spec.height = height;
  stream_spec.sampling = {static_cast<std::uint8_t>(v == 2 ? 0x22 : 0x21), 0x11, 0x11};
  ljpeg::testing::StreamBuilder b(stream_spec);
  const std::int32_t p0 = 1 << (precision - 1);
  std::int32_t last[3] = {p0, p0, p0}, row_first[3] = {p0, p0, p0};
  auto code = [&](int c, std::int32_t value, bool block_start) {
    const std::int32_t prediction = block_start ? row_first[c] : last[c];
    std::int32_t d = (value - prediction) & 0xFFFF;
    if (d > 32768) d -= 65536;
    b.diff(d);
    last[c] = value;
    if (block_start) row_first[c] = value;
  };
  const unsigned chroma_width = width / 2;
  for (unsigned r = 0; r < height / v; ++r) {
    for (unsigned m = 0; m < chroma_width; ++m) {
      for (unsigned dy = 0; dy < v; ++dy) {
        for (unsigned dx = 0; dx < 2; ++dx) code(0, y[(r * v + dy) * width + 2 * m + dx], m == 0 && dx == 0 && dy == 0);
      }
      code(1, cb[r * chroma_width + m], m == 0);
      code(2, cr[r * chroma_width + m], m == 0);
    }
  }
  return b.finish();
}

}  // namespace osprane::raw::testing
