// White-balance estimation on arbitrary raw files: the embedded preview
// found and decoded (bounded by the sensor size) and compared with a small
// mosaic, else the grey world. Must never fail or read out of bounds, and
// any estimate lies within [0.1, 10].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raw/develop/wb_estimate.h"

using namespace osprane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t width = 8 + data[0] % 120, height = 8 + data[1] % 120;
  std::vector<std::uint16_t> samples(width * height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(data[i % size] * 16 + i % 7);
  const raw::Cfa cfa = (data[2] & 1) ? raw::Cfa::xtrans() : raw::Cfa::bayer_static("GRBG");
  const raw::BlackLevel black{{64.0f, 60.0f}, 1, 2, {1.0f}, {}};
  const std::size_t left = data[3] % 4u, top = data[3] % 3u;
  const raw::wb_estimate::RawMosaic mosaic{samples, cfa, black, width, left, top, width - left, height - top, 4095.0f};
  if (const auto m = raw::wb_estimate::as_shot(io::Bytes(data, size), mosaic)) {
    if (!((*m)[0] >= 0.1f && (*m)[0] <= 10.0f && (*m)[2] >= 0.1f && (*m)[2] <= 10.0f)) __builtin_trap();
  }
  const std::size_t pw = 1 + data[2] % 64;
  const std::size_t ph = 1 + data[3] % 64;
  (void)raw::wb_estimate::as_shot_rgb(io::Bytes(data, size), pw, ph, mosaic);
  return 0;
}
