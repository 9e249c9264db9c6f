// Test support: a Nikon compressed-row encoder and NEF files around it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/contract.h"
#include "io/byte_writer.h"
#include "raw/codecs/nef_rows.h"
#include "raw/decoders/testing/pef_encode.h"
#include "raw/decoders/testing/vendor_files.h"
#include "tiff/tags.h"

namespace osprane::raw::testing {

struct NefEncoded {
  ByteList bytes;
  // The curve indices the decoder will find (equal to the input in the
  // Huffman rows, the nearest reachable value in the fixed-rate rows).
  std::vector<std::uint16_t> values;
};

// Curve indices as Nikon compressed rows with the table's predictors and
// split row; `max_value` is the largest index.
inline NefEncoded nef_encode(const std::vector<std::uint16_t>& target, std::size_t width, std::size_t height,
                             std::uint32_t bits, const vendor::nefc::LinearizationTable& table,
                             std::int32_t max_value) {
  const auto codes = vendor::nefc::tree_codes(table.curve.has_value(), bits);
  const auto words = vendor::nefc::fixed_word_table(bits);
  const unsigned word_length = bits == 12 ? 8 : 10;
  BitSink sink;
  NefEncoded out;
  out.values.resize(target.size());
  auto vertical = table.predictors;
  std::array<std::int32_t, 2> horizontal{};
  for (std::size_t y = 0; y < height; ++y) {
    const bool huffman_row = table.split_row == 0 || y < table.split_row;
    for (std::size_t x = 0; x < width; ++x) {
      const std::int32_t goal = target[y * width + x];
      std::int32_t& predictor = x < 2 ? vertical[y & 1][x] : horizontal[x & 1];
      std::int32_t diff = goal - predictor;
      if (huffman_row) {
        unsigned symbol = 0;
        while ((std::abs(diff) >> symbol) != 0) ++symbol;
        base::require(codes[symbol].length != 0, "difference too large for the code table");
        sink.put(codes[symbol].code >> (12 - codes[symbol].length), codes[symbol].length);
        if (symbol > 0) {
          sink.put(diff >= 0 ? static_cast<std::uint32_t>(diff) : static_cast<std::uint32_t>(diff + (1 << symbol) - 1),
                   symbol);
        }
      } else {
        std::size_t best = 0;
        std::int64_t best_error = std::numeric_limits<std::int64_t>::max();
        for (std::size_t w = 0; w < words.size(); ++w) {
          if (!words[w].valid) continue;
          const std::int64_t reached = std::int64_t{predictor} + words[w].difference;
          const std::int64_t error = std::abs(reached - goal) + (reached < 0 || reached > max_value ? 1 << 20 : 0);
          if (error < best_error) {
            best_error = error;
            best = w;
          }
        }
        sink.put(static_cast<std::uint32_t>(best), word_length);
        diff = words[best].difference;
      }
      predictor += diff;
      if (x < 2) horizontal[x] = predictor;
      out.values[y * width + x] = static_cast<std::uint16_t>(std::clamp(predictor, 0, max_value));
    }
  }
  out.bytes = sink.finish();
  return out;
}

// A maker note of the "Nikon\0\2" kind: the header, then a TIFF stream whose
// offsets count from its own start.
inline ByteList nikon_note(const IfdBuilder& directory, tiff::ByteOrder order) {
  ByteList out{'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  const ByteList stream = write_tiff({directory}, order);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The linearisation block: version bytes, predictors, curve points and (at
// 562) the split row.
inline ByteList linearization_block(std::uint8_t v1, std::uint8_t v2, const std::array<std::uint16_t, 4>& predictors,
                                    const std::vector<std::uint16_t>& points, std::uint16_t split,
                                    tiff::ByteOrder order) {
  ByteList out{v1, v2};
  for (std::uint16_t p : predictors) tiff::put_u16(order, out, p);
  if (v1 == 0x44) {
    tiff::put_u16(order, out, static_cast<std::uint16_t>(points.size()));
    for (std::uint16_t p : points) tiff::put_u16(order, out, p);
  }
  if (out.size() < 564 && (v1 == 0x44 && v2 != 0x10)) out.resize(564, 0);
  if (out.size() >= 564) {
    io::store_uint(out.data() + 562, split, 2, order);
  }
  return out;
}

enum class NefLayout { Compressed, Words16, Packed12, NrwWords32 };

struct NefFile {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint16_t bits = 12;
  NefLayout layout = NefLayout::Compressed;
  tiff::ByteOrder order = tiff::ByteOrder::Big;
  tiff::ByteOrder note_order = tiff::ByteOrder::Big;
  std::string model = "NIKON D810";
  // Linearisation block: version bytes and curve points.
  std::uint8_t v1 = 0x46;
  std::uint8_t v2 = 0x20;
  std::vector<std::uint16_t> points;
  std::uint16_t split = 0;
  std::array<std::uint16_t, 4> predictors{0, 0, 0, 0};
  std::optional<std::array<std::uint16_t, 4>> black_levels;
  std::optional<std::array<double, 2>> wb;
  std::optional<std::array<std::uint16_t, 4>> crop_area;
  std::optional<std::array<std::uint32_t, 2>> resolution;  // x, y
  bool with_note = true;
  bool with_table = true;
  bool nrw_marker = false;
  std::uint32_t nrw_black = 0;
  std::uint16_t orientation = 1;
  Cfa cfa = Cfa::bayer_static("RGGB");
  bool ifd_cfa = true;
  std::uint16_t photometric = 32803;
  std::optional<ByteList> lens_block;  // tag 51157 of the raw directory

  vendor::nefc::LinearizationTable table() const {
    const ByteList block = linearization_block(v1, v2, predictors, points, split, note_order);
    auto parsed = vendor::nefc::parse_table(block, note_order == tiff::ByteOrder::Big, bits);
    base::require(parsed.has_value(), "test linearization table does not parse");
    return *parsed;
  }

  // The largest curve index (or sample) of the file.
  std::int32_t max_value() const {
    const auto t = table();
    return t.curve ? static_cast<std::int32_t>(t.curve->size()) - 1 : (1 << bits) - 1;
  }

  // Writes the file from curve indices (compressed) or samples; answers
  // the samples a decoder must return.
  std::vector<std::uint16_t> write(const std::vector<std::uint16_t>& values, ByteList& file) const {
    IfdBuilder note;
    note.set(0x0001, Value::undefined({'0', '2', '1', '0'}));
    if (wb) note.set(tiff::nikon_note_tag::WhiteBalanceLevels, Value::rational({{static_cast<std::uint32_t>((*wb)[0] * 1000), 1000},
                                                                               {static_cast<std::uint32_t>((*wb)[1] * 1000), 1000}}));
    if (nrw_marker) {
      ByteList nrw{'N', 'R', 'W', ' ', '0', '1', '0', '0'};
      nrw.resize(32, 0);
      tiff::put_u32(note_order, nrw, nrw_black);
      nrw.resize(64, 0);
      note.set(tiff::nikon_note_tag::NrwData, Value::undefined(nrw));
    }
    if (black_levels) note.set(tiff::nikon_note_tag::BlackLevels, Value::short_({black_levels->begin(), black_levels->end()}));
    if (crop_area) note.set(tiff::nikon_note_tag::CropArea, Value::short_({crop_area->begin(), crop_area->end()}));
    if (with_table) {
      note.set(tiff::nikon_note_tag::LinearizationTable,
               Value::undefined(linearization_block(v1, v2, predictors, points, split, note_order)));
    }
    const ByteList note_bytes = with_note ? nikon_note(note, note_order) : ByteList{};
    IfdBuilder ifd0 = camera_ifd("NIKON CORPORATION", model, note_bytes);
    ifd0.set(tiff::tag::Orientation, Value::short_({orientation}));
    ifd0.set(tiff::tag::NewSubfileType, Value::long_({1}));

    std::vector<std::uint16_t> expected = values;
    ByteList strip;
    std::uint16_t compression = 1;
    if (layout == NefLayout::Compressed) {
      compression = 34713;
      const auto t = table();
      NefEncoded encoded = nef_encode(values, width, height, bits, t, max_value());
      strip = std::move(encoded.bytes);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = t.curve ? (*t.curve)[encoded.values[i]] : encoded.values[i];
      }
    } else if (layout == NefLayout::Words16) {
      for (std::uint16_t s : values) tiff::put_u16(order, strip, s);
    } else if (layout == NefLayout::Packed12) {
      BitSink sink;
      for (std::uint16_t s : values) sink.put(s, 12);
      strip = sink.finish();
    } else {  // 12-bit samples packed most significant bit first in 32-bit words of the file's order
      base::require(width * 12 % 32 == 0, "rows of whole 32-bit words");
      BitSink sink;
      for (std::uint16_t s : values) sink.put(s, bits);
      const ByteList stream = sink.finish();
      for (std::size_t i = 0; i + 4 <= stream.size(); i += 4) {
        const std::uint32_t word = std::uint32_t{stream[i]} << 24 | std::uint32_t{stream[i + 1]} << 16 |
                                   std::uint32_t{stream[i + 2]} << 8 | stream[i + 3];
        tiff::put_u32(order, strip, word);
      }
    }
    IfdBuilder raw;
    raw.set(tiff::tag::NewSubfileType, Value::long_({0}));
    set_strip(raw, width, height, bits, compression, std::move(strip), photometric);
    if (ifd_cfa) set_cfa(raw, cfa);
    if (lens_block) raw.set(tiff::tag::NikonCorrectionData, Value::undefined(*lens_block));
    if (resolution) {
      raw.set(tiff::tag::XResolution, Value::rational({{(*resolution)[0], 1}}));
      raw.set(tiff::tag::YResolution, Value::rational({{(*resolution)[1], 1}}));
    }
    ifd0.subifds.push_back(std::move(raw));
    file = write_tiff({ifd0}, order);
    return expected;
  }
};

}  // namespace osprane::raw::testing
