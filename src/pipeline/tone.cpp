#include "pipeline/tone.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "json/record.h"

namespace osprane::pipeline::tone {
namespace {

float clamp01(float t) { return std::fmin(std::fmax(t, 0.0f), 1.0f); }
float ss(float t) { return t * t * (3.0f - 2.0f * t); }

// A NaN or infinite headroom, or one below 1, is SDR.
float sanitise_headroom(float h) { return std::isfinite(h) && h > 1.0f ? h : 1.0f; }

// The white point exponent of the whites slider, in stops above mid grey.
float white_ev(double whites) { return static_cast<float>(whites) / -100.0f * 1.6f + 2.9f; }

// Where the HDR ramp ends: log2 of the headroom above the white point.
float ramp_end(float headroom, float e) { return std::max(std::log2(headroom) + e + 1.0f, 2.0f); }

float ramp(float v, float u) { return ss(clamp01((v - 1.5f) / (u - 1.5f))); }

// The smooth maximum of t and 0 used by the black crush.
float soft_max0(float t) { return (t + std::sqrt(t * t + 1.6e-5f)) * 0.5f; }

// 0.18^(1/2.2): the display-referred curves pivot on mid grey.
constexpr float DISPLAY_MID = 0.45865646f;

}  // namespace

float entry_ev(std::size_t i) { return static_cast<float>(i) * 24.0f / 4095.0f - 14.0f; }
float entry_luminance(std::size_t i) { return GREY * std::exp2(entry_ev(i)); }

std::optional<CameraTone> CameraTone::from_knots(const Knots& knots) {
  float prev_x = 0.0f, prev_y = 0.0f;
  for (const Knot& k : knots) {
    const float x = k[0], y = k[1];
    if (!std::isfinite(x) || !std::isfinite(y) || !(x > prev_x) || y < prev_y || y >= 1.0f) return std::nullopt;
    prev_x = x;
    prev_y = y;
  }
  CameraTone tone;
  tone.knots_ = knots;
  return tone;
}

std::optional<CameraTone> CameraTone::with_chroma(const Chroma& chroma) const {
  for (const float v : chroma) {
    if (!std::isfinite(v) || v < 0.0f || v > 4.0f) return std::nullopt;
  }
  CameraTone tone = *this;
  tone.chroma_ = chroma;
  return tone;
}

float CameraTone::apply(float x) const {
  if (!(x > 0.0f) || !std::isfinite(x)) return 0.0f;
  const Knot& first = knots_.front();
  if (x <= first[0]) return first[1] * x / first[0];
  for (std::size_t j = 1; j < knots_.size(); ++j) {
    const Knot& a = knots_[j - 1];
    const Knot& b = knots_[j];
    if (x <= b[0]) return a[1] + (b[1] - a[1]) * ((x - a[0]) / (b[0] - a[0]));
  }
  const Knot& a = knots_[CAMERA_KNOTS - 2];
  const Knot& b = knots_[CAMERA_KNOTS - 1];
  const float slope = std::clamp((b[1] - a[1]) / (b[0] - a[0]), 0.1f, 16.0f);
  return 1.0f - (1.0f - b[1]) * std::exp(-(x - b[0]) * slope / std::max(1.0f - b[1], 0.01f));
}

ToneMap ToneMap::hdr(double contrast, double whites, double blacks, float headroom) {
  const float h = sanitise_headroom(headroom);
  const auto c = static_cast<float>(contrast / 100.0);
  const float k = c >= 0.0f ? 1.0f + 0.55f * c : 1.0f + 0.4f * c;
  const float e = white_ev(whites);
  const float w = GREY * std::exp2(e);
  const float gain = 1.0f + GREY / w;
  const auto s = static_cast<float>(blacks / 100.0);
  const float u = ramp_end(h, e);
  const float d = -0.035f * s;
  ToneMap map;
  map.table.resize(TONE_N);
  for (std::size_t i = 0; i < TONE_N; ++i) {
    const float v = entry_ev(i) * k;
    const float l = GREY * std::exp2(v) * gain;
    float y = std::min(l * (1.0f + l / (w * w)) / (1.0f + l), 1.0f);
    if (s < 0.0f) {
      // Crush softly below about d while 0 and 1 stay in place.
      y = (soft_max0(y - d) - soft_max0(-d)) / (soft_max0(1.0f - d) - soft_max0(-d));
    } else if (s > 0.0f) {
      y = y + 0.03f * s * (1.0f - y);
    }
    if (h > 1.0f) y = y + (h - 1.0f) * ramp(v, u);
    map.table[i] = std::clamp(y, 0.0f, h);
  }
  return map;
}

ToneMap ToneMap::sdr(double contrast, double whites, double blacks) { return hdr(contrast, whites, blacks, 1.0f); }

ToneMap ToneMap::display_hdr(double contrast, double whites, double blacks, float headroom) {
  const float h = sanitise_headroom(headroom);
  const auto p = static_cast<float>(contrast / 100.0);
  const auto q = static_cast<float>(whites / 100.0);
  const auto r = static_cast<float>(blacks / 100.0);
  ToneMap map;
  map.table.resize(TONE_N);
  for (std::size_t i = 0; i < TONE_N; ++i) {
    const float g = std::pow(entry_luminance(i), 1.0f / 2.2f);
    float y3;
    if (g <= 1.0f) {
      const float bend = 2.0f * g - 1.0f;
      const float y1 = g + 0.35f * p * (g - DISPLAY_MID) * (1.0f - bend * bend);
      const float y2 = y1 + 0.12f * q * ss(clamp01((y1 - 0.45f) / 0.55f)) * (1.0f - 0.5f * y1);
      y3 = y2 + 0.07f * r * (1.0f - ss(clamp01(y2 / 0.45f))) * std::min(2.0f * y2, 1.0f);
    } else {
      y3 = g + 0.06f * q;
    }
    float y = std::pow(std::max(y3, 0.0f), 2.2f);
    if (y > 0.95f) {
      if (h > 1.0f) {
        y = 0.95f + (h - 0.95f) * (1.0f - std::exp(-(y - 0.95f) / (h - 0.95f)));
      } else {
        // Reaches 1 with zero slope at 1.05 and stays there.
        const float z = std::min(y - 0.95f, 0.1f);
        y = 0.95f + z - z * z / 0.2f;
      }
    }
    map.table[i] = std::clamp(y, 0.0f, h);
  }
  return map;
}

ToneMap ToneMap::camera_hdr(const CameraTone& camera, double contrast, double whites, double blacks,
                            float headroom) {
  const float h = sanitise_headroom(headroom);
  const ToneMap display = display_hdr(contrast, whites, blacks, 1.0f);
  const bool identity = contrast == 0.0 && whites == 0.0 && blacks == 0.0;
  const float u = ramp_end(h, white_ev(whites));
  ToneMap map;
  map.table.resize(TONE_N);
  map.chroma = camera.chroma();
  for (std::size_t i = 0; i < TONE_N; ++i) {
    const float y = camera.apply(entry_luminance(i));
    float out = identity ? y : (y <= 0.0f ? 0.0f : display.apply(y));
    if (h > 1.0f) out = std::clamp(out + (h - 1.0f) * ramp(entry_ev(i), u), 0.0f, h);
    map.table[i] = out;
  }
  return map;
}

ToneMap ToneMap::camera(const CameraTone& camera, double contrast, double whites, double blacks) {
  return camera_hdr(camera, contrast, whites, blacks, 1.0f);
}

namespace {

// The camera-preview document: only "knots" is read, every other key is
// skipped with its value.
struct ToneDocument {
  Knots knots{};
};

// Sony's global tone curve with the dynamic-range optimiser off in the
// standard creative style: scene luminance (white-balanced camera RGB with
// baseline exposure, mid grey 0.18) to display-linear luminance.
constexpr std::string_view SONY_DRO_OFF_DOCUMENT = R"({
  "description": "Sony global tone curve, dynamic-range optimiser off, standard creative style: scene luminance of white-balanced camera RGB with baseline exposure (mid grey 0.18) to display-linear luminance of the camera's own JPEG",
  "derivation": "Each raw file paired with its own embedded JPEG, the pairs pooled, the tone curve matched quantile by quantile, 32 knots kept and rounded to 5 decimals",
  "knots": [
    [0.01655, 0.01799], [0.01970, 0.02376], [0.02212, 0.03008], [0.02469, 0.03634],
    [0.02737, 0.04320], [0.03049, 0.05044], [0.03425, 0.05812], [0.03824, 0.06667],
    [0.04232, 0.07817], [0.04658, 0.09059], [0.05095, 0.10268], [0.05550, 0.11731],
    [0.05962, 0.13173], [0.06409, 0.14529], [0.06843, 0.15939], [0.07314, 0.17363],
    [0.07800, 0.18897], [0.08298, 0.20502], [0.08909, 0.22159], [0.09693, 0.23964],
    [0.10540, 0.26082], [0.11579, 0.28882], [0.12763, 0.31986], [0.14079, 0.35198],
    [0.15786, 0.39293], [0.17949, 0.44101], [0.20330, 0.49407], [0.23466, 0.54244],
    [0.27207, 0.60078], [0.31673, 0.66533], [0.38682, 0.74143], [0.52622, 0.80307]
  ]
}
)";

}  // namespace
}  // namespace osprane::pipeline::tone

template <>
struct osprane::json::Describe<osprane::pipeline::tone::ToneDocument> {
  using D = osprane::pipeline::tone::ToneDocument;
  static constexpr std::string_view name = "File";
  static constexpr auto fields = std::make_tuple(field("knots", &D::knots).required());
};

namespace osprane::pipeline::tone {

const std::optional<CameraTone>& sony_dro_off_tone() {
  static const std::optional<CameraTone> tone = []() -> std::optional<CameraTone> {
    const auto document = json::from_text<ToneDocument>(SONY_DRO_OFF_DOCUMENT);
    if (!document) return std::nullopt;
    return CameraTone::from_knots(document->knots);
  }();
  return tone;
}

}  // namespace osprane::pipeline::tone
