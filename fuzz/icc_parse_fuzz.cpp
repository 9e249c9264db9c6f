// ICC profile reading on arbitrary bytes: the summary, and the conversion
// through the engine for the profiles the summary leaves to it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/icc.h"

using namespace osprane::codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto info = icc::parse(bytes);
  if (!info) return 0;
  // A handful of colours through the engine in the profile's own layout.
  const std::size_t channels = info->model == IccModel::Cmyk ? 4 : info->model == IccModel::Gray ? 1 : 3;
  std::vector<float> samples(channels * 5);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 7) / 6.0f;
  const auto pixels = icc::cms_to_linear_rec2020(bytes, samples, channels);
  if (pixels && pixels->size() != 5) __builtin_trap();
  return 0;
}
