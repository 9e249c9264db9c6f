#include "meta/cr3.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/shared_data.h"
#include "io/byte_writer.h"
#include "meta/container.h"
#include "tiff/reader.h"
#include "tiff/testing/byte_builder.h"
#include "tiff/writer.h"

namespace osprane::meta::cr3 {
namespace {

using osprane::testing::run_command;
using tiff::testing::read_file;
using Buf = std::vector<std::uint8_t>;

Bytes view(const Buf& b) { return Bytes(b.data(), b.size()); }

Buf be32(std::uint32_t v) { return io::ByteWriter().be(v, 4).bytes; }
Buf text(std::string_view s) { return Buf(s.begin(), s.end()); }
Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Buf box(std::string_view kind, const Buf& payload) {
  return cat({be32(static_cast<std::uint32_t>(payload.size() + 8)), text(kind), payload});
}
Buf uuid_box(const Buf& uuid, const Buf& payload) { return box("uuid", cat({uuid, payload})); }

const Buf kFtyp = box("ftyp", cat({text("crx "), be32(1), text("crx isom")}));
const Buf kCanonUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                        0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
const Buf kXmpUuid = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                      0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};

// A CRAW sample entry of the given size with the given child boxes.
Buf craw_entry(std::uint16_t width, std::uint16_t height, const Buf& children) {
  Buf payload(82, 0);
  io::store_uint(payload.data() + 24, width, 2, io::ByteOrder::Big);
  io::store_uint(payload.data() + 26, height, 2, io::ByteOrder::Big);
  return box("CRAW", cat({payload, children}));
}
Buf stsd(const Buf& entry) { return box("stsd", cat({be32(0), be32(1), entry})); }
Buf stco(std::uint32_t offset, std::uint32_t count = 1) { return box("stco", cat({be32(0), be32(count), be32(offset)})); }
Buf co64(std::uint64_t offset) {
  return box("co64", cat({be32(0), be32(1), be32(static_cast<std::uint32_t>(offset >> 32)),
                          be32(static_cast<std::uint32_t>(offset))}));
}
Buf stsz(std::uint32_t size) { return box("stsz", cat({be32(0), be32(0), be32(1), be32(size)})); }
Buf trak(const Buf& stbl_children) {
  return box("trak", box("mdia", box("minf", box("stbl", stbl_children))));
}

// A valid CMP1 payload (no extended header).
Buf cmp1(std::uint8_t planes_cfa = 0x41, std::uint8_t flag32 = 0, Buf extended = {}) {
  Buf p(48 + 4, 0);
  p[3] = 48;  // header length
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  p[5] = 0x01;  // version 0x0001
  put32(8, 6000);
  put32(12, 4000);
  put32(16, 3000);
  put32(20, 4000);
  p[24] = 14;
  p[25] = planes_cfa;
  p[26] = 0x03;
  p[27] = 0x7F;
  put32(28, 24);
  p[32] = flag32;
  if (!extended.empty()) {
    p.resize(52);
    p.insert(p.end(), extended.begin(), extended.end());
  }
  return p;
}

TEST(Cr3Boxes, SizeFieldsOneAndZero) {
  // A 64-bit size with its 16-byte header, then a box running to the end.
  const Buf file = cat({be32(1), text("wide"), be32(0), be32(20), be32(0xAABBCCDD), be32(0), text("rest"), Buf{1, 2}});
  std::uint32_t budget = 10;
  const auto b = boxes(view(file), 0, file.size(), budget);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].start, 16u);
  EXPECT_EQ(b[0].end, 20u);
  EXPECT_EQ(b[1].start, 28u);
  EXPECT_EQ(b[1].end, file.size());
  EXPECT_EQ(budget, 8u);
}

TEST(Cr3Boxes, BadBoxesEndTheWalk) {
  struct Case {
    const char* name;
    Buf bytes;
    std::size_t count;
  };
  const Case cases[] = {
      {"size below header", cat({box("free", {}), be32(4), text("bad!"), box("free", {})}), 1},
      {"overruns parent", cat({box("free", {}), be32(100), text("long")}), 1},
      {"64-bit header cut", cat({be32(1), text("wide"), be32(0)}), 0},
      {"uuid too short", cat({be32(12), text("uuid"), be32(0)}), 0},
      {"header cut", Buf{0, 0, 0, 9, 'a'}, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t budget = 100;
    EXPECT_EQ(boxes(view(c.bytes), 0, c.bytes.size(), budget).size(), c.count) << c.name;
  }
  std::uint32_t none = 0;
  const Buf two = cat({box("free", {}), box("free", {})});
  EXPECT_TRUE(boxes(view(two), 0, two.size(), none).empty());
}

TEST(ParseCr3, BrandOnlyFile) {
  const auto c = parse_cr3(view(kFtyp));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->tracks.empty());
  EXPECT_FALSE(c->xmp);
  EXPECT_FALSE(parse_cr3(view(box("ftyp", text("isom0000")))));
  EXPECT_FALSE(parse_cr3(view(Buf(11, 0))));
}

