// Random proxy pairs into the camera-look fits: no crash, and no look with a
// non-finite number is ever accepted.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/parallel.h"
#include "engine/camera_preview/attempt.h"
#include "engine/camera_preview/colour_fit.h"
#include "engine/camera_preview/dro_off.h"
#include "engine/camera_preview/tone_fit.h"

using namespace osprane::engine::camera_preview;

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  float unit() { return static_cast<float>(byte()) / 255.0f; }
  float number() {
    if (size_ - std::min(pos_, size_) < 4) return unit();
    float f;
    std::memcpy(&f, data_ + pos_, 4);
    pos_ += 4;
    return f;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void check(const CameraLook& look) {
  for (const auto& row : look.matrix.m)
    for (double v : row)
      if (!std::isfinite(v)) __builtin_trap();
  for (const auto& k : look.tone.knots())
    if (!std::isfinite(k[0]) || !std::isfinite(k[1]) || !(k[1] < 1.0f)) __builtin_trap();
  for (float c : look.tone.chroma())
    if (!std::isfinite(c)) __builtin_trap();
  if (look.hue_sat)
    for (const auto& e : look.hue_sat->data)
      for (float v : e)
        if (!std::isfinite(v)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static osprane::base::PoolThreadLimit one_thread(1);
  Bytes in(data, size);
  const std::size_t w = 16 + in.byte() % 48, h = 16 + in.byte() % 48;
  const std::uint8_t mode = in.byte();
  const std::uint32_t word = static_cast<std::uint32_t>(in.byte() & 1) | (static_cast<std::uint32_t>(in.byte() & 1) << 8) |
                             (static_cast<std::uint32_t>(in.byte() & 1) << 16) |
                             (static_cast<std::uint32_t>(in.byte() & 1) << 24);
  Image raw{osprane::raster::PixelList<osprane::raster::Rgb>(w * h), w, h};
  Image jpeg{osprane::raster::PixelList<osprane::raster::Rgb>(w * h), w, h};
  if (mode & 1) {
    // Raw floats straight from the input: NaN, infinities, negatives.
    for (auto& p : raw.pixels) p = {in.number(), in.number(), in.number()};
    for (auto& p : jpeg.pixels) p = {in.number(), in.number(), in.number()};
  } else {
    // Patches of colour and a JPEG side that follows them through a matrix
    // and a curve taken from the input, so the fits get past their gates.
    Mat3 m;
    for (auto& row : m.m)
      for (double& v : row) v = (static_cast<double>(in.byte()) - 128.0) / 64.0;
    const float gamma = 0.3f + 2.0f * in.unit();
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t patch = (y / 8) * 16 + x / 8;
        const float r = 0.02f + 0.6f * static_cast<float>((patch * 37 + in.byte()) % 97) / 97.0f;
        const float g = 0.02f + 0.6f * static_cast<float>((patch * 53) % 89) / 89.0f;
        const float b = 0.02f + 0.6f * static_cast<float>((patch * 71) % 83) / 83.0f;
        raw.pixels[y * w + x] = {r, g, b};
        const Triple t = times(m, {r, g, b});
        osprane::raster::Rgb j;
        for (int k = 0; k < 3; ++k) j[k] = std::pow(std::max(static_cast<float>(t[k]), 0.0f), gamma) * 0.9f;
        jpeg.pixels[y * w + x] = j;
      }
  }
  std::optional<PriorLook> prior;
  if (mode & 2) prior = PriorLook{Mat3::identity(), std::nullopt};
  if (auto look = fit_attempt(raw, jpeg, prior, AttemptOptions{word})) {
    check(*look);
    check(with_dro_off_tone(*look));
  }
  if (mode & 8) {
    if (auto look = fit_tone_only(raw, jpeg, prior)) check(*look);
  }
  return 0;
}
