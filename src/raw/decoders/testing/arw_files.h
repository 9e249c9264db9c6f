// Test support: Sony ARW files of every sample layout, written from a real
// picture: 16-bit words, curve-compressed blocks (with a test-only block
// encoder), 12-bit packed pairs, lossless-JPEG quad tiles, with the maker
// note's enciphered white balance and an enciphered SR2 private directory.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_writer.h"
#include "ljpeg/ljpeg_encode.h"
#include "raw/codecs/arw_rows.h"
#include "raw/codecs/testing/arw6_encode.h"
#include "raw/decoders/arw.h"
#include "raw/decoders/sr2.h"
#include "raw/decoders/testing/vendor_files.h"

namespace osprane::raw::testing {

// The camera's substitution: b -> b^3 mod 249 below 249.
inline std::uint8_t sony_encipher(std::uint8_t b) {
  return b < 249 ? static_cast<std::uint8_t>((unsigned{b} * b * b) % 249) : b;
}

// Curve-compressed coding of 11-bit codes: each group of 32 pixels as two
// blocks (even and odd columns) of max, min, their positions and 7-bit steps.
// `codes` comes back as the decoder will see it (steps are quantised by the
// block's shift).
inline ByteList encode_curve_rows(std::vector<std::uint16_t>& codes, std::size_t width, std::size_t height) {
  ByteList strip(width * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t g = 0; g + 32 <= width; g += 32) {
      for (std::size_t half = 0; half < 2; ++half) {
        std::array<std::uint16_t*, 16> px{};
        for (std::size_t p = 0; p < 16; ++p) px[p] = &codes[y * width + g + 2 * p + half];
        std::size_t imax = 0, imin = 0;
        for (std::size_t p = 1; p < 16; ++p) {
          if (*px[p] > *px[imax]) imax = p;
          if (*px[p] < *px[imin]) imin = p;
        }
        if (imin == imax) imin = (imax + 1) % 16;  // a flat block: any other position holds min
        const std::uint32_t max = *px[imax], min = *px[imin];
        const std::uint32_t spread = max - min;
        unsigned shift = 4;
        for (unsigned s = 0; s < 4; ++s) {
          if (spread < (128u << s)) {
            shift = s;
            break;
          }
        }
        std::array<std::uint64_t, 2> bits{max | (min << 11) | (std::uint64_t{imax} << 22) | (std::uint64_t{imin} << 26), 0};
        unsigned at = 30;
        for (std::size_t p = 0; p < 16; ++p) {
          if (p == imax || p == imin) continue;
          const std::uint32_t delta = std::min<std::uint32_t>((*px[p] - min) >> shift, 127);
          *px[p] = static_cast<std::uint16_t>(min + (delta << shift));
          for (unsigned b = 0; b < 7; ++b, ++at) {
            if ((delta >> b) & 1) bits[at / 64] |= std::uint64_t{1} << (at % 64);
          }
        }
        std::uint8_t* out = strip.data() + y * width + g + 16 * half;
        for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(bits[i / 8] >> (8 * (i % 8)));
      }
    }
  }
  return strip;
}

// One entry of an SR2 block's directory: 16-bit values of the given type.
struct Sr2Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 3;
  std::vector<std::int32_t> values;
};

// A plain (not enciphered) SR2 block whose first byte sits at file offset
// `base`: the directory, then the values that do not fit its entries.
inline ByteList sr2_directory(const std::vector<Sr2Entry>& entries, std::uint64_t base, tiff::ByteOrder o) {
  ByteList dir, values;
  tiff::put_u16(o, dir, static_cast<std::uint16_t>(entries.size()));
  const std::uint64_t values_at = base + 2 + 12 * entries.size() + 4;
  for (const Sr2Entry& e : entries) {
    tiff::put_u16(o, dir, e.tag);
    tiff::put_u16(o, dir, e.type);
    tiff::put_u32(o, dir, static_cast<std::uint32_t>(e.values.size()));
    ByteList packed;
    for (std::int32_t v : e.values) tiff::put_u16(o, packed, static_cast<std::uint16_t>(v));
    if (packed.size() <= 4) {
      packed.resize(4, 0);
      dir.insert(dir.end(), packed.begin(), packed.end());
    } else {
      tiff::put_u32(o, dir, static_cast<std::uint32_t>(values_at + values.size()));
      values.insert(values.end(), packed.begin(), packed.end());
    }
  }
  tiff::put_u32(o, dir, 0);
  dir.insert(dir.end(), values.begin(), values.end());
  return dir;
}