TEST(ParseCr3, TracksAndCodecs) {
  const Buf cdi1 = box("CDI1", cat({be32(0), box("IAD1", Buf(32, 1)), box("IAD1", Buf(48, 2))}));
  const Buf jpeg_track = trak(cat({stsd(craw_entry(6000, 4000, box("JPEG", {}))), stsz(5), stco(0)}));
  const Buf crx_track = trak(cat({stsd(craw_entry(6000, 4000, cat({box("CMP1", cmp1()), box("JPEG", {}), cdi1}))),
                                  stco(0, 0), co64(2), stsz(4)}));
  const Buf hevc_track = trak(stsd(craw_entry(10, 10, box("HEVC", {}))));
  const Buf craw_track = trak(stsd(craw_entry(7, 8, {})));
  const Buf short_craw = trak(stsd(box("CRAW", Buf(20, 0))));
  const Buf ctmd_track = trak(cat({stsd(box("CTMD", Buf(8, 0))), stsz(3), stco(1)}));
  const Buf short_stsz = trak(cat({stsd(box("CTMD", {})), box("stsz", be32(0))}));
  const Buf meta = uuid_box(kCanonUuid, cat({box("CMT1", text("one")), box("THMB", text("thumb")),
                                             box("CMT3", text("three")), box("CMT1", text("uno"))}));
  const Buf file = cat({kFtyp, box("moov", cat({meta, jpeg_track, crx_track, short_stsz, hevc_track, craw_track,
                                                short_craw, ctmd_track})),
                        uuid_box(kXmpUuid, text("<x:xmpmeta/>"))});
  const auto c = parse_cr3(view(file));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->tracks.size(), 6u);  // the track with a 4-byte stsz is dropped

  const Cr3Track& jpeg = c->tracks[0];
  EXPECT_EQ(jpeg.codec.kind, Cr3Codec::Kind::Jpeg);
  EXPECT_EQ(jpeg.width, 0);
  EXPECT_EQ(jpeg.data, (Range{0, 5}));

  const Cr3Track& crx = c->tracks[1];
  ASSERT_EQ(crx.codec.kind, Cr3Codec::Kind::Crx);
  EXPECT_EQ(crx.width, 6000);
  EXPECT_EQ(crx.height, 4000);
  EXPECT_EQ(crx.data, (Range{2, 4}));  // the stco with no entries is passed over
  const auto compression = crx.compression(view(file));
  ASSERT_TRUE(compression);
  EXPECT_EQ(compression->width, 6000u);
  EXPECT_EQ(compression->planes, 4);
  EXPECT_EQ(compression->cfa_layout, 1);
  EXPECT_EQ(compression->image_levels, 3);
  EXPECT_EQ(compression->flags, 0x7F);
  EXPECT_FALSE(compression->median_bits);
  ASSERT_TRUE(crx.iad1);
  EXPECT_EQ(crx.iad1->size, 48u);  // the last IAD1 wins

  EXPECT_TRUE(c->tracks[2].codec.is_other("HEVC"));
  EXPECT_EQ(c->tracks[2].width, 0);
  EXPECT_EQ(c->tracks[3].codec.kind, Cr3Codec::Kind::Craw);
  EXPECT_EQ(c->tracks[3].width, 7);
  EXPECT_TRUE(c->tracks[4].codec.is_other("CRAW"));
  EXPECT_TRUE(c->tracks[5].codec.is_other("CTMD"));
  EXPECT_EQ(c->tracks[5].data, (Range{1, 3}));

  ASSERT_TRUE(c->cmt[0]);
  EXPECT_EQ(std::string(c->cmt[0]->begin(), c->cmt[0]->end()), "uno");
  EXPECT_FALSE(c->cmt[1]);
  EXPECT_TRUE(c->cmt[2]);
  ASSERT_TRUE(c->xmp);
  EXPECT_EQ(std::string(c->xmp->begin(), c->xmp->end()), "<x:xmpmeta/>");
  // The container walk hands the packet on; CMT1 is no TIFF, so no EXIF.
  const auto e = container::embedded(view(file));
  EXPECT_EQ(e.xmp, "<x:xmpmeta/>");
  EXPECT_FALSE(e.exif);
  EXPECT_FALSE(e.iptc);
}

