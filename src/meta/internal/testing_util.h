// Small builders shared by the metadata tests: TIFF streams from tag maps,
// JPEG files with chosen APP segments, file reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/testing/file_bytes.h"
#include "io/byte_writer.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::meta::testing {

using Tags = std::vector<std::pair<std::uint16_t, tiff::Value>>;

inline tiff::IfdBuilder builder(const Tags& tags) {
  tiff::IfdBuilder b;
  for (const auto& [t, v] : tags) b.set(t, v);
  return b;
}

// A little-endian stream with IFD0 and optional EXIF and GPS children.
inline std::vector<std::uint8_t> tiff_stream(const Tags& ifd0, const Tags& exif = {}, const Tags& gps = {},
                                             tiff::ByteOrder order = tiff::ByteOrder::Little) {
  tiff::IfdBuilder root = builder(ifd0);
  if (!exif.empty()) root.set_child(tiff::tag::ExifIfd, builder(exif));
  if (!gps.empty()) root.set_child(tiff::tag::GpsIfd, builder(gps));
  tiff::TiffWriter w;
  w.byte_order = order;
  auto out = w.write({root});
  return out ? *out : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> with_exif_header(const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

inline tiff::Value ascii(std::string s) { return tiff::Value::ascii(std::move(s)); }
inline tiff::Value rat(std::uint32_t n, std::uint32_t d) { return tiff::Value::rational({{n, d}}); }
inline tiff::Value srat(std::int32_t n, std::int32_t d) { return tiff::Value::srational({{n, d}}); }
inline tiff::Value shrt(std::uint16_t v) { return tiff::Value::short_({v}); }
inline tiff::Value lng(std::uint32_t v) { return tiff::Value::long_({v}); }

// One JPEG APP segment: marker, big-endian length, payload.
inline std::vector<std::uint8_t> segment(std::uint8_t marker, std::string_view header,
                                         const std::vector<std::uint8_t>& payload) {
  io::ByteWriter out;
  out.raw({0xFF, marker});
  const std::size_t length = out.placeholder(2);
  out.text(header).raw(payload);
  out.patch_length(length, 2, length);
  return std::move(out).take();
}

// A JPEG whose segments follow SOI directly; `rest` is the remainder of a
// real JPEG after its SOI (or a bare EOI).
inline std::vector<std::uint8_t> jpeg(std::initializer_list<std::vector<std::uint8_t>> segments,
                                      std::vector<std::uint8_t> rest = {0xFF, 0xD9}) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

using osprane::testing::read_file;

inline void write_file(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
  write_file(p, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace osprane::meta::testing