// An SR2 private directory: SHORT entries (SSHORT for negative lists).
struct Sr2Block {
  std::uint32_t key = 0x01020304;
  std::map<std::uint16_t, std::vector<std::int32_t>> entries;
  bool key_as_long = false;
  std::optional<std::uint32_t> length_override;
};

struct ArwFile {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::string make = "SONY";
  std::string model = "ILCE-7RM3";
  std::uint16_t compression = 1;  // 1, 32767 (curve or 12-bit packed), 7 (quad tiles), 32766 (ARW 6)
  std::uint16_t bits = 14;
  bool packed12 = false;          // with 32767: 12-bit pairs rather than curve blocks
  bool big_endian = false;
  bool words_swapped = false;     // 16-bit words in the other order than the header says
  std::optional<std::vector<std::uint32_t>> tone_curve = std::vector<std::uint32_t>{8000, 10400, 12900, 14100};
  std::optional<std::vector<std::uint32_t>> black;       // 0x7310
  std::optional<std::vector<std::uint32_t>> wb_rggb;     // 0x7313
  std::optional<std::uint32_t> white;                    // WhiteLevel
  std::optional<std::array<std::uint32_t, 4>> sony_crop; // 0x74C7 origin, 0x74C8 size
  std::optional<std::array<std::uint32_t, 2>> full_size; // maker note 0xB02B: height, width
  std::optional<std::uint16_t> model_number;             // maker note 0xB001
  std::optional<std::array<std::uint16_t, 3>> tag2010_levels;  // R, G, B at the model's offset
  std::size_t tag2010_offset = 0x252;
  std::optional<Sr2Block> sr2;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> tile;  // quad tiles of this size
  Cfa cfa = Cfa::bayer_static("RGGB");
  std::int64_t strip_bytes_delta = 0;
  std::pair<std::uint32_t, std::uint32_t> arw6_tile{0, 0};  // ARW 6 tile size; 0: the whole image
  std::vector<std::pair<std::uint16_t, Value>> raw_extra;   // further raw directory entries

  tiff::ByteOrder order() const { return big_endian ? tiff::ByteOrder::Big : tiff::ByteOrder::Little; }

  // The samples the decoder must give for `samples` (which the encoder may
  // quantise), and the file.
  ByteList write(std::vector<std::uint16_t>& samples) const {
    ByteList note_bytes;
    std::uint64_t note_at = 0;
    std::uint64_t sr2_at = 0;
    ByteList file;
    const std::vector<std::uint16_t> given = samples;  // each pass codes the picture afresh
    for (int pass = 0; pass < 2; ++pass) {
      samples = given;
      file = write_once(samples, note_at, sr2_at);
      if (has_note()) note_at = maker_note_offset(file);
      sr2_at = (file.size() + 1) & ~std::uint64_t{1};
    }
    if (sr2) append_sr2(file, sr2_at);
    return file;
  }

  bool has_note() const { return full_size || model_number || tag2010_levels; }

  ByteList note(std::uint64_t at) const {
    IfdBuilder dir;
    if (tag2010_levels) {
      ByteList block(tag2010_offset + 64, 0);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
      ByteList plain;
      for (std::uint16_t v : *tag2010_levels) tiff::put_u16(order(), plain, v);
      std::copy(plain.begin(), plain.end(), block.begin() + static_cast<std::ptrdiff_t>(tag2010_offset));
      for (auto& b : block) b = sony_encipher(b);
      dir.set(tiff::sony_note_tag::Tag2010, Value::undefined(block));
    }
    if (full_size) dir.set(tiff::sony_note_tag::FullImageSize, Value::long_({(*full_size)[0], (*full_size)[1]}));
    if (model_number) dir.set(tiff::sony_note_tag::ModelNumber, Value::short_({*model_number}));
    return note_block(std::string_view("SONY DSC \0\0\0", 12), dir, order(), at);
  }