TEST(ParseCr3, DataOutsideTheFileIsAbsent) {
  const Buf file = cat({kFtyp, box("moov", trak(cat({stsd(box("CTMD", {})), stsz(1000), stco(10)})))});
  const auto c = parse_cr3(view(file));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->tracks.size(), 1u);
  EXPECT_FALSE(c->tracks[0].data);
}

TEST(ParseCr3, BoxBudgetRunsOutBeforeMoov) {
  Buf file = kFtyp;
  for (int i = 0; i < 4096; ++i) {
    const Buf f = box("free", {});
    file.insert(file.end(), f.begin(), f.end());
  }
  const Buf moov = box("moov", trak(stsd(craw_entry(1, 1, {}))));
  file.insert(file.end(), moov.begin(), moov.end());
  const auto c = parse_cr3(view(file));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->tracks.empty());
}

TEST(ParseCr3, DeeplyNestedTrackIsDropped) {
  Buf inner = box("stbl", stsd(craw_entry(1, 1, {})));
  for (int i = 0; i < 13; ++i) inner = box("mdia", inner);
  const auto c = parse_cr3(view(cat({kFtyp, box("moov", box("trak", inner))})));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->tracks.empty());
  Buf shallow = box("stbl", stsd(craw_entry(1, 1, {})));
  for (int i = 0; i < 12; ++i) shallow = box("minf", shallow);
  EXPECT_EQ(parse_cr3(view(cat({kFtyp, box("moov", box("trak", shallow))})))->tracks.size(), 1u);
}

TEST(Cr3Compression, Rules) {
  EXPECT_TRUE(Cr3Compression::parse(view(cmp1())));
  EXPECT_FALSE(Cr3Compression::parse(view(cmp1(0x45))));  // 4 planes, CFA layout 5
  EXPECT_TRUE(Cr3Compression::parse(view(cmp1(0x15))));   // 1 plane, CFA layout 5
  EXPECT_FALSE(Cr3Compression::parse(view(cmp1(0x51))));  // 5 planes
  Buf bits = cmp1();
  bits[24] = 17;
  EXPECT_FALSE(Cr3Compression::parse(view(bits)));
  Buf tile = cmp1();
  tile[17] = 0xFF;  // tile width above the width
  EXPECT_FALSE(Cr3Compression::parse(view(tile)));
  EXPECT_FALSE(Cr3Compression::parse(view(Buf(3, 0))));

  // Extended header: X at 52, median flag at 56, median bits at 84.
  auto extended = [](std::uint32_t x, std::uint8_t flags, std::uint8_t median) {
    Buf e = cat({be32(x), Buf{flags}, Buf(27, 0), Buf{median}, Buf(3, 0)});
    return e;
  };
  const auto with_median = Cr3Compression::parse(view(cmp1(0x41, 0x80, extended(33, 0x40, 12))));
  ASSERT_TRUE(with_median);
  EXPECT_EQ(with_median->median_bits, 12);
  EXPECT_FALSE(Cr3Compression::parse(view(cmp1(0x41, 0x80, extended(32, 0x40, 12)))));
  const auto no_median = Cr3Compression::parse(view(cmp1(0x41, 0x80, extended(32, 0x00, 12))));
  ASSERT_TRUE(no_median);
  EXPECT_FALSE(no_median->median_bits);
  EXPECT_FALSE(Cr3Compression::parse(view(cmp1(0x41, 0x80, extended(33, 0x40, 0)))));
  EXPECT_FALSE(Cr3Compression::parse(view(cmp1(0x41, 0x80, extended(100, 0x40, 12)))));
  EXPECT_FALSE(Cr3Compression::parse(view(cmp1(0x41, 0x80))));  // the extended header is missing
}

