// Test support: Epson ERF, Mamiya MEF and Kodak DCS files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ljpeg/ljpeg_encode.h"
#include "raw/decoders/testing/pef_encode.h"
#include "raw/decoders/testing/vendor_files.h"

namespace osprane::raw::testing {

// Ten 12-bit samples per 16 bytes, pairs most significant bit first.
inline ByteList epson_pack(const std::vector<std::uint16_t>& samples) {
  ByteList out;
  for (std::size_t g = 0; g + 10 <= samples.size(); g += 10) {
    for (std::size_t p = 0; p < 5; ++p) {
      const std::uint16_t a = samples[g + 2 * p], b = samples[g + 2 * p + 1];
      out.push_back(static_cast<std::uint8_t>(a >> 4));
      out.push_back(static_cast<std::uint8_t>((a << 4) | (b >> 8)));
      out.push_back(static_cast<std::uint8_t>(b));
    }
    out.push_back(0);
  }
  return out;
}

struct ErfFile {
  std::uint32_t width = 80;
  std::uint32_t height = 40;
  std::string make = "SEIKO EPSON CORP.";
  std::optional<std::array<std::uint16_t, 4>> blacks = std::array<std::uint16_t, 4>{63, 64, 65, 66};
  std::optional<std::array<std::uint32_t, 2>> picture = std::array<std::uint32_t, 2>{60, 28};
  bool with_note = true;
  std::uint16_t compression = 32769;
  Cfa cfa = Cfa::bayer_static("RGGB");

  ByteList write(const std::vector<std::uint16_t>& samples) const {
    const tiff::ByteOrder order = tiff::ByteOrder::Little;
    IfdBuilder note;
    if (blacks) note.set(tiff::epson_note_tag::BlackLevels, Value::short_({blacks->begin(), blacks->end()}));
    if (picture) {
      note.set(tiff::epson_note_tag::PictureWidth, Value::long_({(*picture)[0]}));
      note.set(tiff::epson_note_tag::PictureHeight, Value::long_({(*picture)[1]}));
    }
    note.set(0x0001, Value::short_({1}));
    const std::string header("EPSON\0\1\0", 8);
    // Offsets count from the start of the file: written once to find where
    // the block lands, then again for that place.
    auto file_with = [&](std::uint64_t base) {
      IfdBuilder ifd0 = camera_ifd(make, "R-D1", with_note ? note_block(header, note, order, base) : ByteList{});
      set_strip(ifd0, width, height, 12, compression, epson_pack(samples));
      set_cfa(ifd0, cfa);
      return write_tiff({ifd0}, order);
    };
    ByteList file = file_with(0);
    if (!with_note) return file;
    return file_with(maker_note_offset(file));
  }
};

struct MefFile {
  std::uint32_t width = 120;
  std::uint32_t height = 60;
  std::string make = "Mamiya-OP Co.,Ltd.";
  std::vector<std::array<std::uint32_t, 2>> previews = {{24, 12}};
  std::optional<std::uint16_t> raw_orientation;
  std::uint16_t ifd0_orientation = 1;
  Cfa cfa = Cfa::bayer_static("GBRG");

  ByteList write(const std::vector<std::uint16_t>& samples) const {
    IfdBuilder ifd0 = camera_ifd(make, "ZD", {});
    ifd0.set(tiff::tag::Orientation, Value::short_({ifd0_orientation}));
    BitSink sink;
    for (std::uint16_t s : samples) sink.put(s, 12);
    IfdBuilder raw;
    set_strip(raw, width, height, 12, 1, sink.finish());
    set_cfa(raw, cfa);
    if (raw_orientation) raw.set(tiff::tag::Orientation, Value::short_({*raw_orientation}));
    std::vector<IfdBuilder> chain = {ifd0};
    chain.push_back(std::move(raw));
    for (const auto& size : previews) {
      IfdBuilder preview;
      ByteList rgb(std::size_t{size[0]} * size[1] * 3);
      for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(90 + (i % 3) * 20);
      set_strip(preview, size[0], size[1], 8, 1, std::move(rgb), 2);
      preview.set(tiff::tag::BitsPerSample, Value::short_({8, 8, 8}));
      preview.set(tiff::tag::SamplesPerPixel, Value::short_({3}));
      chain.push_back(std::move(preview));
    }
    return write_tiff(chain, tiff::ByteOrder::Big);
  }
};

struct KodakFile {
  std::uint32_t width = 64;  // even
  std::uint32_t height = 40;
  std::string make = "KODAK";
  Cfa cfa = Cfa::bayer_static("GRBG");
  std::vector<std::uint16_t> curve = default_curve();
  std::optional<std::array<double, 3>> neutral = std::array<double, 3>{0.5, 1.0, 0.8};

  // A brightening response curve, as cameras store to spread dark codes.
  static std::vector<std::uint16_t> default_curve() {
    std::vector<std::uint16_t> curve(4096);
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<std::uint16_t>(i * i / 4095);
    return curve;
  }

  // The linearised samples a decoder gives for these stored codes.
  std::vector<std::uint16_t> linear(const std::vector<std::uint16_t>& codes) const {
    std::vector<std::uint16_t> out(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) out[i] = codes[i] < curve.size() ? curve[codes[i]] : 4095;
    return out;
  }

  ByteList write(const std::vector<std::uint16_t>& codes) const {
    const tiff::ByteOrder order = tiff::ByteOrder::Little;
    IfdBuilder ifd0 = camera_ifd(make, "DCS Pro 14N", {});
    set_strip(ifd0, width, height, 12, 7, ljpeg::encode(codes, width / 2, height, 2, 12, 1, 0));
    set_cfa(ifd0, cfa);
    ifd0.set(tiff::tag::GrayResponseCurve, Value::short_(curve));
    if (neutral) {
      IfdBuilder kodak;
      kodak.set(tiff::kodak_tag::Neutral, Value::double_({(*neutral)[0], (*neutral)[1], (*neutral)[2]}));
      ifd0.set_child(tiff::tag::KodakIfd, std::move(kodak));
    }
    return write_tiff({ifd0}, order);
  }
};

}  // namespace osprane::raw::testing
