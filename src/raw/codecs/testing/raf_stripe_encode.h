// Test support: Fujifilm compressed streams written from samples, through
// the same context model the decoder runs, so that a lossless stream
// decodes to exactly the samples and a lossy one to the encoder's own
// reconstruction.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/contract.h"
#include "io/byte_writer.h"
#include "raw/codecs/internal/raf_stripe_model.h"
#include "raw/codecs/raf_stripes.h"
#include "raw/decoders/testing/pef_encode.h"

namespace osprane::raw::testing {

struct RafStream {
  ByteList bytes;
  std::vector<std::uint16_t> decoded;  // what a decoder must give
};

namespace rafc_encode {

namespace m = vendor::rafc::model;

// Chooses each residual code so the reconstruction comes closest to the
// wanted sample, and writes it.
class Encoder {
 public:
  Encoder(const std::vector<std::uint16_t>& picture, std::size_t width, std::size_t first_column,
          std::size_t stripe_width, bool xtrans, std::uint32_t bits)
      : picture_(picture),
        width_(width),
        first_(first_column),
        map_(m::output_map(stripe_width, xtrans)),
        stripe_width_(stripe_width),
        maxval_(static_cast<std::int32_t>((1u << bits) - 1)) {}

  bool code(unsigned k, const vendor::rafc::Level& lv, std::int32_t prediction, bool negative, const m::Place& at,
            std::uint32_t& out) {
    const std::int32_t want = target(at, prediction);
    std::uint32_t best = 0;
    std::int32_t best_error = -1;
    const std::int32_t diff = negative ? prediction - want : want - prediction;
    const std::int32_t steps = diff >= 0 ? (diff + lv.step / 2) / lv.step : -((-diff + lv.step / 2) / lv.step);
    for (const std::int32_t e : {steps, steps - lv.total, steps + lv.total}) {
      const std::int64_t c = e >= 0 ? 2 * std::int64_t{e} : -2 * std::int64_t{e} - 1;
      if (c > lv.total) continue;
      const std::int32_t got = m::reconstruct(prediction, static_cast<std::uint32_t>(c), negative, lv, maxval_);
      if (best_error < 0 || std::abs(got - want) < best_error) {
        best_error = std::abs(got - want);
        best = static_cast<std::uint32_t>(c);
      }
    }
    base::require(best_error >= 0, "no residual code fits");
    const std::uint32_t escape = static_cast<std::uint32_t>(lv.escape);
    if ((best >> k) < escape) {
      for (std::uint32_t i = 0; i < (best >> k); ++i) sink.put(0, 1);
      sink.put(1, 1);
      if (k) sink.put(best & ((1u << k) - 1), k);
    } else {
      for (std::uint32_t i = 0; i < escape; ++i) sink.put(0, 1);
      sink.put(1, 1);
      sink.put(best - 1, static_cast<unsigned>(lv.raw));
    }
    out = best;
    return true;
  }

  BitSink sink;

 private:
  // The picture's sample that this coded entry becomes, or the prediction
  // where no output sample reads it (padding past the picture).
  std::int32_t target(const m::Place& at, std::int32_t prediction) {
    if (at.group != group_) index_group(at.group);
    const std::int32_t t = targets_[(at.colour * 8 + at.line) * m::kXTransLine + at.x];
    return t < 0 ? prediction : t;
  }

  void index_group(std::size_t group) {
    group_ = group;
    targets_.assign(3 * 8 * m::kXTransLine, -1);
    for (std::size_t r = 0; r < m::kGroupRows; ++r) {
      for (std::size_t x = 0; x < stripe_width_; ++x) {
        const m::Source& s = map_[r * stripe_width_ + x];
        targets_[(s.colour * 8u + s.line) * m::kXTransLine + s.entry] =
            picture_[(group * m::kGroupRows + r) * width_ + first_ + x];
      }
    }
  }

  const std::vector<std::uint16_t>& picture_;
  std::size_t width_, first_;
  std::vector<m::Source> map_;
  std::size_t stripe_width_;
  std::int32_t maxval_;
  std::size_t group_ = SIZE_MAX;
  std::vector<std::int32_t> targets_;
};

inline void put_be(ByteList& out, std::uint64_t v, int bytes) {
  io::append_uint(out, v, static_cast<unsigned>(bytes), io::ByteOrder::Big);
}

}  // namespace rafc_encode

// A compressed stream of a width x height picture (height a multiple of 6).
// `quantisers` empty: lossless; else one value per line group, used by
// every stripe.
inline RafStream raf_compress(const std::vector<std::uint16_t>& picture, std::size_t width, std::size_t height,
                              std::uint32_t bits, bool xtrans, const std::vector<std::uint8_t>& quantisers = {}) {
  namespace rafc = vendor::rafc;
  base::require(height % 6 == 0 && (quantisers.empty() || quantisers.size() == height / 6), "bad stream geometry");
  const std::size_t count = (width + rafc::kStripeWidth - 1) / rafc::kStripeWidth;
  const std::size_t groups = height / 6;
  RafStream out;
  out.decoded.assign(width * height, 0);
  std::vector<ByteList> data;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t first = k * rafc::kStripeWidth;
    const std::size_t sw = std::min(rafc::kStripeWidth, width - first);
    rafc_encode::Encoder encoder(picture, width, first, sw, xtrans, bits);
    std::vector<std::uint16_t> stripe(sw * height);
    const auto quantiser = [&](std::size_t g) -> std::int32_t { return quantisers.empty() ? 0 : quantisers[g]; };
    base::require(rafc::model::run_stripe(sw, groups, bits, xtrans, quantiser, encoder, stripe) == 0, "encode");
    for (std::size_t y = 0; y < height; ++y) {
      std::copy_n(stripe.data() + y * sw, sw, out.decoded.data() + y * width + first);
    }
    ByteList bytes = encoder.sink.finish();
    bytes.resize(bytes.size() + 8, 0);  // cameras pad their stripes too
    data.push_back(std::move(bytes));
  }
  ByteList& s = out.bytes;
  s = {'I', 'S', static_cast<std::uint8_t>(quantisers.empty() ? 1 : 0), static_cast<std::uint8_t>(xtrans ? 16 : 0),
       static_cast<std::uint8_t>(bits)};
  rafc_encode::put_be(s, height, 2);
  rafc_encode::put_be(s, count * rafc::kStripeWidth, 2);
  rafc_encode::put_be(s, width, 2);
  rafc_encode::put_be(s, rafc::kStripeWidth, 2);
  rafc_encode::put_be(s, count, 1);
  rafc_encode::put_be(s, groups, 2);
  for (const ByteList& d : data) rafc_encode::put_be(s, d.size(), 4);
  s.resize(16 + (count * 4 + 15) / 16 * 16, 0);
  if (!quantisers.empty()) {
    const std::size_t stride = (groups + 15) / 16 * 16;
    for (std::size_t k = 0; k < count; ++k) {
      s.insert(s.end(), quantisers.begin(), quantisers.end());
      s.resize(s.size() + stride - groups, 0);
    }
  }
  for (const ByteList& d : data) s.insert(s.end(), d.begin(), d.end());
  return out;
}

}  // namespace osprane::raw::testing