TEST(Cr3ImageArea, Rules) {
  Buf type1(32, 0);
  type1[5] = 10;
  type1[7] = 20;
  type1[11] = 1;
  type1[17] = 1;
  type1[23] = 9;
  const auto a = Cr3ImageArea::parse(view(type1));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 10);
  EXPECT_EQ(a->crop_area, (AreaRect{1, 0, 0, 9}));
  EXPECT_FALSE(a->active_area);
  Buf type2 = type1;
  type2[11] = 2;
  type2.resize(40);
  EXPECT_FALSE(Cr3ImageArea::parse(view(type2)));
  type2.resize(48);
  type2[47] = 5;
  const auto b = Cr3ImageArea::parse(view(type2));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->active_area, (AreaRect{0, 0, 0, 5}));
  Buf zero = type1;
  zero[5] = 0;
  EXPECT_FALSE(Cr3ImageArea::parse(view(zero)));
}

Buf le32(std::uint32_t v) { return io::ByteWriter().le(v, 4).bytes; }

TEST(Cr3TimedExif, RecordsAndSubBlocks) {
  const Buf sub_maker = cat({le32(8 + 3), le32(37500), text("MKN")});
  const Buf sub_other = cat({le32(8 + 1), le32(1), text("x")});
  const Buf record8 = cat({le32(12 + 11 + 9), Buf{8, 0}, Buf(6, 0), sub_maker, sub_other});
  const Buf record3 = cat({le32(12 + 11), Buf{3, 0}, Buf(6, 0), sub_maker});
  const Buf record7 = cat({le32(12 + 12), Buf{7, 0}, Buf(6, 0), cat({le32(12), le32(34665), text("EXIF")})});
  const Buf sample = cat({record8, record3, record7, Buf{1, 2, 3}});
  const Buf prefix = cat({kFtyp});
  const Buf moov = box("moov", trak(cat({stsd(box("CTMD", {})), stsz(static_cast<std::uint32_t>(sample.size())),
                                         stco(0)})));
  Buf file = cat({prefix, moov});
  const std::uint32_t at = static_cast<std::uint32_t>(file.size());
  file.insert(file.end(), sample.begin(), sample.end());
  // Point the track at the sample.
  const Buf fixed_moov = box("moov", trak(cat({stsd(box("CTMD", {})), stsz(static_cast<std::uint32_t>(sample.size())),
                                               stco(at)})));
  std::copy(fixed_moov.begin(), fixed_moov.end(), file.begin() + static_cast<std::ptrdiff_t>(prefix.size()));

  const auto c = parse_cr3(view(file));
  ASSERT_TRUE(c);
  const auto timed = c->timed_exif(view(file));
  ASSERT_EQ(timed.size(), 2u);
  EXPECT_EQ(timed[0].tag, 37500u);
  EXPECT_EQ(timed[0].record_type, 8);
  EXPECT_EQ(std::string(timed[0].bytes.begin(), timed[0].bytes.end()), "MKN");
  EXPECT_EQ(timed[1].tag, 34665u);
  EXPECT_EQ(timed[1].record_type, 7);
}

Buf tiff_block(std::initializer_list<std::pair<std::uint16_t, tiff::Value>> tags, tiff::ByteOrder order) {
  tiff::IfdBuilder b;
  for (const auto& [tag, v] : tags) b.set(tag, v);
  return *tiff::TiffWriter{order, false}.write({b});
}

TEST(MergedExif, BuildsOneStreamWithoutLayoutTags) {
  Cr3 c;
  const Buf cmt1 = tiff_block({{271, tiff::Value::ascii("Canon")}, {273, tiff::Value::long_({8})},
                               {34665, tiff::Value::long_({99})}},
                              tiff::ByteOrder::Big);
  const Buf cmt2 = text("not a TIFF stream");
  const Buf cmt4 = tiff_block({{1, tiff::Value::ascii("N")}}, tiff::ByteOrder::Little);
  c.cmt[0] = view(cmt1);
  c.cmt[1] = view(cmt2);
  c.cmt[3] = view(cmt4);
  const auto merged = merged_exif(c);
  ASSERT_TRUE(merged);
  const auto t = tiff::Tiff::parse(view(*merged));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->byte_order, tiff::ByteOrder::Big);
  const tiff::Ifd& ifd0 = t->ifds[0];
  EXPECT_EQ(ifd0.string(271), "Canon");
  EXPECT_FALSE(ifd0.contains(273));
  EXPECT_FALSE(ifd0.exif);  // CMT2 did not parse
  ASSERT_TRUE(ifd0.gps);
  EXPECT_EQ(ifd0.gps->string(1), "N");
  c.cmt[0].reset();
  EXPECT_FALSE(merged_exif(c));
}

