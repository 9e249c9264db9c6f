// Test support: Fujifilm RAF files around uncompressed samples.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/contract.h"
#include "io/byte_writer.h"
#include "raw/codecs/testing/raf_stripe_encode.h"
#include "raw/decoders/testing/pef_encode.h"
#include "raw/decoders/testing/vendor_files.h"
#include "tiff/tags.h"

namespace osprane::raw::testing {

enum class RafPacking { Words16, Bytes12, Words32, Compressed };

struct RafFile {
  std::uint32_t width = 96;
  std::uint32_t height = 64;
  std::uint32_t bits = 14;
  RafPacking packing = RafPacking::Words16;
  std::uint32_t stride_words = 0;  // tag 0xF005, 0: absent
  std::uint32_t mode = 0;          // compression mode at 108
  std::string camera = "X-T2";
  std::optional<std::array<std::uint16_t, 4>> area;  // top, left, height, width
  std::vector<std::uint32_t> black;
  std::vector<std::uint32_t> wb;  // green, red, blue
  bool xtrans = false;
  std::size_t header_length = 160;
  std::vector<std::uint8_t> quantisers;
  std::vector<double> distortion;  // tag 0xF00B: scale, radii, values; empty: absent
  std::vector<double> vignetting;  // tag 0xF010  // compressed: one per six rows, empty for lossless

  // The samples a decoder gives for `samples`: themselves, except for
  // lossy compression.
  std::vector<std::uint16_t> expected(const std::vector<std::uint16_t>& samples) const {
    if (packing != RafPacking::Compressed) return samples;
    return raf_compress(samples, width, height, bits, xtrans, quantisers).decoded;
  }

  Cfa cfa() const { return xtrans ? Cfa::xtrans() : Cfa::bayer_static("RGGB"); }

  // The sample bytes of the raw block.
  ByteList pack(const std::vector<std::uint16_t>& samples) const {
    if (packing == RafPacking::Compressed) return raf_compress(samples, width, height, bits, xtrans, quantisers).bytes;
    ByteList out;
    const std::size_t row_length =
        packing == RafPacking::Words16 ? width * 2 : (std::size_t{width} * (packing == RafPacking::Bytes12 ? 12 : bits) + 7) / 8;
    const std::size_t stride = std::max<std::size_t>(row_length, 4 * std::size_t{stride_words});
    for (std::size_t y = 0; y < height; ++y) {
      ByteList row;
      const std::uint16_t* s = samples.data() + y * width;
      if (packing == RafPacking::Words16) {
        for (std::size_t x = 0; x < width; ++x) tiff::put_u16(tiff::ByteOrder::Little, row, s[x]);
      } else if (packing == RafPacking::Bytes12) {
        for (std::size_t x = 0; x < width; x += 2) {
          const std::uint32_t a = s[x], b = x + 1 < width ? s[x + 1] : 0;
          row.push_back(static_cast<std::uint8_t>(a));
          row.push_back(static_cast<std::uint8_t>((a >> 8) | (b << 4)));
          row.push_back(static_cast<std::uint8_t>(b >> 4));
        }
      } else {
        BitSink sink;
        for (std::size_t x = 0; x < width; ++x) sink.put(s[x], bits);
        ByteList stream = sink.finish();
        stream.resize((stream.size() + 3) / 4 * 4, 0);
        for (std::size_t i = 0; i < stream.size(); i += 4) {
          row.insert(row.end(), {stream[i + 3], stream[i + 2], stream[i + 1], stream[i]});
        }
      }
      row.resize(stride, 0);
      out.insert(out.end(), row.begin(), row.end());
    }
    out.resize(out.size() - (stride - row_length));  // the last row needs no padding
    return out;
  }

  ByteList raw_block(const ByteList& data) const {
    const auto build = [&](std::uint32_t offset) {
      IfdBuilder raw;
      namespace t = tiff::fujifilm_raw_tag;
      raw.set(t::RawWidth, Value::long_({width}));
      raw.set(t::RawHeight, Value::long_({height}));
      raw.set(t::BitsPerSample, Value::long_({bits}));
      if (stride_words) raw.set(t::RowStride, Value::long_({stride_words}));
      if (packing == RafPacking::Words32 && bits == 12) raw.set(t::WordPacked, Value::long_({1}));
      raw.set(t::StripOffset, Value::long_({offset}));
      raw.set(t::StripByteCount, Value::long_({static_cast<std::uint32_t>(data.size())}));
      if (!black.empty()) raw.set(t::BlackLevels, Value::long_(black));
      if (!wb.empty()) raw.set(t::WhiteBalanceLevels, Value::long_(wb));
      if (!distortion.empty()) raw.set(t::DistortionTable, Value::double_(distortion));
      if (!vignetting.empty()) raw.set(t::VignettingTable, Value::double_(vignetting));
      IfdBuilder ifd0;
      ifd0.set_child(t::RawIfd, std::move(raw));
      return write_tiff({ifd0}, tiff::ByteOrder::Little);
    };
    ByteList block = build(0);
    block = build(static_cast<std::uint32_t>(block.size()));
    block.insert(block.end(), data.begin(), data.end());
    return block;
  }

