// Test support: Panasonic RW2 files. Encoders for every sample layout
// (plain packed blocks, the two delta block layouts, 16-bit words and the
// format 8 strips) and the IFD0 of Panasonic's low-numbered tags. The delta
// layouts cannot hold every value, so their encoders return the samples a
// faithful reader gives back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "raw/codecs/rw2_format8.h"
#include "raw/decoders/testing/fixture_tiff.h"
#include "tiff/tags.h"

namespace osprane::raw::testing {

namespace rw2_tag = tiff::panasonic_raw_tag;

// Sixteen bytes built as a 128-bit little-endian number, written from the
// least significant bit (plain blocks) or from the top down (delta blocks).
class Rw2Block {
 public:
  void put_low(unsigned at, unsigned n, std::uint32_t v) {
    for (unsigned i = 0; i < n; ++i)
      if ((v >> i) & 1u) bytes_[(at + i) / 8] |= static_cast<std::uint8_t>(1u << ((at + i) % 8));
  }
  void put_top(unsigned n, std::uint32_t v) {
    cursor_ = cursor_ >= n ? cursor_ - n : 0;
    put_low(cursor_, n, v);
  }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 16> bytes_{};
  unsigned cursor_ = 128;
};

struct Rw2Multiplier {
  std::int32_t m;
  bool full;
};
inline constexpr std::array<Rw2Multiplier, 4> kRw2Multipliers{{{1, false}, {2, false}, {4, false}, {16, true}}};

// The delta step of both delta layouts for a non-zero field d.
inline std::int32_t rw2_step(std::int32_t pred, std::int32_t d, Rw2Multiplier mult, std::int32_t threshold,
                             std::int32_t offset) {
  if (mult.full || pred < threshold) return (pred & (mult.m - 1)) + d * mult.m;
  return pred + (d - offset) * mult.m;
}

// The field d (0 keeps the predictor) bringing `pred` nearest to `target`
// without leaving [0, largest].
inline std::pair<std::int32_t, std::int32_t> rw2_best(std::int32_t pred, std::int32_t target, Rw2Multiplier mult,
                                                      std::int32_t threshold, std::int32_t offset, std::int32_t fields,
                                                      std::int32_t largest) {
  std::int32_t best_d = 0, best = pred;
  for (std::int32_t d = 1; d < fields; ++d) {
    const std::int32_t v = rw2_step(pred, d, mult, threshold, offset);
    if (v >= 0 && v <= largest && std::abs(v - target) < std::abs(best - target)) {
      best = v;
      best_d = d;
    }
  }
  return {best_d, best};
}

// Encodes samples as raw format 4 blocks (14 delta-coded samples each); the
// samples a reader gets back are written to `decoded`.
inline ByteList rw2_delta_blocks(const std::vector<std::uint16_t>& samples, std::vector<std::uint16_t>& decoded) {
  ByteList out;
  decoded.assign(samples.size(), 0);
  for (std::size_t base = 0; base < samples.size(); base += 14) {
    Rw2Block block;
    std::array<std::int32_t, 2> pred{};
    std::array<bool, 2> nonzero{};
    Rw2Multiplier mult = kRw2Multipliers[0];
    for (std::size_t i = 0; i < 14; ++i) {
      const std::size_t q = i & 1;
      const std::int32_t target = base + i < samples.size() ? samples[base + i] : 0;
      if (i % 3 == 2) {
        // The multiplier serving the next three samples best, judged by the
        // first of them.
        std::size_t code = 0;
        std::int32_t best = std::numeric_limits<std::int32_t>::max();
        for (std::size_t c = 0; c < 4 && nonzero[q]; ++c) {
          const auto [d, v] = rw2_best(pred[q], target, kRw2Multipliers[c], kRw2Multipliers[c].m * 128, 128, 256, 4095);
          if (std::abs(v - target) < best) {
            best = std::abs(v - target);
            code = c;
          }
        }
        block.put_top(2, static_cast<std::uint32_t>(code));
        mult = kRw2Multipliers[code];
      }
      std::int32_t value = 0;
      if (nonzero[q]) {
        const auto [d, v] = rw2_best(pred[q], target, mult, mult.m * 128, 128, 256, 4095);
        block.put_top(8, static_cast<std::uint32_t>(d));
        pred[q] = v;
        value = v;
      } else {
        const std::int32_t d = target >> 4;
        block.put_top(8, static_cast<std::uint32_t>(d));
        if (i > 11 || d != 0) {
          block.put_top(4, static_cast<std::uint32_t>(target & 15));
          pred[q] = target;
          nonzero[q] = d != 0;
          value = target;
        }
      }
      if (base + i < samples.size()) decoded[base + i] = static_cast<std::uint16_t>(value);
    }
    out.insert(out.end(), block.bytes().begin(), block.bytes().end());
  }
  return out;
}

// Encodes samples as raw format 6 blocks (wide deltas, 12- or 14-bit); the
// samples a reader gets back are written to `decoded`.
inline ByteList rw2_wide_delta_blocks(const std::vector<std::uint16_t>& samples, bool fourteen,
                                      std::vector<std::uint16_t>& decoded) {
  const unsigned w = fourteen ? 14 : 12, f = fourteen ? 10 : 8;
  const std::int32_t offset = fourteen ? 512 : 128, shift = fourteen ? 9 : 7;
  const std::size_t groups = fourteen ? 3 : 4, per_block = 2 + 3 * groups;
  const std::int32_t largest = (1 << w) - 1;
  ByteList out;
  decoded.assign(samples.size(), 0);
  for (std::size_t base = 0; base < samples.size(); base += per_block) {
    const auto target = [&](std::size_t i) { return base + i < samples.size() ? std::int32_t{samples[base + i]} : 0; };
    Rw2Block block;
    std::array<std::int32_t, 2> pred{target(0), target(1)};
    block.put_top(w, static_cast<std::uint32_t>(pred[0]));
    block.put_top(w, static_cast<std::uint32_t>(pred[1]));
    std::array<std::int32_t, 14> values{pred[0], pred[1]};
    for (std::size_t g = 0; g < groups; ++g) {
      // Each multiplier tried on the whole group; the least total error wins.
      std::size_t best_code = 0;
      std::int64_t best_error = std::numeric_limits<std::int64_t>::max();
      for (std::size_t c = 0; c < 4; ++c) {
        auto trial = pred;
        std::int64_t error = 0;
        for (std::size_t j = 0; j < 3; ++j) {
          const std::size_t i = 2 + 3 * g + j;
          const Rw2Multiplier mult = kRw2Multipliers[c];
          const auto [d, v] = rw2_best(trial[i & 1], target(i), mult, mult.m << shift, offset, 1 << f, largest);
          trial[i & 1] = v;
          error += std::abs(v - target(i));
        }
        if (error < best_error) {
          best_error = error;
          best_code = c;
        }
      }
      block.put_top(2, static_cast<std::uint32_t>(best_code));
      const Rw2Multiplier mult = kRw2Multipliers[best_code];
      for (std::size_t j = 0; j < 3; ++j) {
        const std::size_t i = 2 + 3 * g + j;
        const auto [d, v] = rw2_best(pred[i & 1], target(i), mult, mult.m << shift, offset, 1 << f, largest);
        block.put_top(f, static_cast<std::uint32_t>(d));
        pred[i & 1] = v;
        values[i] = v;
      }
    }
    for (std::size_t i = 0; i < per_block && base + i < samples.size(); ++i) {
      decoded[base + i] = static_cast<std::uint16_t>(values[i]);
    }
    out.insert(out.end(), block.bytes().begin(), block.bytes().end());
  }
  return out;
}

// Plain packed blocks: 128 / bits fields from the least significant bit.
inline ByteList rw2_plain_blocks(const std::vector<std::uint16_t>& samples, unsigned bits) {
  const std::size_t per_block = 128 / bits;
  ByteList out;
  for (std::size_t base = 0; base < samples.size(); base += per_block) {
    Rw2Block block;
    for (std::size_t k = 0; k < per_block && base + k < samples.size(); ++k) {
      block.put_low(static_cast<unsigned>(k * bits), bits, samples[base + k]);
    }
    out.insert(out.end(), block.bytes().begin(), block.bytes().end());
  }
  return out;
}

// Stores whole 16 KiB chunks as the rotating bodies do: the reader takes
// the stored bytes from 8184 on first, so the logical chunk's last 8184
// bytes lead the stored one.
inline ByteList rw2_rotated(const ByteList& logical) {
  constexpr std::size_t kChunk = 16384, kSplit = 8184;
  ByteList out = logical;
  for (std::size_t c = 0; c + kChunk <= logical.size(); c += kChunk) {
    const auto at = logical.begin() + static_cast<std::ptrdiff_t>(c);
    std::copy(at + (kChunk - kSplit), at + kChunk, out.begin() + static_cast<std::ptrdiff_t>(c));
    std::copy(at, at + (kChunk - kSplit), out.begin() + static_cast<std::ptrdiff_t>(c + kSplit));
  }
  return out;
}

// A canonical prefix code for the seventeen difference categories.
inline std::array<raw::vendor::rw2::CodePair, 17> rw2_default_codes() {
  constexpr std::array<std::uint16_t, 17> lengths{3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 12};
  std::array<raw::vendor::rw2::CodePair, 17> pairs{};
  std::uint32_t code = 0;
  std::uint16_t previous = lengths[0];
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    code <<= lengths[i] - previous;
    previous = lengths[i];
    pairs[i] = {lengths[i], static_cast<std::uint16_t>(code)};
    ++code;
  }
  return pairs;
}

