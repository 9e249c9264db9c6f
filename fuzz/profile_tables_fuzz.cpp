// The readers of camera profile data on arbitrary input: a hue/saturation
// table from JSON text and from tag values, a tone curve from tag values,
// Kelvin presets from five entries, each then used on a few colours. A
// table that reads must be usable: its lookups stay finite for finite
// colours.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "raw/hsv_table.h"
#include "raw/develop/hsv_table_json.h"
#include "raw/kelvin_presets.h"
#include "raw/tone_curve.h"

using namespace osprane;
using raw::profile::HsvTable;

namespace {

void exercise(const HsvTable& t) {
  const std::array<float, 3> colours[] = {{0.2f, 0.5f, 0.9f}, {1.5f, 0.1f, -0.2f}, {0.5f, 0.5f, 0.5f}};
  for (const auto& c : colours) {
    for (float v : t.lookup(c[0] * 360.0f, c[1], c[2]))
      if (!std::isfinite(v)) __builtin_trap();
    (void)t.apply(c);
  }
  std::array<float, 16> r{}, g{}, b{};
  for (std::size_t l = 0; l < 16; ++l) r[l] = 0.1f * static_cast<float>(l), g[l] = 0.5f, b[l] = 1.0f - r[l];
  t.apply_lanes(r, g, b);
}

template <class T>
std::vector<T> numbers(const std::uint8_t* data, std::size_t size) {
  std::vector<T> out(size / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), data, out.size() * sizeof(T));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto table = json::from_text<HsvTable>(text)) exercise(*table);

  if (size >= 4) {
    const std::uint64_t dims[3] = {1u + data[0] % 8u, data[1] % 8u, data[2] % 4u};
    const auto values = numbers<double>(data + 4, size - 4);
    if (auto table = HsvTable::from_tags(dims, values, data[3] & 1)) exercise(*table);
    if (auto curve = raw::profile::ToneCurve::from_tag(values)) {
      for (float x : {-1.0f, 0.0f, 0.3f, 0.7f, 1.0f, 2.0f}) {
        const float y = curve->eval(x);
        if (!(y >= 0.0f && y <= 1.0f)) __builtin_trap();
      }
    }
  }

  const auto floats = numbers<float>(data, size);
  if (floats.size() >= 23) {
    std::array<raw::kelvin_presets::Entry, 5> entries;
    for (std::size_t i = 0; i < 5; ++i) entries[i] = {floats[4 * i], {floats[4 * i + 1], floats[4 * i + 2], floats[4 * i + 3]}};
    if (auto presets = raw::kelvin_presets::KelvinPresets::make(entries)) {
      if (auto found = presets->temp_tint({floats[20], floats[21], floats[22]})) {
        if (!(found->temperature >= 2000.0 && found->temperature <= 50000.0)) __builtin_trap();
        if (!(std::fabs(found->tint) <= 150.0)) __builtin_trap();
      }
    }
  }
  return 0;
}
