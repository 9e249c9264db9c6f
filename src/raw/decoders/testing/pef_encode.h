// Test support: a Pentax Huffman-row encoder and PEF files around it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/contract.h"
#include "raw/decoders/testing/fixture_tiff.h"
#include "tiff/tags.h"

namespace osprane::raw::testing {

// Canonical codes for the symbols 0 ... count - 1 (the difference bit
// counts), shortest first: seven of 3 bits, then one bit longer each, the
// last as long as the one before, so the code is complete. Cameras store 13
// to 15 codes (older readers take no more than 15); 17 reach symbol 16.
struct PentaxCodes {
  std::array<std::uint16_t, 17> code{};  // right-aligned
  std::array<std::uint8_t, 17> length{};
  std::size_t count = 13;
};

inline PentaxCodes pentax_codes(std::size_t count = 13) {
  base::require(count >= 12 && count <= 17, "12 to 17 codes");
  PentaxCodes codes;
  codes.count = count;
  std::uint32_t next = 0;
  std::uint8_t previous = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const std::uint8_t length = static_cast<std::uint8_t>(s < 7 ? 3 : s + 1 == count ? previous : s - 3);
    if (s > 0) next = (next + 1) << (length - previous);
    codes.code[s] = static_cast<std::uint16_t>(next);
    codes.length[s] = length;
    previous = length;
  }
  return codes;
}

// The maker-note record: k, 12 unused bytes, the codes left-aligned in 12
// bits, then the lengths; numbers in `order`.
inline ByteList pentax_table_record(const PentaxCodes& codes, tiff::ByteOrder order) {
  ByteList out;
  tiff::put_u16(order, out, static_cast<std::uint16_t>(codes.count - 12));
  out.resize(out.size() + 12, 0);
  for (std::size_t s = 0; s < codes.count; ++s) {
    tiff::put_u16(order, out, static_cast<std::uint16_t>(codes.code[s] << (12 - codes.length[s])));
  }
  for (std::size_t s = 0; s < codes.count; ++s) out.push_back(codes.length[s]);
  return out;
}

class BitSink {
 public:
  void put(std::uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((value >> i) & 1));
      if (++n_ == 8) {
        out_.push_back(acc_);
        n_ = 0;
        acc_ = 0;
      }
    }
  }
  ByteList finish() {
    if (n_ > 0) put(0, 8 - n_);
    return std::move(out_);
  }

 private:
  ByteList out_;
  std::uint8_t acc_ = 0;
  unsigned n_ = 0;
};

// Samples as Pentax Huffman rows with the same predictors the decoder uses.
inline ByteList pentax_encode(const std::vector<std::uint16_t>& samples, std::size_t width, std::size_t height,
                              const PentaxCodes& codes) {
  BitSink sink;
  std::int32_t vertical[2][2] = {};
  std::int32_t horizontal[2] = {};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::int32_t value = samples[y * width + x];
      std::int32_t& predictor = x < 2 ? vertical[y & 1][x] : horizontal[x & 1];
      const std::int32_t diff = value - predictor;
      predictor = value;
      if (x < 2) horizontal[x] = value;
      unsigned symbol = 0;
      while ((std::abs(diff) >> symbol) != 0) ++symbol;
      base::require(symbol < codes.count, "difference too large for the code table");
      sink.put(codes.code[symbol], codes.length[symbol]);
      if (symbol > 0) {
        const std::uint32_t bits = diff >= 0 ? static_cast<std::uint32_t>(diff)
                                             : static_cast<std::uint32_t>(diff + (1 << symbol) - 1);
        sink.put(bits, symbol);
      }
    }
  }
  return sink.finish();
}

struct PefFile {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint16_t bits = 12;
  std::uint16_t compression = 65535;
  tiff::ByteOrder order = tiff::ByteOrder::Big;
  std::optional<std::array<std::uint32_t, 4>> area;  // x, y, w, h (maker-note tags 0x38, 0x39)
  std::optional<std::array<std::uint16_t, 4>> black_point;
  std::optional<std::array<std::uint16_t, 4>> wb_levels;
  bool with_table = true;
  bool with_note = true;
  bool ifd_cfa = true;
  Cfa cfa = Cfa::bayer_static("BGGR");
  std::uint16_t orientation = 1;

  ByteList write(const std::vector<std::uint16_t>& samples) const {
    IfdBuilder note;
    if (area) {
      note.set(tiff::pentax_note_tag::ImageAreaOffset, Value::short_({static_cast<std::uint16_t>((*area)[0]),
                                                                      static_cast<std::uint16_t>((*area)[1])}));
      note.set(tiff::pentax_note_tag::RawImageSize, Value::short_({static_cast<std::uint16_t>((*area)[2]),
                                                                   static_cast<std::uint16_t>((*area)[3])}));
    }
    if (black_point) note.set(tiff::pentax_note_tag::BlackPoint, Value::short_({black_point->begin(), black_point->end()}));
    if (wb_levels) note.set(tiff::pentax_note_tag::WhiteBalanceLevels, Value::short_({wb_levels->begin(), wb_levels->end()}));
    const PentaxCodes codes = pentax_codes(bits > 12 ? 15 : 13);
    if (with_table) note.set(tiff::pentax_note_tag::HuffmanTable, Value::undefined(pentax_table_record(codes, order)));
    note.set(0x0001, Value::short_({0}));  // a note never holds no entry
    const std::string header = order == tiff::ByteOrder::Big ? std::string("PENTAX \0MM", 10)
                                                             : std::string("PENTAX \0II", 10);
    const ByteList note_bytes = with_note ? note_block(header, note, order) : ByteList{};
    IfdBuilder ifd0 = camera_ifd("PENTAX Corporation", "PENTAX K10D", note_bytes);
    ByteList strip;
    if (compression == 65535) {
      strip = pentax_encode(samples, width, height, codes);
    } else if (bits == 16 || compression == 2) {  // 2: 16-bit words of 12-bit samples
      for (std::uint16_t s : samples) tiff::put_u16(order, strip, s);
    } else {
      BitSink sink;
      for (std::uint16_t s : samples) sink.put(s, bits);
      strip = sink.finish();
    }
    set_strip(ifd0, width, height, bits, compression == 2 ? 1 : compression, std::move(strip));
    ifd0.set(tiff::tag::Orientation, Value::short_({orientation}));
    if (ifd_cfa) set_cfa(ifd0, cfa);
    return write_tiff({ifd0}, order);
  }
};

}  // namespace osprane::raw::testing