TEST(SharedCr3, RealFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const Buf file = read_file(data / "raw/canon/exiftool_CanonRaw.cr3");
  const auto c = parse_cr3(view(file));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->tracks.size(), 4u);
  EXPECT_EQ(c->tracks[0].codec.kind, Cr3Codec::Kind::Jpeg);
  EXPECT_EQ(c->tracks[1].codec.kind, Cr3Codec::Kind::Crx);
  EXPECT_EQ(c->tracks[2].codec.kind, Cr3Codec::Kind::Crx);
  EXPECT_TRUE(c->tracks[3].codec.is_other("CTMD"));
  const auto raw = c->tracks[2].compression(view(file));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->width, 6288u);
  EXPECT_EQ(raw->height, 4056u);
  EXPECT_EQ(raw->tile_width, 3144u);
  EXPECT_EQ(raw->bits, 14);
  EXPECT_EQ(raw->planes, 4);
  const auto area = c->tracks[2].image_area(view(file));
  ASSERT_TRUE(area);
  EXPECT_EQ(area->crop_area, (AreaRect{276, 48, 6275, 4047}));
  ASSERT_TRUE(area->active_area);
  const auto timed = c->timed_exif(view(file));
  ASSERT_EQ(timed.size(), 4u);
  EXPECT_EQ(timed[0].tag, 34665u);

  const auto merged = merged_exif(*c);
  ASSERT_TRUE(merged);
  const auto t = tiff::Tiff::parse(view(*merged));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ifds[0].string(271), "Canon");
  EXPECT_EQ(t->ifds[0].string(272), "Canon EOS M50");
  ASSERT_TRUE(t->exif());
  EXPECT_EQ(t->exif()->string(36867), "2018:02:21 12:08:56");
  EXPECT_EQ(container::embedded(view(file)).exif, merged);
}

TEST(SharedCr3, XmpAndModelMatchExiftool) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  osprane::testing::TempDir dir;
  const char* names[] = {"raw/canon/exiftool_CanonRaw.cr3", "raw/canon/exiv2_Canon-R6-pruned.CR3"};
  std::string command = "exiftool -q -q -b -W '" + (dir.path() / "%f.%e.%t").string() + "' -XMP -Model";
  for (const char* name : names) command += " '" + (data / name).string() + "'";
  run_command(command + " 2>/dev/null");
  for (const char* name : names) {
    const auto path = data / name;
    const Buf file = read_file(path);
    const auto e = container::embedded(view(file));
    const Buf xmp = read_file(dir.path() / (path.filename().string() + ".XMP"));
    const Buf model = read_file(dir.path() / (path.filename().string() + ".Model"));
    ASSERT_TRUE(e.xmp) << name;
    EXPECT_TRUE(*e.xmp == std::string(xmp.begin(), xmp.end())) << name << ": sizes " << e.xmp->size() << " and "
                                                                 << xmp.size();
    ASSERT_TRUE(e.exif) << name;
    const auto t = tiff::Tiff::parse(view(*e.exif));
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(t->ifds[0].string(272).value_or(""), std::string(model.begin(), model.end())) << name;
  }
}

TEST(SharedCr3, TruncatedFilesParseAsFarAsTheyGo) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const Buf file = read_file(data / "raw/canon/exiftool_CanonRaw.cr3");
  const auto whole = parse_cr3(view(file));
  ASSERT_TRUE(whole);
  // Whatever a cut-off file still yields agrees with the whole file: a
  // truncated box is left out, never read as something else.
  for (std::size_t cut = 0; cut < file.size(); cut += 257) {
    SCOPED_TRACE(cut);
    const Buf part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    if (const auto c = parse_cr3(view(part))) {
      (void)merged_exif(*c);
      EXPECT_LE(c->timed_exif(view(part)).size(), whole->timed_exif(view(file)).size());
      ASSERT_LE(c->tracks.size(), whole->tracks.size());
      for (std::size_t i = 0; i < c->tracks.size(); ++i) {
        if (const auto compression = c->tracks[i].compression(view(part))) {
          EXPECT_EQ(compression, whole->tracks[i].compression(view(file)));
        }
        if (const auto area = c->tracks[i].image_area(view(part))) {
          EXPECT_EQ(area, whole->tracks[i].image_area(view(file)));
        }
      }
    }
    const auto embedded = container::embedded(view(part));
    if (embedded.xmp) {
      EXPECT_EQ(embedded.xmp, container::embedded(view(file)).xmp);
    }
  }
}

}  // namespace
}  // namespace osprane::meta::cr3
