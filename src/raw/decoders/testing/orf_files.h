// Test support: ORF files in the four uncompressed sample layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "raw/decoders/testing/pef_encode.h"
#include "raw/decoders/testing/vendor_files.h"
#include "tiff/reader.h"

namespace osprane::raw::testing {

enum class OrfLayout : std::uint8_t { Words16, Block12, Word12, Interlaced12 };

// 12-bit samples most significant bit first, the row padded with zero bits
// to whole bytes.
inline ByteList pack12_msb(const std::uint16_t* samples, std::size_t count) {
  BitSink sink;
  for (std::size_t i = 0; i < count; ++i) sink.put(samples[i], 12);
  return sink.finish();
}

struct OrfFile {
  std::uint32_t width = 100;
  std::uint32_t height = 61;
  OrfLayout layout = OrfLayout::Block12;
  tiff::ByteOrder order = tiff::ByteOrder::Little;
  bool exif_cfa = true;
  Cfa cfa = Cfa::bayer_static("RGGB");
  bool with_note = true;
  bool with_processing = true;
  std::optional<std::array<std::uint16_t, 4>> crop;  // left, top, width, height
  std::optional<std::vector<std::uint16_t>> black_levels = std::vector<std::uint16_t>{256, 257, 258, 259};
  std::optional<std::array<std::uint16_t, 2>> wb = std::array<std::uint16_t, 2>{512, 384};
  std::uint32_t word_row_padding = 4;  // extra bytes per word-packed row
  unsigned words_shift = 4;            // 16-bit words hold the samples shifted up by this

  ByteList strip_bytes(const std::vector<std::uint16_t>& samples) const {
    ByteList out;
    const std::size_t w = width;
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint16_t* row = samples.data() + y * w;
      switch (layout) {
        case OrfLayout::Words16:
          for (std::size_t x = 0; x < w; ++x) tiff::put_u16(order, out, static_cast<std::uint16_t>(row[x] << words_shift));
          break;
        case OrfLayout::Block12:
          for (std::size_t g = 0; g < w / 10; ++g) {
            for (std::size_t p = 0; p < 5; ++p) {
              const std::uint16_t a = row[g * 10 + 2 * p], b = row[g * 10 + 2 * p + 1];
              out.push_back(static_cast<std::uint8_t>(a));
              out.push_back(static_cast<std::uint8_t>((a >> 8) | ((b & 0x0F) << 4)));
              out.push_back(static_cast<std::uint8_t>(b >> 4));
            }
            out.push_back(0);
          }
          break;
        case OrfLayout::Word12: {
          ByteList packed = pack12_msb(row, w);
          packed.resize(((packed.size() + 3) / 4) * 4 + word_row_padding, 0);
          for (std::size_t i = 0; i < packed.size(); i += 4) {
            for (std::size_t k = 0; k < 4; ++k) out.push_back(packed[i + 3 - k]);
          }
          break;
        }
        case OrfLayout::Interlaced12:
          break;
      }
    }
    return out;
  }

  ByteList write(const std::vector<std::uint16_t>& samples) const {
    IfdBuilder note;
    if (with_processing) {
      IfdBuilder processing;
      if (wb) processing.set(tiff::olympus_processing_tag::WhiteBalanceLevels, Value::short_({(*wb)[0], (*wb)[1]}));
      if (black_levels) processing.set(tiff::olympus_processing_tag::BlackLevels, Value::short_(*black_levels));
      if (crop) {
        processing.set(tiff::olympus_processing_tag::CropLeft, Value::short_({(*crop)[0]}));
        processing.set(tiff::olympus_processing_tag::CropTop, Value::short_({(*crop)[1]}));
        processing.set(tiff::olympus_processing_tag::CropWidth, Value::short_({(*crop)[2]}));
        processing.set(tiff::olympus_processing_tag::CropHeight, Value::short_({(*crop)[3]}));
      }
      processing.set(0x0000, Value::undefined({'0', '1', '0', '0'}));
      note.set_child(tiff::olympus_note_tag::ImageProcessing, std::move(processing));
    }
    note.set(0x0000, Value::undefined({'0', '1', '0', '0'}));
    const std::string header = order == tiff::ByteOrder::Little ? std::string("OLYMPUS\0II\3\0", 12)
                                                                : std::string("OLYMPUS\0MM\0\3", 12);
    const ByteList note_bytes = with_note ? note_block(header, note, order) : ByteList{};
    std::vector<std::pair<std::uint16_t, Value>> exif_tags;
    if (exif_cfa) {
      ByteList pattern = {0, 2, 0, 2};
      if (order == tiff::ByteOrder::Little) pattern = {2, 0, 2, 0};
      pattern.insert(pattern.end(), cfa.cells.begin(), cfa.cells.end());
      exif_tags.emplace_back(tiff::tag::ExifCfaPattern, Value::undefined(pattern));
    }
    IfdBuilder ifd0 = camera_ifd("OLYMPUS IMAGING CORP.", "E-M5", note_bytes, std::move(exif_tags));
    const std::size_t row_bytes = width * 3 / 2;
    if (layout == OrfLayout::Interlaced12) {
      // Even rows, one spare row, odd rows; the first strip's count is cut
      // below so that the spare row becomes the gap between the strips.
      ByteList even, odd;
      for (std::size_t y = 0; y < height; ++y) {
        const ByteList row = pack12_msb(samples.data() + y * width, width);
        (y % 2 == 0 ? even : odd).insert((y % 2 == 0 ? even : odd).end(), row.begin(), row.end());
      }
      even.resize(even.size() + row_bytes, 0xEE);
      set_strip(ifd0, width, height, 12, 1, {});
      ifd0.set_image(tiff::Strips{(height + 1) / 2 + 1, {std::move(even), std::move(odd)}});
    } else {
      const std::uint16_t bits = layout == OrfLayout::Words16 ? 16 : 12;
      set_strip(ifd0, width, height, bits, 1, strip_bytes(samples));
    }
    ByteList file = write_tiff({ifd0}, order);
    if (layout == OrfLayout::Interlaced12) {
      const auto tiff = tiff::Tiff::parse(file);
      const tiff::Entry* counts = tiff->ifds.front().get(tiff::tag::StripByteCounts);
      ByteList value;
      tiff::put_u32(order, value, static_cast<std::uint32_t>(row_bytes * ((height + 1) / 2)));
      tiff::put_u32(order, value, static_cast<std::uint32_t>(row_bytes * (height / 2)));
      std::copy(value.begin(), value.end(), file.begin() + static_cast<std::ptrdiff_t>(counts->offset));
    }
    // The Olympus magic in place of 42.
    if (order == tiff::ByteOrder::Little) {
      file[2] = 'R';
      file[3] = 'O';
    } else {
      file[2] = 'O';
      file[3] = 'R';
    }
    return file;
  }
};

}  // namespace osprane::raw::testing
