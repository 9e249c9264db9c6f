// Test support for the vendor decoders, free of the test framework so that
// benchmarks use it too: mosaics taken from a picture, maker-note blocks,
// and the TIFF directories of each maker written with the project's TIFF
// writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/contract.h"
#include "base/testing/file_bytes.h"
#include "raw/cfa.h"
#include "raw/containers/tiffraw.h"
#include "raw/testing/tiff_files.h"
#include "tiff/tags.h"
#include "tiff/tiff.h"
#include "tiff/writer.h"

namespace osprane::raw::testing {

using ByteList = std::vector<std::uint8_t>;
using tiff::IfdBuilder;
using tiff::Value;

using osprane::testing::read_file;

// An RGB picture, 8 bits per sample.
struct Picture {
  std::vector<std::uint8_t> rgb;
  std::size_t width = 0;
  std::size_t height = 0;
  bool real = false;  // a photograph, not the synthetic scene
};

// The JPEG photograph at `path`, or nothing when it does not read.
inline std::optional<Picture> load_picture(const std::filesystem::path& path) {
  const ByteList jpeg = read_file(path);
  auto tile = tiffraw::lossy_jpeg(jpeg, 3);
  if (!tile || tile->width < 64 || tile->height < 64) return std::nullopt;
  return Picture{std::move(tile->pixels), tile->width, tile->height, true};
}

// A smooth synthetic scene, where no photograph is at hand.
inline Picture synthetic_picture() {
  Picture p;
  p.width = 256;
  p.height = 192;
  p.rgb.resize(p.width * p.height * 3);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        p.rgb[(y * p.width + x) * 3 + c] = static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c)) & 0xFF);
  return p;
}

// A width x height mosaic of `bits`-bit samples of the picture seen through
// `cfa`: the picture scaled to the size (nearest sample), each 8-bit value
// widened with low bits that vary from pixel to pixel so that every bit is
// exercised, and `black` added (clamped to the range).
inline std::vector<std::uint16_t> picture_mosaic(const Picture& picture, std::size_t width, std::size_t height,
                                                 unsigned bits, const Cfa& cfa, unsigned black = 0) {
  std::vector<std::uint16_t> out(width * height);
  const unsigned shift = bits > 8 ? bits - 8 : 0;
  const std::uint32_t largest = (std::uint32_t{1} << bits) - 1;
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t py = y * picture.height / height;
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t px = x * picture.width / width;
      const std::uint32_t v8 = picture.rgb[(py * picture.width + px) * 3 + cfa.color_at(x, y)];
      const std::uint32_t low = shift ? static_cast<std::uint32_t>((x * 7 + y * 13) & ((1u << shift) - 1)) : 0;
      const std::uint32_t value = ((v8 << shift) | low) + black;
      out[y * width + x] = static_cast<std::uint16_t>(value > largest ? largest : value);
    }
  }
  return out;
}

// A maker-note block: `header`, then at once a directory whose offsets
// count from `base` bytes before the block's start (0: from the block's
// start), then its values.
inline ByteList note_block(std::string_view header, const IfdBuilder& directory, tiff::ByteOrder order,
                           std::uint64_t base = 0) {
  // The writer puts a directory after its values: write once to learn the
  // directory's size, then again behind room for it, and move it there.
  ByteList probe(header.begin(), header.end());
  const auto first = tiff::TiffWriter::write_ifd(order, false, probe, directory, 0);
  base::require(first.has_value(), "test maker note cannot be written");
  const std::uint64_t size = first->next_field + 4 - first->offset;
  ByteList out(base, 0);
  out.insert(out.end(), header.begin(), header.end());
  const std::uint64_t at = out.size();
  out.resize(at + size, 0);
  const auto written = tiff::TiffWriter::write_ifd(order, false, out, directory, 0);
  base::require(written.has_value() && written->next_field + 4 - written->offset == size,
                "test maker note cannot be written");
  std::copy(out.begin() + static_cast<std::ptrdiff_t>(written->offset),
            out.begin() + static_cast<std::ptrdiff_t>(written->offset + size), out.begin() + static_cast<std::ptrdiff_t>(at));
  out.resize(written->offset);
  return ByteList(out.begin() + static_cast<std::ptrdiff_t>(base), out.end());
}

// Where the EXIF MakerNote's value starts in a file.
inline std::uint64_t maker_note_offset(const ByteList& file) {
  const auto tiff = tiff::Tiff::parse(file);
  base::require(tiff.has_value() && tiff->exif() && tiff->exif()->get(tiff::tag::MakerNote),
                "test file has no maker note");
  return tiff->exif()->get(tiff::tag::MakerNote)->offset;
}

// IFD0 with Make and Model and an EXIF directory holding `note` as its
// MakerNote (none when empty), plus whatever the caller sets.
inline IfdBuilder camera_ifd(std::string make, std::string model, const ByteList& note,
                             std::vector<std::pair<std::uint16_t, Value>> exif_tags = {}) {
  IfdBuilder ifd;
  ifd.set(tiff::tag::Make, Value::ascii(std::move(make)));
  ifd.set(tiff::tag::Model, Value::ascii(std::move(model)));
  IfdBuilder exif;
  exif.set(tiff::tag::ExposureTime, Value::rational({{1, 125}}));
  if (!note.empty()) exif.set(tiff::tag::MakerNote, Value::undefined(note));
  for (auto& [tag, value] : exif_tags) exif.set(tag, std::move(value));
  ifd.set_child(tiff::tag::ExifIfd, std::move(exif));
  return ifd;
}

// A strip directory's layout tags: one strip of `strip` bytes.
inline void set_strip(IfdBuilder& ifd, std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                      std::uint16_t compression, ByteList strip, std::uint16_t photometric = 32803) {
  ifd.set(tiff::tag::ImageWidth, Value::long_({width}));
  ifd.set(tiff::tag::ImageLength, Value::long_({height}));
  ifd.set(tiff::tag::BitsPerSample, Value::short_({bits}));
  ifd.set(tiff::tag::Compression, Value::short_({compression}));
  ifd.set(tiff::tag::PhotometricInterpretation, Value::short_({photometric}));
  ifd.set(tiff::tag::SamplesPerPixel, Value::short_({1}));
  ifd.set_image(tiff::Strips{height, {std::move(strip)}});
}

inline void set_cfa(IfdBuilder& ifd, const Cfa& cfa) {
  ifd.set(tiff::tag::CfaRepeatPatternDim, Value::short_({2, 2}));
  ifd.set(tiff::tag::CfaPattern, Value::byte(cfa.cells));
}

}  // namespace osprane::raw::testing
