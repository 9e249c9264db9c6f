// Test support: Samsung SRW files, 16-bit words or 12-bit packed rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "raw/decoders/testing/pef_encode.h"
#include "raw/decoders/testing/vendor_files.h"

namespace osprane::raw::testing {

inline constexpr std::array<std::uint32_t, 11> kSamsungKey = {5, 1, 300, 7, 2, 9, 40, 3, 11, 0, 6};

struct SrwFile {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint16_t compression = 32770;  // 32769: 16-bit words
  bool lsb_first = false;             // 12-bit rows least significant bit first
  bool with_note = true;
  std::optional<std::array<std::uint32_t, 4>> area;  // left, top, right, bottom
  std::optional<std::array<std::uint32_t, 4>> blacks = std::array<std::uint32_t, 4>{128, 129, 131, 130};
  std::optional<std::array<std::uint32_t, 4>> wb = std::array<std::uint32_t, 4>{2048, 1024, 1024, 1536};
  std::optional<std::uint32_t> white;  // the eight equal white levels
  std::optional<std::array<std::uint32_t, 2>> exif_size;
  Cfa cfa = Cfa::bayer_static("GRBG");
  std::int32_t strip_bytes_delta = 0;  // added to the strip's size

  // The stored form of values restored with sign s: value - s x key.
  static Value stored(const std::vector<std::uint32_t>& values, int sign) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      out.push_back(static_cast<std::uint32_t>(static_cast<std::int64_t>(values[i]) - sign * static_cast<std::int64_t>(kSamsungKey[i % 11])));
    }
    return Value::long_(out);
  }

  ByteList write(const std::vector<std::uint16_t>& samples) const {
    IfdBuilder note;
    note.set(tiff::samsung_note_tag::EncryptionKey, Value::long_({kSamsungKey.begin(), kSamsungKey.end()}));
    if (area) {
      note.set(tiff::samsung_note_tag::SensorArea,
               Value::long_({0, 0, width, height, (*area)[0], (*area)[1], (*area)[2], (*area)[3]}));
    }
    if (blacks) note.set(tiff::samsung_note_tag::BlackLevels, stored({blacks->begin(), blacks->end()}, -1));
    if (wb) note.set(tiff::samsung_note_tag::WhiteBalanceLevels, stored({wb->begin(), wb->end()}, -1));
    if (white) {
      std::vector<std::uint32_t> whites(12, *white);
      for (std::size_t i = 0; i < 4; ++i) whites[i] = 1000 + static_cast<std::uint32_t>(i);
      note.set(tiff::samsung_note_tag::WhiteLevels, stored(whites, +1));
    }
    std::vector<std::pair<std::uint16_t, Value>> exif;
    if (exif_size) {
      exif.emplace_back(tiff::tag::PixelXDimension, Value::long_({(*exif_size)[0]}));
      exif.emplace_back(tiff::tag::PixelYDimension, Value::long_({(*exif_size)[1]}));
    }
    IfdBuilder ifd0 = camera_ifd("SAMSUNG", "NX100", with_note ? note_block("", note, tiff::ByteOrder::Little) : ByteList{},
                                 std::move(exif));
    ByteList strip;
    if (compression == 32769) {
      for (std::uint16_t s : samples) tiff::put_u16(tiff::ByteOrder::Little, strip, s);
    } else {
      for (std::size_t y = 0; y < height; ++y) {
        const std::uint16_t* row = samples.data() + y * width;
        for (std::size_t x = 0; x < width; x += 2) {
          const std::uint16_t a = row[x], b = row[x + 1];
          if (lsb_first) {
            strip.push_back(static_cast<std::uint8_t>(a));
            strip.push_back(static_cast<std::uint8_t>((a >> 8) | (b << 4)));
            strip.push_back(static_cast<std::uint8_t>(b >> 4));
          } else {
            strip.push_back(static_cast<std::uint8_t>(a >> 4));
            strip.push_back(static_cast<std::uint8_t>((a << 4) | (b >> 8)));
            strip.push_back(static_cast<std::uint8_t>(b));
          }
        }
      }
    }
    strip.resize(static_cast<std::size_t>(static_cast<std::int64_t>(strip.size()) + strip_bytes_delta), 0);
    set_strip(ifd0, width, height, compression == 32769 ? 16 : 12, compression, std::move(strip));
    set_cfa(ifd0, cfa);
    return write_tiff({ifd0}, tiff::ByteOrder::Little);
  }
};

}  // namespace osprane::raw::testing