  ByteList strip_of(std::vector<std::uint16_t>& samples) const {
    ByteList strip;
    if (compression == 1) {
      const bool be = big_endian != words_swapped;
      for (std::uint16_t s : samples) tiff::put_u16(be ? tiff::ByteOrder::Big : tiff::ByteOrder::Little, strip, s);
    } else if (compression == 32766) {
      // The top 12 bits of each sample coded; the tone table's samples back.
      std::vector<std::uint16_t> codes(samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) codes[i] = static_cast<std::uint16_t>(samples[i] >> (bits - 12));
      const auto [tw, th] = arw6_tile;
      auto coded = vendor::arw6::testing::encode_strip(codes, width, height, tw ? tw : width, th ? th : height);
      strip = std::move(coded.strip);
      samples = std::move(coded.expected);
    } else if (compression == 32767 && packed12) {
      for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const std::uint16_t a = samples[i], b = samples[i + 1];
        strip.push_back(static_cast<std::uint8_t>(a));
        strip.push_back(static_cast<std::uint8_t>(((a >> 8) & 0x0F) | ((b & 0x0F) << 4)));
        strip.push_back(static_cast<std::uint8_t>(b >> 4));
      }
    } else if (compression == 32767) {
      std::vector<std::uint64_t> knots(vendor::arw::kDefaultCurveKnots.begin(), vendor::arw::kDefaultCurveKnots.end());
      if (tone_curve) knots.assign(tone_curve->begin(), tone_curve->end());
      const auto lookup = vendor::arw::code_curve(knots);
      // The nearest code of each sample, coded, then mapped back.
      std::vector<std::uint16_t> codes(samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto it = std::lower_bound(lookup.begin(), lookup.end(), samples[i]);
        codes[i] = static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(it - lookup.begin(), 2047));
      }
      strip = encode_curve_rows(codes, width, height);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool coded = (i % width) < width / 32 * 32;
        samples[i] = lookup[coded ? codes[i] : 0];
      }
    }
    strip.resize(static_cast<std::size_t>(static_cast<std::int64_t>(strip.size()) + strip_bytes_delta), 0);
    return strip;
  }

  ByteList write_once(std::vector<std::uint16_t>& samples, std::uint64_t note_at, std::uint64_t sr2_at) const {
    std::vector<std::pair<std::uint16_t, Value>> exif;
    exif.emplace_back(tiff::tag::PixelXDimension, Value::long_({width}));
    exif.emplace_back(tiff::tag::PixelYDimension, Value::long_({height}));
    IfdBuilder ifd0 = camera_ifd(make, model, has_note() ? note(note_at) : ByteList{}, std::move(exif));
    ifd0.set(tiff::tag::Orientation, Value::short_({1}));
    if (sr2) {
      ByteList pointer;
      tiff::put_u32(order(), pointer, static_cast<std::uint32_t>(sr2_at));
      ifd0.set(tiff::tag::Sr2Private, Value::byte(pointer));
    }
    if (tile) {
      std::vector<ByteList> tiles;
      const auto [tw, th] = *tile;
      for (std::uint32_t ty = 0; ty < height; ty += th) {
        for (std::uint32_t tx = 0; tx < width; tx += tw) {
          std::vector<std::uint16_t> quad;
          for (std::uint32_t j = 0; j < th / 2; ++j) {
            for (std::uint32_t i = 0; i < tw / 2; ++i) {
              for (std::uint32_t c = 0; c < 4; ++c) {
                const std::uint32_t row = ty + 2 * j + c / 2, col = tx + 2 * i + c % 2;
                quad.push_back(row < height && col < width ? samples[row * width + col] : 0);
              }
            }
          }
          tiles.push_back(ljpeg::encode(quad, tw / 2, th / 2, 4, bits, 1, 0));
        }
      }
      ifd0.set(tiff::tag::ImageWidth, Value::long_({width}));
      ifd0.set(tiff::tag::ImageLength, Value::long_({height}));
      ifd0.set(tiff::tag::BitsPerSample, Value::short_({bits}));
      ifd0.set(tiff::tag::Compression, Value::short_({7}));
      ifd0.set(tiff::tag::PhotometricInterpretation, Value::short_({32803}));
      ifd0.set(tiff::tag::SamplesPerPixel, Value::short_({1}));
      ifd0.set_image(tiff::Tiles{tw, th, std::move(tiles)});
    } else {
      set_strip(ifd0, width, height, bits, compression, strip_of(samples));
    }
    set_cfa(ifd0, cfa);
    if (tone_curve) ifd0.set(tiff::tag::SonyToneCurve, Value::short_({tone_curve->begin(), tone_curve->end()}));
    if (black) ifd0.set(tiff::tag::SonyBlackLevel, Value::short_({black->begin(), black->end()}));
    if (wb_rggb) ifd0.set(tiff::tag::SonyWbRggbLevels, Value::short_({wb_rggb->begin(), wb_rggb->end()}));
    if (white) ifd0.set(tiff::tag::WhiteLevel, Value::short_({static_cast<std::uint16_t>(*white)}));
    for (const auto& [tag, value] : raw_extra) ifd0.set(tag, value);
    if (sony_crop) {
      ifd0.set(tiff::tag::SonyCropOrigin, Value::long_({(*sony_crop)[0], (*sony_crop)[1]}));
      ifd0.set(tiff::tag::SonyCropSize, Value::long_({(*sony_crop)[2], (*sony_crop)[3]}));
    }
    return write_tiff({ifd0}, order());
  }

  // The locator directory at `at`, then the enciphered block.
  void append_sr2(ByteList& file, std::uint64_t at) const {
    const auto o = order();
    file.resize(at, 0);
    ByteList locator;
    tiff::put_u16(o, locator, 3);
    const std::uint64_t block_at = at + 2 + 3 * 12 + 4;
    // The block: a directory of SHORT entries (SSHORT for negative lists),
    // values behind it.
    std::vector<Sr2Entry> entries;
    for (const auto& [tag, list] : sr2->entries) {
      const bool negative = std::any_of(list.begin(), list.end(), [](std::int32_t v) { return v < 0; });
      entries.push_back({tag, static_cast<std::uint16_t>(negative ? 8 : 3), list});
    }
    ByteList block = sr2_directory(entries, block_at, o);
    const auto stream = vendor::sr2::keystream(sr2->key, block.size() / 4);
    for (std::size_t i = 0; i < stream.size(); ++i) {
      for (std::size_t b = 0; b < 4; ++b) block[4 * i + b] ^= static_cast<std::uint8_t>(stream[i] >> (24 - 8 * b));
    }
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
      tiff::put_u16(o, locator, tag);
      tiff::put_u16(o, locator, type);
      tiff::put_u32(o, locator, type == 4 ? 1 : 4);
      if (type == 4) {
        tiff::put_u32(o, locator, value);
      } else {
        io::append_uint(locator, value, 4, io::ByteOrder::Little);
      }
    };
    entry(tiff::sony_sr2_tag::BlockOffset, 4, static_cast<std::uint32_t>(block_at));
    entry(tiff::sony_sr2_tag::BlockLength, 4, sr2->length_override.value_or(static_cast<std::uint32_t>(block.size())));
    entry(tiff::sony_sr2_tag::Key, sr2->key_as_long ? 4 : 7, sr2->key);
    tiff::put_u32(o, locator, 0);
    file.insert(file.end(), locator.begin(), locator.end());
    file.insert(file.end(), block.begin(), block.end());
  }
};

}  // namespace osprane::raw::testing