  ByteList write(const std::vector<std::uint16_t>& samples) const {
    const ByteList block = raw_block(pack(samples));
    ByteList dir;
    std::vector<std::pair<std::uint16_t, ByteList>> records;
    const auto u16s = [](std::initializer_list<std::uint32_t> v) {
      ByteList b;
      for (std::uint32_t x : v) tiff::put_u16(tiff::ByteOrder::Big, b, static_cast<std::uint16_t>(x));
      return b;
    };
    records.push_back({0x100, u16s({height, width})});
    if (area) {
      records.push_back({0x110, u16s({(*area)[0], (*area)[1]})});
      records.push_back({0x111, u16s({(*area)[2], (*area)[3]})});
      records.push_back({0x121, u16s({(*area)[2], (*area)[3]})});
    } else {
      records.push_back({0x121, u16s({height, width})});
    }
    records.push_back({0x130, ByteList{0x00, 0x08, 0, 0}});
    if (xtrans) {
      const Cfa x = cfa();
      ByteList cells(36);
      for (std::size_t i = 0; i < 36; ++i) cells[35 - i] = x.cells[i];
      records.push_back({0x131, cells});
    }
    tiff::put_u32(tiff::ByteOrder::Big, dir, static_cast<std::uint32_t>(records.size()));
    for (const auto& [tag, bytes] : records) {
      tiff::put_u16(tiff::ByteOrder::Big, dir, tag);
      tiff::put_u16(tiff::ByteOrder::Big, dir, static_cast<std::uint16_t>(bytes.size()));
      dir.insert(dir.end(), bytes.begin(), bytes.end());
    }
    // The embedded JPEG: only its EXIF segment (Make and Model), which is
    // where outside readers learn the maker.
    IfdBuilder exif_ifd0;
    exif_ifd0.set(tiff::tag::Make, Value::ascii("FUJIFILM"));
    exif_ifd0.set(tiff::tag::Model, Value::ascii(camera));
    // Fujifilm cameras write their EXIF little-endian; outside readers take
    // the byte order of 16-bit samples from it.
    const ByteList exif = write_tiff({exif_ifd0}, tiff::ByteOrder::Little);
    ByteList jpeg{0xFF, 0xD8, 0xFF, 0xE1};
    tiff::put_u16(tiff::ByteOrder::Big, jpeg, static_cast<std::uint16_t>(exif.size() + 8));
    for (char c : std::string("Exif\0\0", 6)) jpeg.push_back(static_cast<std::uint8_t>(c));
    jpeg.insert(jpeg.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    ByteList file(header_length, 0);
    const std::string magic = "FUJIFILMCCD-RAW 0201FF383501";
    std::copy(magic.begin(), magic.end(), file.begin());
    std::copy(camera.begin(), camera.end(), file.begin() + 28);
    const std::string version = "0100";
    std::copy(version.begin(), version.end(), file.begin() + 60);
    const auto put_at = [&](std::size_t at, std::uint32_t v) {
      io::store_uint(file.data() + at, v, 4, io::ByteOrder::Big);
    };
    put_at(84, static_cast<std::uint32_t>(file.size()));
    put_at(88, static_cast<std::uint32_t>(jpeg.size()));
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    while (file.size() % 16) file.push_back(0);
    const std::uint32_t dir_offset = static_cast<std::uint32_t>(file.size());
    put_at(92, dir_offset);
    put_at(96, static_cast<std::uint32_t>(dir.size()));
    file.insert(file.end(), dir.begin(), dir.end());
    while (file.size() % 16) file.push_back(0);
    const std::uint32_t raw_offset = static_cast<std::uint32_t>(file.size());
    put_at(100, raw_offset);
    put_at(104, static_cast<std::uint32_t>(block.size()));
    if (header_length >= 112) put_at(108, mode);
    file.insert(file.end(), block.begin(), block.end());
    return file;
  }
};

}  // namespace osprane::raw::testing
