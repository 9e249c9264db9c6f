// Test support: CR3 files written from parts: the Canon metadata boxes
// (CMT1 to CMT3 as TIFF streams), picture tracks with their CMP1 and IAD1
// boxes, an optional timed-metadata track holding a maker note, and the
// samples in one mdat box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/contract.h"
#include "io/byte_writer.h"
#include "meta/cr3.h"
#include "tiff/tags.h"
#include "tiff/testing/byte_builder.h"
#include "tiff/writer.h"

namespace osprane::raw::testing {

using Bytes8 = std::vector<std::uint8_t>;

// The payload of a CMP1 box for a compression record.
inline Bytes8 cmp1_payload(const meta::cr3::Cr3Compression& c) {
  tiff::testing::ByteBuilder b(io::ByteOrder::Big);
  b.u16(0).u16(48).u16(c.version).u16(0).u32(c.width).u32(c.height).u32(c.tile_width).u32(c.tile_height);
  b.u8(c.bits).u8(static_cast<std::uint8_t>(c.planes << 4 | c.cfa_layout));
  b.u8(static_cast<std::uint8_t>(c.encoding << 4 | c.image_levels)).u8(c.flags);
  b.u32(c.header_size).zeros(20);
  return b.bytes();
}

// The payload of an IAD1 box: sensor size, crop and (extended form) active
// area, each rectangle inclusive.
inline Bytes8 iad1_payload(std::uint16_t width, std::uint16_t height, meta::cr3::AreaRect crop,
                           std::optional<meta::cr3::AreaRect> active = std::nullopt) {
  tiff::testing::ByteBuilder b(io::ByteOrder::Big);
  b.u32(0).u16(width).u16(height).u16(0).u16(active ? 2 : 1).zeros(4);
  b.u16(crop.left).u16(crop.top).u16(crop.right).u16(crop.bottom).zeros(16);
  if (active) b.u16(active->left).u16(active->top).u16(active->right).u16(active->bottom);
  return b.bytes();
}

inline Bytes8 tiff_stream(const tiff::IfdBuilder& ifd) {
  auto bytes = tiff::TiffWriter{io::ByteOrder::Little, false}.write({ifd});
  base::require(bytes.has_value(), "test TIFF stream");
  return *bytes;
}

struct Cr3Track {
  enum class Kind { Craw, Jpeg, Ctmd };
  Kind kind = Kind::Craw;
  std::uint16_t width = 0;  // of the sample entry
  std::uint16_t height = 0;
  std::optional<meta::cr3::Cr3Compression> cmp1;
  std::optional<Bytes8> iad1;
  Bytes8 sample;
  bool sample_outside = false;  // point the sample past the end of the file
};

struct Cr3Spec {
  std::string make = "Canon";
  std::string model = "Canon EOS R6";
  std::uint16_t orientation = 1;
  std::optional<std::string> exif_lens;  // the EXIF lens model (CMT2)
  tiff::IfdBuilder maker;                // IFD0 of the CMT3 box
  bool with_maker = true;
  std::vector<Cr3Track> tracks;
};

// A CTMD sample holding one maker-note TIFF stream.
inline Bytes8 timed_maker_note(const tiff::IfdBuilder& maker) {
  const Bytes8 note = tiff_stream(maker);
  tiff::testing::ByteBuilder b(io::ByteOrder::Little);
  b.u32(static_cast<std::uint32_t>(12 + 8 + note.size())).u16(8).zeros(6);
  b.u32(static_cast<std::uint32_t>(8 + note.size())).u32(37500).append(note);
  return b.bytes();
}

inline Bytes8 write_cr3(const Cr3Spec& spec) {
  using B = tiff::testing::ByteBuilder;
  auto box = [](std::string_view kind, const Bytes8& payload) {
    return B(io::ByteOrder::Big).u32(static_cast<std::uint32_t>(payload.size() + 8)).text(kind).append(payload).bytes();
  };
  auto cat = [](std::initializer_list<Bytes8> parts) {
    Bytes8 out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  tiff::IfdBuilder ifd0;
  ifd0.set(tiff::tag::Make, tiff::Value::ascii(spec.make));
  ifd0.set(tiff::tag::Model, tiff::Value::ascii(spec.model));
  ifd0.set(tiff::tag::Orientation, tiff::Value::short_({spec.orientation}));
  tiff::IfdBuilder exif;
  exif.set(tiff::tag::ExposureTime, tiff::Value::rational({{1, 125}}));
  if (spec.exif_lens) exif.set(tiff::tag::LensModel, tiff::Value::ascii(*spec.exif_lens));
  Bytes8 metadata = cat({box("CMT1", tiff_stream(ifd0)), box("CMT2", tiff_stream(exif))});
  if (spec.with_maker) metadata = cat({metadata, box("CMT3", tiff_stream(spec.maker))});
  const Bytes8 canon_uuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                             0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

  // The moov box for samples starting at `first`.
  auto moov = [&](std::uint64_t first) {
    Bytes8 tracks;
    std::uint64_t at = first;
    for (const Cr3Track& t : spec.tracks) {
      Bytes8 entry;
      if (t.kind == Cr3Track::Kind::Ctmd) {
        entry = box("CTMD", Bytes8(8, 0));
      } else {
        Bytes8 payload(82, 0);
        io::store_uint(payload.data() + 24, t.width, 2, io::ByteOrder::Big);
        io::store_uint(payload.data() + 26, t.height, 2, io::ByteOrder::Big);
        Bytes8 children;
        if (t.kind == Cr3Track::Kind::Jpeg) children = box("JPEG", {});
        if (t.cmp1) children = cat({children, box("CMP1", cmp1_payload(*t.cmp1))});
        if (t.iad1) children = cat({children, box("CDI1", cat({Bytes8(4, 0), box("IAD1", *t.iad1)}))});
        entry = box("CRAW", cat({payload, children}));
      }
      const std::uint64_t offset = t.sample_outside ? 0xFFFFFF00u : at;
      const Bytes8 stbl =
          cat({box("stsd", cat({Bytes8(4, 0), B(io::ByteOrder::Big).u32(1).bytes(), entry})),
               box("stsz", B(io::ByteOrder::Big).u32(0).u32(0).u32(1).u32(static_cast<std::uint32_t>(t.sample.size())).bytes()),
               box("stco", B(io::ByteOrder::Big).u32(0).u32(1).u32(static_cast<std::uint32_t>(offset)).bytes())});
      tracks = cat({tracks, box("trak", box("mdia", box("minf", box("stbl", stbl))))});
      at += t.sample.size();
    }
    return box("moov", cat({box("uuid", cat({canon_uuid, metadata})), tracks}));
  };
  const Bytes8 ftyp = box("ftyp", B(io::ByteOrder::Big).text("crx ").u32(1).text("crx isom").bytes());
  const std::uint64_t first = ftyp.size() + moov(0).size() + 8;
  Bytes8 samples;
  for (const Cr3Track& t : spec.tracks) samples.insert(samples.end(), t.sample.begin(), t.sample.end());
  return cat({ftyp, moov(first), box("mdat", samples)});
}

}  // namespace osprane::raw::testing
