// Test support: the numpy reference of the CRX inverse wavelet
// (crx_wavelet_reference.py), run on bands the test made.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "raw/codecs/crx/inverse_wavelet.h"

namespace osprane::raw::crx_testing {

// The interpreter the reference runs with: the system one, which has
// numpy when the project's dependencies are installed.
inline constexpr const char* kPython = "/usr/bin/python3";

inline bool have_numpy() {
  int status = -1;
  osprane::testing::run_command(std::string(kPython) + " -c 'import numpy' 2>/dev/null", &status);
  return status == 0;
}

// One image for the reference to rebuild: its bands, and per band the fixed
// quantisation parameter its values are multiplied by the step of (empty:
// the values are used as they are).
struct ReferenceCase {
  std::vector<vendor::crx_wavelet::Band> bands;
  std::vector<unsigned> q;
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned levels = 0;
  vendor::crx_wavelet::Edges edges;
};

// The images the reference rebuilds, in one run of the script; nothing
// when it fails.
inline std::optional<std::vector<std::vector<std::int32_t>>> reference_reconstruct(
    const std::vector<ReferenceCase>& cases) {
  osprane::testing::TempDir dir;
  std::vector<std::int32_t> words{static_cast<std::int32_t>(cases.size())};
  std::size_t total = 0;
  for (const ReferenceCase& c : cases) {
    words.insert(words.end(), {static_cast<std::int32_t>(c.bands.size()), static_cast<std::int32_t>(c.width),
                               static_cast<std::int32_t>(c.height), static_cast<std::int32_t>(c.levels), c.edges.left,
                               c.edges.right, c.edges.top, c.edges.bottom});
    for (std::size_t i = 0; i < c.bands.size(); ++i) {
      words.push_back(static_cast<std::int32_t>(c.bands[i].width));
      words.push_back(static_cast<std::int32_t>(c.bands[i].height));
      words.push_back(static_cast<std::int32_t>(c.q.empty() ? 0 : c.q[i]));
      words.insert(words.end(), c.bands[i].values.begin(), c.bands[i].values.end());
    }
    total += c.width * c.height;
  }
  const auto in = dir.path() / "bands.i32";
  const auto out = dir.path() / "images.i32";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  const auto script = osprane::testing::source_dir() / "src/raw/codecs/testing/crx_wavelet_reference.py";
  int status = -1;
  osprane::testing::run_command(std::string(kPython) + " '" + script.string() + "' '" + in.string() + "' '" +
                                    out.string() + "' 2>&1",
                                &status);
  if (status != 0) return std::nullopt;
  std::vector<std::int32_t> all(total);
  std::ifstream result(out, std::ios::binary);
  result.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * 4));
  if (!result.good()) return std::nullopt;
  std::vector<std::vector<std::int32_t>> images;
  std::size_t at = 0;
  for (const ReferenceCase& c : cases) {
    images.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(at + c.width * c.height));
    at += c.width * c.height;
  }
  return images;
}

}  // namespace osprane::raw::crx_testing