// Bits written most significant first, then every byte bit-reversed, as
// format 8 strips are stored.
class Rw2StripWriter {
 public:
  void put(unsigned n, std::uint32_t v) {
    for (unsigned i = n; i-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(1u << (bits_ % 8));
      ++bits_;
    }
  }
  std::uint64_t bits() const { return bits_; }
  const ByteList& bytes() const { return bytes_; }

 private:
  ByteList bytes_;
  std::uint64_t bits_ = 0;
};

// One format 8 strip of `samples` (rows of `width`, the strip's columns
// [column, column + strip_width)).
inline Rw2StripWriter rw2_format8_strip(const std::vector<std::uint16_t>& samples, std::size_t width,
                                        std::size_t height, std::size_t column, std::size_t strip_width,
                                        const std::array<raw::vendor::rw2::CodePair, 17>& codes) {
  constexpr std::array<std::array<std::size_t, 2>, 4> quad{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
  Rw2StripWriter writer;
  std::array<std::int32_t, 4> pred{}, saved{};
  for (std::size_t y0 = 0; y0 < height; y0 += 2) {
    pred = saved;
    for (std::size_t x0 = 0; x0 < strip_width; x0 += 2) {
      for (std::size_t p = 0; p < 4; ++p) {
        const std::size_t x = x0 + quad[p][0], y = y0 + quad[p][1];
        const std::int32_t diff = x < strip_width && y < height ? samples[y * width + column + x] - pred[p] : 0;
        const std::uint32_t magnitude = static_cast<std::uint32_t>(std::abs(diff));
        unsigned s = 0;
        while ((magnitude >> s) != 0) ++s;
        writer.put(codes[s].length, codes[s].code);
        if (s > 0) {
          const std::int32_t v = diff > 0 ? diff : diff + ((1 << s) - 1);
          writer.put(s, static_cast<std::uint32_t>(v));
        }
        pred[p] += diff;
      }
      if (x0 == 0) saved = pred;
    }
  }
  return writer;
}

// An RW2 file. The sample data follows IFD0; its offset goes in tag 280
// (or, for format 8, in the strip list).
struct Rw2File {
  std::uint32_t width = 140;
  std::uint32_t height = 40;
  std::optional<std::uint16_t> raw_format = 4;
  std::optional<std::uint16_t> compression = 34316;  // the cameras' value, read only without a raw format
  std::optional<std::uint32_t> bits = 12;
  std::optional<std::array<std::uint32_t, 4>> borders;  // top, left, bottom, right
  std::optional<std::array<std::uint32_t, 4>> crop;     // top, left, bottom, right
  std::uint16_t cfa_code = 1;
  std::optional<std::array<std::uint32_t, 3>> blacks;
  std::optional<std::array<std::uint32_t, 3>> white_limits;
  std::optional<std::array<std::uint32_t, 3>> wb;
  std::optional<std::uint32_t> iso;
  std::optional<ByteList> distortion;
  std::string model = "DMC-GH4";
  bool use_strip_offsets = false;  // StripOffsets in place of tag 280
  // Format 8 only.
  std::vector<std::uint32_t> strip_widths;
  std::array<raw::vendor::rw2::CodePair, 17> codes = rw2_default_codes();
  std::vector<std::pair<std::uint16_t, Value>> extra;  // tags set last, overriding

  // The file holding `data` (block, word or format 8 bytes from `strips`).
  ByteList write(const ByteList& data, const std::vector<Rw2StripWriter>& strips = {}) const {
    IfdBuilder ifd = camera_ifd("Panasonic", model, {});
    ifd.set(rw2_tag::RawVersion, Value::undefined({'0', '3', '1', '0'}));  // raw version, as the cameras write it
    ifd.set(rw2_tag::SensorWidth, Value::short_({static_cast<std::uint16_t>(width)}));
    ifd.set(rw2_tag::SensorHeight, Value::short_({static_cast<std::uint16_t>(height)}));
    if (borders) {
      ifd.set(rw2_tag::SensorTopBorder, Value::short_({static_cast<std::uint16_t>((*borders)[0])}));
      ifd.set(rw2_tag::SensorLeftBorder, Value::short_({static_cast<std::uint16_t>((*borders)[1])}));
      ifd.set(rw2_tag::SensorBottomBorder, Value::short_({static_cast<std::uint16_t>((*borders)[2])}));
      ifd.set(rw2_tag::SensorRightBorder, Value::short_({static_cast<std::uint16_t>((*borders)[3])}));
    }
    ifd.set(rw2_tag::CfaCode, Value::short_({cfa_code}));
    if (bits) ifd.set(rw2_tag::BitsPerSample, Value::short_({static_cast<std::uint16_t>(*bits)}));
    if (compression) ifd.set(rw2_tag::Compression, Value::short_({*compression}));
    if (raw_format) ifd.set(rw2_tag::RawFormat, Value::short_({*raw_format}));
    const auto triple = [&](const std::optional<std::array<std::uint32_t, 3>>& v, std::uint16_t first) {
      if (!v) return;
      for (std::uint16_t i = 0; i < 3; ++i) ifd.set(first + i, Value::short_({static_cast<std::uint16_t>((*v)[i])}));
    };
    triple(blacks, rw2_tag::BlackRed);
    triple(white_limits, rw2_tag::WhiteLimitRed);
    triple(wb, rw2_tag::WbRed);
    if (crop) {
      ifd.set(rw2_tag::CropTop, Value::short_({static_cast<std::uint16_t>((*crop)[0])}));
      ifd.set(rw2_tag::CropLeft, Value::short_({static_cast<std::uint16_t>((*crop)[1])}));
      ifd.set(rw2_tag::CropBottom, Value::short_({static_cast<std::uint16_t>((*crop)[2])}));
      ifd.set(rw2_tag::CropRight, Value::short_({static_cast<std::uint16_t>((*crop)[3])}));
    }
    if (iso) ifd.set(rw2_tag::Iso, Value::short_({static_cast<std::uint16_t>(*iso)}));
    if (distortion) ifd.set(rw2_tag::DistortionInfo, Value::undefined(*distortion));
    const auto place = [&](std::uint32_t at) {
      if (!strips.empty()) {
        std::vector<std::uint16_t> offsets{static_cast<std::uint16_t>(strips.size())}, columns = offsets,
            bit_lengths = offsets, widths = offsets, heights = offsets;
        std::uint32_t offset = at, column = 0;
        for (std::size_t j = 0; j < strips.size(); ++j) {
          const auto wide = [](std::vector<std::uint16_t>& list, std::uint64_t v) {
            list.push_back(static_cast<std::uint16_t>(v));
            list.push_back(static_cast<std::uint16_t>(v >> 16));
          };
          wide(offsets, offset);
          wide(columns, column);
          wide(bit_lengths, strips[j].bits());
          widths.push_back(static_cast<std::uint16_t>(strip_widths[j]));
          heights.push_back(static_cast<std::uint16_t>(height));
          offset += static_cast<std::uint32_t>(strips[j].bytes().size());
          column += strip_widths[j];
        }
        ifd.set(rw2_tag::Format8StripOffsets, Value::short_(offsets));
        ifd.set(rw2_tag::Format8StripColumns, Value::short_(columns));
        ifd.set(rw2_tag::Format8StripBits, Value::short_(bit_lengths));
        ifd.set(rw2_tag::Format8StripWidths, Value::short_(widths));
        ifd.set(rw2_tag::Format8StripHeights, Value::short_(heights));
        std::vector<std::uint16_t> table{17};
        for (const auto& pair : codes) {
          table.push_back(pair.length);
          table.push_back(pair.code);
        }
        ifd.set(rw2_tag::Format8CodeTable, Value::short_(table));
        ifd.set(rw2_tag::Format8Param39, Value::short_({6, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
        ifd.set(rw2_tag::Format8Param43, Value::short_({1}));
      } else if (use_strip_offsets) {
        ifd.set(tiff::tag::StripOffsets, Value::long_({at}));
      } else {
        ifd.set(rw2_tag::RawDataOffset, Value::long_({at}));
        ifd.set(tiff::tag::StripByteCounts, Value::long_({static_cast<std::uint32_t>(data.size())}));
      }
      for (const auto& [t, v] : extra) ifd.set(t, v);
      ByteList file = write_tiff({ifd}, tiff::ByteOrder::Little);
      file[2] = 0x55;  // "IIU"
      return file;
    };
    // The header's size does not depend on the offsets written into it.
    const std::uint32_t at = static_cast<std::uint32_t>(place(0).size());
    ByteList file = place(at);
    file.insert(file.end(), data.begin(), data.end());
    for (const auto& strip : strips) file.insert(file.end(), strip.bytes().begin(), strip.bytes().end());
    return file;
  }
};

}  // namespace osprane::raw::testing
