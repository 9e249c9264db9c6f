// Test support for the vendor decoders that needs the test framework: the
// shared photograph the fixtures are made from, and outside raw readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "raw/decoders/testing/fixture_tiff.h"

namespace osprane::raw::testing {

// The picture the fixtures are made from: a photograph from the shared
// data when it is there, else the synthetic scene.
inline const Picture& source_picture() {
  static const Picture picture = [] {
    if (const auto dir = osprane::testing::shared_data_dir()) {
      if (auto photo = load_picture(*dir / "images/jpeg/flower.png.im_q85_444.jpg")) return std::move(*photo);
    }
    return synthetic_picture();
  }();
  return picture;
}

// picture_mosaic of the source picture.
inline std::vector<std::uint16_t> picture_mosaic(std::size_t width, std::size_t height, unsigned bits,
                                                 const Cfa& cfa, unsigned black = 0) {
  return picture_mosaic(source_picture(), width, height, bits, cfa, black);
}

// Runs an outside raw reader on a file and reads its 16-bit grey output:
// "dcraw" (dcraw -D -4 -T -t 0: unrotated, a TIFF read back with tifftopnm) or
// "unprocessed_raw" (LibRaw, a PGM). Nothing when the tool is missing or
// does not take the file.
std::optional<std::vector<std::uint16_t>> outside_samples(const std::string& tool, const ByteList& file,
                                                          std::size_t width, std::size_t height);

}  // namespace osprane::raw::testing
