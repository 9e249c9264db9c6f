#include "codecs/proof.h"

#include <cmath>

#include "codecs/icc.h"
#include "codecs/internal/guard.h"
#include "codecs/internal/lcms.h"
#include "codecs/space.h"
#include "color/transfer.h"

namespace osprane::codecs {
namespace {

namespace lcms = internal::lcms;

using Failure = std::unexpected<std::string>;

constexpr double PROOF_SINGULAR_BOUND = 1e-300;
constexpr double MIN_PAPER_WHITE = 0.05;
constexpr double MAX_PAPER_WHITE = 1.5;
// The engine's float CMYK runs 0..100.
constexpr float ENGINE_INK_MAX = 100.0f;

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float encoded_for_error(float v) {
  v = finite_or_zero(v);
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return color::srgb_encode(v);
}

// The grid colours: each index m stands for the sRGB-encoded value m / 32.
std::vector<float> grid_colours() {
  const std::uint32_t n = proof::GRID_SIZE;
  const Trc srgb = Trc::srgb();
  std::vector<float> axis(n);
  for (std::uint32_t m = 0; m < n; ++m) axis[m] = srgb.to_linear(static_cast<float>(m) / static_cast<float>(n - 1));
  std::vector<float> out;
  out.reserve(3 * n * n * n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t k = 0; k < n; ++k) out.insert(out.end(), {axis[i], axis[j], axis[k]});
  return out;
}

std::optional<std::array<double, 3>> media_white(const lcms::Profile& profile) {
  if (!cmsIsTag(profile.get(), cmsSigMediaWhitePointTag)) return std::nullopt;
  const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), cmsSigMediaWhitePointTag));
  if (!xyz) return std::nullopt;
  return std::array<double, 3>{xyz->X, xyz->Y, xyz->Z};
}

}  // namespace

std::optional<ProofIntent> parse_proof_intent(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "perceptual") return ProofIntent::Perceptual;
  if (lower == "relative" || lower == "relativecolorimetric") return ProofIntent::Relative;
  return std::nullopt;
}

namespace proof {

std::array<float, 3> paper_white(const std::optional<std::array<double, 3>>& white) {
  const std::array<float, 3> none{1.0f, 1.0f, 1.0f};
  if (!white) return none;
  const color::Mat3 m = rgb_to_xyz_d50(color::REC2020);
  if (!(std::fabs(m.determinant()) >= PROOF_SINGULAR_BOUND)) return none;
  const color::Mat3 inv = m.inverse_or_identity();
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r) {
    const double v = inv.at(r, 0) * (*white)[0] + inv.at(r, 1) * (*white)[1] + inv.at(r, 2) * (*white)[2];
    if (!std::isfinite(v) || !(v > MIN_PAPER_WHITE) || v > MAX_PAPER_WHITE) return none;
    out[r] = static_cast<float>(v < 1.0 ? v : 1.0);
  }
  return out;
}

std::expected<ProofTable, std::string> proof_table(io::Bytes bytes, ProofIntent intent, bool simulate_paper) {
  if (bytes.size() > icc::MAX_OUTPUT_PROFILE_BYTES) return Failure("the profile is too large");
  lcms::Context context;
  const lcms::Profile device = lcms::open(context, bytes);
  if (!device) return Failure("not a valid ICC profile");
  const std::uint32_t space = lcms::data_space(device);
  const cmsUInt32Number layout = lcms::float_layout(space);
  const std::uint32_t channels = lcms::channels_of(space);
  if (layout == 0) return Failure("only RGB, CMYK and grey output profiles can be proofed");

  const lcms::Profile working = lcms::linear_rec2020(context);
  const lcms::Transform forward = lcms::transform(context, working, TYPE_RGB_FLT, device, layout,
                                                  static_cast<cmsUInt32Number>(intent));
  const lcms::Transform colorimetric =
      lcms::transform(context, working, TYPE_RGB_FLT, device, layout, INTENT_RELATIVE_COLORIMETRIC);
  if (!forward || !colorimetric) return Failure("can't convert to this profile");
  const lcms::Transform back =
      lcms::transform(context, device, layout, working, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC);
  if (!back) return Failure("can't convert from this profile");

  const std::vector<float> grid = grid_colours();
  const std::size_t count = grid.size() / 3;
  std::vector<float> proofed(grid.size()), reference(grid.size());
  // The engine's float transforms between matrix/curve profiles do not
  // clip, so device values are limited to what the device can produce
  // before coming back; otherwise every colour would round-trip unchanged
  // and nothing would show as out of gamut.
  const float device_max = space == lcms::CMYK_DATA ? ENGINE_INK_MAX : 1.0f;
  auto there_and_back = [&](const lcms::Transform& to_device, std::vector<float>& result) {
    constexpr std::size_t CHUNK = 4096;
    std::vector<float> device_values(count * channels);
    if (!lcms::transform_chunks(context, to_device, grid.data(), 3 * sizeof(float), device_values.data(),
                                channels * sizeof(float), count, CHUNK))
      return false;
    for (float& v : device_values) v = std::isfinite(v) ? (v > 0.0f ? (v < device_max ? v : device_max) : 0.0f) : 0.0f;
    return lcms::transform_chunks(context, back, device_values.data(), channels * sizeof(float), result.data(),
                                  3 * sizeof(float), count, CHUNK);
  };
  const bool converted = internal::guarded_optional([&]() -> std::optional<bool> {
                           return there_and_back(forward, proofed) && there_and_back(colorimetric, reference);
                         }).value_or(false);
  if (!converted) return Failure("the profile's tables can't be applied");

  const std::array<float, 3> w =
      simulate_paper ? paper_white(media_white(device)) : std::array<float, 3>{1.0f, 1.0f, 1.0f};
  ProofTable table;
  table.size = GRID_SIZE;
  table.entries.resize(count);
  for (std::size_t e = 0; e < count; ++e) {
    float error = 0.0f;
    for (std::size_t c = 0; c < 3; ++c) {
      table.entries[e][c] = finite_or_zero(proofed[3 * e + c]) * w[c];
      const float d = std::fabs(encoded_for_error(grid[3 * e + c]) - encoded_for_error(reference[3 * e + c]));
      error = d > error ? d : error;
    }
    table.entries[e][3] = error;
  }
  if (const auto info = icc::parse(bytes)) table.description = info->description;
  return table;
}

}  // namespace proof
}  // namespace osprane::codecs
