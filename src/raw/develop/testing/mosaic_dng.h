// A minimal DNG holding a 16-bit mosaic, for outside raw developers (dcraw)
// to demosaic the same samples as ours: no compression, black 0, the given
// white level, neutral as-shot balance. The camera it describes records
// linear sRGB through its filters, so its colour matrix is the one from XYZ
// to linear sRGB.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "color/spaces.h"
#include "raw/cfa.h"
#include "tiff/writer.h"

namespace osprane::raw::develop_testing {

inline std::vector<std::uint8_t> mosaic_dng(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                            std::uint32_t height, const Cfa& cfa, std::uint32_t white = 65535) {
  using tiff::Value;
  std::vector<std::uint8_t> strip(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    strip[2 * i] = static_cast<std::uint8_t>(samples[i]);
    strip[2 * i + 1] = static_cast<std::uint8_t>(samples[i] >> 8);
  }
  const color::Mat3 from_xyz = color::SRGB.from_xyz();
  std::vector<tiff::SRational> matrix;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const auto [num, den] = tiff::writer::srational(from_xyz.at(r, c));
      matrix.push_back({num, den});
    }
  tiff::IfdBuilder ifd;
  ifd.set(254, Value::long_({0}))
      .set(256, Value::long_({width}))
      .set(257, Value::long_({height}))
      .set(258, Value::short_({16}))
      .set(259, Value::short_({1}))
      .set(262, Value::short_({32803}))
      .set(271, Value::ascii("Osprane"))
      .set(272, Value::ascii("Mosaic"))
      .set(274, Value::short_({1}))
      .set(277, Value::short_({1}))
      .set(284, Value::short_({1}))
      .set(33421, Value::short_({static_cast<std::uint16_t>(cfa.height), static_cast<std::uint16_t>(cfa.width)}))
      .set(33422, Value::byte(cfa.cells))
      .set(50706, Value::byte({1, 4, 0, 0}))
      .set(50708, Value::ascii("Osprane Mosaic"))
      .set(50714, Value::long_({0}))
      .set(50717, Value::long_({white}))
      .set(50721, Value::srational(matrix))
      .set(50728, Value::rational({{1, 1}, {1, 1}, {1, 1}}))
      .set(50778, Value::short_({21}));
  ifd.set_image(tiff::Strips{height, {std::move(strip)}});
  auto bytes = tiff::TiffWriter{tiff::ByteOrder::Little, false}.write({ifd});
  if (!bytes) throw std::runtime_error("mosaic DNG does not write: " + bytes.error().message());
  return *bytes;
}

}  // namespace osprane::raw::develop_testing
