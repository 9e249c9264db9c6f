// Test support: hand-built lossless JPEG streams, so that tests can set
// every header field and write chosen differences, codes and markers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_writer.h"
#include "ljpeg/error.h"
#include "ljpeg/ljpeg_encode.h"

namespace osprane::ljpeg::testing {

// The decoder's refusal with its message.
inline LjpegError lj_corrupt(const std::string& m) { return LjpegError::corrupt("lossless JPEG: " + m); }

// Every difference category 0 to 16 (or to 17, which no category has) with
// a 5-bit code equal to it.
inline std::array<std::uint8_t, 16> flat_counts(bool with_17 = false) {
  std::array<std::uint8_t, 16> counts{};
  counts[4] = with_17 ? 18 : 17;
  return counts;
}
inline std::vector<std::uint8_t> flat_symbols(bool with_17 = false) {
  std::vector<std::uint8_t> s;
  for (std::uint8_t i = 0; i <= (with_17 ? 17 : 16); ++i) s.push_back(i);
  return s;
}

struct StreamSpec {
  unsigned precision = 12;
  unsigned width = 1;
  unsigned height = 1;
  std::vector<std::uint8_t> sampling{0x11};  // one H/V byte per component
  unsigned predictor = 1;
  unsigned point_transform = 0;
  unsigned restart_interval = 0;
  bool dri = false;      // write a DRI segment even for interval 0
  bool symbol_17 = false;  // the table also codes the category 17
};

class StreamBuilder {
 public:
  explicit StreamBuilder(const StreamSpec& spec) : writer_(out_) {
    const auto counts = flat_counts(spec.symbol_17);
    const auto symbols = flat_symbols(spec.symbol_17);
    for (std::size_t i = 0; i < symbols.size(); ++i) codes_[i] = Code{static_cast<std::uint32_t>(i), 5};
    const std::size_t n = spec.sampling.size();
    put({0xFF, 0xD8, 0xFF, 0xC3});
    u16(8 + 3 * n);
    out_.push_back(static_cast<std::uint8_t>(spec.precision));
    u16(spec.height);
    u16(spec.width);
    out_.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t c = 0; c < n; ++c) put({static_cast<std::uint8_t>(c + 1), spec.sampling[c], 0});
    put({0xFF, 0xC4});
    u16(2 + 17 + symbols.size());
    out_.push_back(0x00);
    for (std::uint8_t c : counts) out_.push_back(c);
    for (std::uint8_t s : symbols) out_.push_back(s);
    if (spec.restart_interval > 0 || spec.dri) {
      put({0xFF, 0xDD, 0x00, 0x04});
      u16(spec.restart_interval);
    }
    put({0xFF, 0xDA});
    u16(6 + 2 * n);
    out_.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t c = 0; c < n; ++c) put({static_cast<std::uint8_t>(c + 1), 0x00});
    put({static_cast<std::uint8_t>(spec.predictor), 0, static_cast<std::uint8_t>(spec.point_transform)});
  }

  // A difference with its category code and extra bits.
  StreamBuilder& diff(std::int32_t d) {
    unsigned cat = 0;
    for (std::int32_t m = d < 0 ? -d : d; m > 0; m >>= 1) ++cat;
    if (d == 32768) cat = 16;
    code(cat);
    if (cat > 0 && cat < 16) bits(static_cast<std::uint32_t>(d > 0 ? d : d - 1) & ((1u << cat) - 1), cat);
    return *this;
  }
  StreamBuilder& code(unsigned category) {
    writer_.put(codes_[category].code, codes_[category].length);
    return *this;
  }
  StreamBuilder& bits(std::uint32_t value, unsigned count) {
    writer_.put(value, count);
    return *this;
  }
  // Fill bits, then the restart marker RSTn.
  StreamBuilder& restart(unsigned n) {
    writer_.flush();
    put({0xFF, static_cast<std::uint8_t>(0xD0 + (n & 7))});
    return *this;
  }
  // Fill bits and EOI.
  std::vector<std::uint8_t> finish(bool eoi = true) {
    writer_.flush();
    if (eoi) put({0xFF, 0xD9});
    return out_;
  }

 private:
  void put(std::initializer_list<std::uint8_t> bytes) { out_.insert(out_.end(), bytes); }
  void u16(std::size_t v) { io::append_uint(out_, v, 2, io::ByteOrder::Big); }

  std::vector<std::uint8_t> out_;
  BitWriter writer_;
  std::array<Code, 18> codes_{};
};

}  // namespace osprane::ljpeg::testing
