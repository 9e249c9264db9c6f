#include "meta/container.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/text.h"

#include "base/testing/shared_data.h"
#include "io/byte_writer.h"
#include "tiff/testing/byte_builder.h"
#include "tiff/writer.h"

namespace osprane::meta::container {
namespace {

using osprane::testing::run_command;
using osprane::testing::TempDir;
using tiff::testing::read_file;
using tiff::testing::write_file;
using Buf = std::vector<std::uint8_t>;

Bytes view(const Buf& v) { return Bytes(v.data(), v.size()); }

Buf bytes_of(std::string_view s) { return Buf(s.begin(), s.end()); }

Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf segment(std::uint8_t marker, const Buf& payload) {
  const std::size_t len = payload.size() + 2;
  return cat({io::ByteWriter().raw({0xFF, marker}).be(len, 2).bytes, payload});
}

const Buf kSoi = {0xFF, 0xD8};
const Buf kEoi = {0xFF, 0xD9};
const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);

Buf exif_app1(std::string_view body) { return segment(0xE1, cat({bytes_of(std::string("Exif\0\0", 6)), bytes_of(body)})); }
Buf xmp_app1(std::string_view packet) { return segment(0xE1, cat({bytes_of(kXmpId), bytes_of(packet)})); }

// An 8BIM resource with a name of `name_length` bytes.
Buf resource(std::uint16_t id, const Buf& data, std::uint8_t name_length = 0) {
  Buf r = bytes_of("8BIM");
  io::append_uint(r, id, 2, io::ByteOrder::Big);
  r.push_back(name_length);
  r.insert(r.end(), name_length, 'n');
  if ((name_length + 1) % 2) r.push_back(0);
  const std::uint32_t size = static_cast<std::uint32_t>(data.size());
  io::append_uint(r, size, 4, io::ByteOrder::Big);
  r.insert(r.end(), data.begin(), data.end());
  if (data.size() % 2) r.push_back(0);
  return r;
}

Buf app13(std::initializer_list<Buf> resources) {
  Buf payload = bytes_of(std::string("Photoshop 3.0\0", 14));
  for (const Buf& r : resources) payload.insert(payload.end(), r.begin(), r.end());
  return segment(0xED, payload);
}

TEST(Jpeg, FirstExifAndXmpWinAndBlocksAfterScanAreUnseen) {
  const Buf jpeg = cat({kSoi, exif_app1("first"), exif_app1("second"), xmp_app1("<x/>"), xmp_app1("<y/>"),
                        segment(0xDA, Buf{1, 2}), exif_app1("late")});
  const Embedded e = embedded(view(jpeg));
  EXPECT_EQ(e.exif, bytes_of("first"));
  EXPECT_EQ(e.xmp, "<x/>");
  EXPECT_FALSE(e.iptc);

  const Buf late_xmp = cat({kSoi, segment(0xDA, Buf{1}), xmp_app1("<x/>")});
  EXPECT_FALSE(embedded(view(late_xmp)).xmp);
}

TEST(Jpeg, ExifPayloadOfOnlyItsIdentifierIsEmpty) {
  EXPECT_EQ(jpeg_segments(view(cat({kSoi, segment(0xE1, bytes_of(std::string("Exif\0", 5)))}))).exif, Buf{});
  EXPECT_EQ(jpeg_segments(view(cat({kSoi, segment(0xE1, bytes_of(std::string("Exif\0\0", 6)))}))).exif, Buf{});
  // Byte 5 is not looked at.
  EXPECT_EQ(jpeg_segments(view(cat({kSoi, segment(0xE1, bytes_of(std::string("Exif\0Xab", 8)))}))).exif,
            bytes_of("ab"));
}

TEST(Jpeg, MarkersWithoutLengthAndFillBytes) {
  const Buf jpeg = cat({kSoi, Buf{0xFF, 0xFF, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD8}, exif_app1("x"), kEoi});
  EXPECT_EQ(jpeg_segments(view(jpeg)).exif, bytes_of("x"));
  // A segment length of 1 ends the walk.
  EXPECT_FALSE(jpeg_segments(view(cat({kSoi, Buf{0xFF, 0xE0, 0, 1}, exif_app1("x")}))).exif);
  // A byte other than 0xFF where a marker belongs ends it too.
  EXPECT_FALSE(jpeg_segments(view(cat({kSoi, Buf{0x00}, exif_app1("x")}))).exif);
  // A segment running past the end is cut there.
  Buf cut = cat({kSoi, exif_app1("abcdef")});
  cut.resize(cut.size() - 3);
  EXPECT_EQ(jpeg_segments(view(cut)).exif, bytes_of("abc"));
}

TEST(Jpeg, PhotoshopResources) {
  const Buf iptc = {0x1C, 2, 5, 0, 1, 'T'};
  // The first APP13 has no IPTC resource: the second one's is returned.
  const Buf two = cat({kSoi, app13({resource(0x0425, Buf(16, 1))}), app13({resource(0x0404, iptc)})});
  EXPECT_EQ(jpeg_segments(view(two)).iptc, iptc);
  // Names of length 1 (two bytes) and 2 (four bytes), odd data padded.
  const Buf named = cat({kSoi, app13({resource(0x03ED, Buf(3, 9), 1), resource(0x0404, iptc, 2)})});
  EXPECT_EQ(jpeg_segments(view(named)).iptc, iptc);
  // A resource whose size runs past the segment ends the resource walk.
  Buf bad = resource(0x0404, iptc);
  bad[11] = 200;
  EXPECT_FALSE(jpeg_segments(view(cat({kSoi, app13({bad})}))).iptc);
  // Only the first IPTC resource counts.
  const Buf first = cat({kSoi, app13({resource(0x0404, iptc)}), app13({resource(0x0404, Buf{0x1C, 2, 5, 0, 0})})});
  EXPECT_EQ(jpeg_segments(view(first)).iptc, iptc);
}

Buf png_chunk(std::string_view type, const Buf& data) {
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  return cat({io::ByteWriter().be(n, 4).bytes, bytes_of(type), data, Buf{0, 0, 0, 0}});
}
const Buf kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
Buf itxt_xmp(std::string_view packet, std::uint8_t compressed = 0) {
  return png_chunk("iTXt", cat({bytes_of(std::string("XML:com.adobe.xmp\0", 18)), Buf{compressed, 0},
                               bytes_of(std::string("en\0\0", 4)), bytes_of(packet)}));
}

TEST(Png, LaterChunksReplaceEarlierAndCompressedXmpIsIgnored) {
  const Buf png = cat({kPngSignature, png_chunk("IHDR", Buf(13, 0)), png_chunk("eXIf", bytes_of("MM1")),
                       png_chunk("eXIf", bytes_of(std::string("Exif\0\0MM2", 9))), itxt_xmp("<a/>"),
                       png_chunk("IEND", {}), png_chunk("eXIf", bytes_of("after end"))});
  const Embedded e = embedded(view(png));
  EXPECT_EQ(e.exif, bytes_of("MM2"));
  EXPECT_EQ(e.xmp, "<a/>");
  EXPECT_FALSE(e.iptc);
  const Buf compressed = cat({kPngSignature, itxt_xmp("<a/>", 1), png_chunk("IEND", {})});
  EXPECT_FALSE(embedded(view(compressed)).xmp);
  // 19 bytes: too short to hold a chunk.
  EXPECT_EQ(png_chunks(view(Buf(kPngSignature.begin(), kPngSignature.end()))), Embedded{});
  Buf nineteen = kPngSignature;
  nineteen.resize(19, 0);
  EXPECT_EQ(embedded(view(nineteen)), Embedded{});
}

Buf webp_chunk(std::string_view fourcc, const Buf& data) {
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  Buf out = cat({bytes_of(fourcc), io::ByteWriter().le(n, 4).bytes, data});
  if (n % 2) out.push_back(0);
  return out;
}

TEST(Webp, OddChunkIsPadded) {
  const Buf webp = cat({bytes_of("RIFF"), Buf{0, 0, 0, 0}, bytes_of("WEBP"), webp_chunk("VP8X", Buf(10, 0)),
                        webp_chunk("EXIF", bytes_of("1234567")), webp_chunk("XMP ", bytes_of("<x/>"))});
  const Embedded e = embedded(view(webp));
  EXPECT_EQ(e.exif, bytes_of("1234567"));
  EXPECT_EQ(e.xmp, "<x/>");
}

TEST(Tiff, WholeFileIsTheExifBlock) {
  tiff::IfdBuilder b;
  b.set(256, tiff::Value::short_({1}));
  b.set(700, tiff::Value::byte({'<', 'x', '/', '>'}));
  b.set(33723, tiff::Value::long_({0x0200021C, 0x54010000}));
  for (tiff::ByteOrder order : {tiff::ByteOrder::Little, tiff::ByteOrder::Big}) {
    const auto file = tiff::TiffWriter{order, false}.write({b});
    ASSERT_TRUE(file);
    const Embedded e = embedded(view(*file));
    EXPECT_EQ(e.exif, *file);
    EXPECT_EQ(e.xmp, "<x/>");
    // The LONG-typed IPTC block comes back as the bytes the file holds.
    EXPECT_EQ(e.iptc, tiff::writer::encode(order, b.values.at(33723)));
  }
}

TEST(Embedded, UnrecognisedOrTinyInputsGiveNothing) {
  EXPECT_EQ(embedded(view(Buf{0xFF})), Embedded{});
  EXPECT_EQ(embedded(view(Buf{})), Embedded{});
  Buf raf = bytes_of("FUJIFILMCCD-RAW 0201FF383501");
  raf.resize(91, 0);
  EXPECT_EQ(embedded(view(raf)), Embedded{});
  EXPECT_EQ(embedded(view(bytes_of("just some text that is no container"))), Embedded{});
}

TEST(Embedded, RafPreviewJpeg) {
  const Buf jpeg = cat({kSoi, exif_app1("raf-exif"), kEoi});
  Buf raf = bytes_of("FUJIFILMCCD-RAW 0201FF383501");
  raf.resize(100, 0);
  const std::uint32_t start = static_cast<std::uint32_t>(raf.size());
  const std::uint32_t len = static_cast<std::uint32_t>(jpeg.size() + 1000);  // cut at the end of the file
  for (int i = 0; i < 4; ++i) {
    raf[84 + i] = static_cast<std::uint8_t>(start >> (24 - 8 * i));
    raf[88 + i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
  }
  const Buf file = cat({raf, jpeg});
  EXPECT_EQ(embedded(view(file)).exif, bytes_of("raf-exif"));
  Buf beyond = file;
  beyond[84] = 0x7F;
  EXPECT_EQ(embedded(view(beyond)), Embedded{});
}

// Equal bytes; on a difference, the sizes and the first differing position
// rather than the whole blocks.
::testing::AssertionResult same_bytes(std::string_view ours, std::string_view theirs) {
  if (ours == theirs) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << ours.size() << " and " << theirs.size()
                                       << ", first difference at " << i;
}
std::string_view chars(const Buf& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); }

// The EXIF, XMP and IPTC blocks exiftool extracts, one exiftool run for all
// files (their names must differ).
struct ToolBlocks {
  Buf exif, xmp, iptc;
};
std::map<std::string, ToolBlocks> exiftool_blocks(const std::vector<std::filesystem::path>& files,
                                                  const std::filesystem::path& scratch) {
  std::string command = "exiftool -q -q -b -W '" + (scratch / "%f.%e.%t").string() + "' -EXIF -XMP -IPTC";
  for (const auto& f : files) command += " '" + f.string() + "'";
  run_command(command + " 2>/dev/null");
  std::map<std::string, ToolBlocks> out;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    ToolBlocks& t = out[name];
    for (auto [tag, target] : {std::pair{"EXIF", &t.exif}, std::pair{"XMP", &t.xmp}, std::pair{"IPTC", &t.iptc}}) {
      const auto path = scratch / (name + "." + tag);
      if (std::filesystem::exists(path)) *target = read_file(path);
    }
  }
  return out;
}

enum class Kind { Jpeg, Png, Webp, Tiff };

void expect_blocks_match_exiftool(const std::filesystem::path& file, const ToolBlocks& t, Kind kind) {
  SCOPED_TRACE(file.string());
  const Buf bytes = read_file(file);
  const Embedded e = embedded(view(bytes));
  if (kind == Kind::Tiff) {
    EXPECT_EQ(e.exif, bytes);  // exiftool extracts no separate block from a TIFF
  } else if (t.exif.empty()) {
    EXPECT_FALSE(e.exif);
  } else {
    ASSERT_TRUE(e.exif);
    EXPECT_TRUE(same_bytes(chars(*e.exif), chars(t.exif)));
  }
  if (t.xmp.empty()) {
    EXPECT_FALSE(e.xmp);
  } else {
    ASSERT_TRUE(e.xmp);
    // Byte for byte when the packet is UTF-8 (a UTF-16 packet keeps only its
    // valid sequences).
    EXPECT_TRUE(same_bytes(*e.xmp, base::utf8_lossy(chars(t.xmp))));
  }
  if (kind == Kind::Png || kind == Kind::Webp) {
    EXPECT_FALSE(e.iptc);  // exiftool also reads IPTC from PNG text chunks; the walk does not
  } else if (t.iptc.empty()) {
    EXPECT_FALSE(e.iptc);
  } else {
    ASSERT_TRUE(e.iptc);
    EXPECT_TRUE(same_bytes(chars(*e.iptc), chars(t.iptc)));
  }
}

TEST(ExiftoolOracle, FilesWrittenByExiftool) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  OSPRANE_REQUIRE_TOOL("convert");
  TempDir dir;
  const auto scratch = dir.path() / "blocks";
  std::filesystem::create_directory(scratch);
  const std::string tags =
      " -EXIF:Artist='Ann Example' -EXIF:Make=Osprane -EXIF:DateTimeOriginal='2024:05:01 10:15:30'"
      " -XMP-dc:Title='A title' -XMP-dc:Subject=sky -XMP-dc:Subject=sea"
      " -IPTC:Keywords=sky -IPTC:Keywords=sea -IPTC:ObjectName='A title' -IPTC:Caption-Abstract='Caf\xC3\xA9'";
  // One exiftool run writes every tagged file into its own folder.
  const auto tagged_dir = dir.path() / "tagged";
  std::vector<std::pair<std::filesystem::path, Kind>> files;
  std::string sources;
  for (auto [ext, kind] : {std::pair{"jpg", Kind::Jpeg}, std::pair{"png", Kind::Png}, std::pair{"tif", Kind::Tiff}}) {
    const auto plain = dir.path() / (std::string("tagged.") + ext);
    int status = 0;
    run_command("convert -size 16x8 gradient:red-blue '" + plain.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << ext;
    sources += " '" + plain.string() + "'";
    files.emplace_back(tagged_dir / plain.filename(), kind);
  }
  int written = 0;
  const std::string out =
      run_command("exiftool -q -o '" + tagged_dir.string() + "/'" + tags + sources + " 2>&1", &written);
  ASSERT_EQ(written, 0) << out;
  // exiftool does not write WebP; ImageMagick carries the JPEG's blocks over.
  const auto webp = tagged_dir / "tagged.webp";
  int status = 0;
  run_command("convert '" + (tagged_dir / "tagged.jpg").string() + "' '" + webp.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  {
    // ImageMagick drops the XMP packet: append it as an "XMP " chunk.
    Buf bytes = read_file(webp);
    const Buf packet = bytes_of("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
                                "<?xpacket end='w'?>");
    const Buf chunk = webp_chunk("XMP ", packet);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
    io::store_uint(bytes.data() + 4, riff, 4, io::ByteOrder::Little);
    if (chars(Buf(bytes.begin() + 12, bytes.begin() + 16)) == "VP8X") bytes[20] |= 0x04;
    write_file(webp, bytes);
  }
  files.emplace_back(webp, Kind::Webp);

  std::vector<std::filesystem::path> paths;
  for (const auto& f : files) paths.push_back(f.first);
  const auto blocks = exiftool_blocks(paths, scratch);
  for (const auto& [path, kind] : files) {
    expect_blocks_match_exiftool(path, blocks.at(path.filename().string()), kind);
    const Embedded e = embedded(view(read_file(path)));
    EXPECT_TRUE(e.exif) << path;
    EXPECT_TRUE(e.xmp) << path;
    EXPECT_EQ(e.iptc.has_value(), kind == Kind::Jpeg || kind == Kind::Tiff) << path;
  }
}

TEST(ExiftoolOracle, SharedSampleFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  TempDir dir;
  const std::pair<const char*, Kind> samples[] = {
      {"metadata/exiftool/ExifTool.jpg", Kind::Jpeg},
      {"metadata/exiftool/IPTC.jpg", Kind::Jpeg},
      {"metadata/exiftool/XMP.jpg", Kind::Jpeg},
      {"metadata/exiftool/Canon.jpg", Kind::Jpeg},
      {"metadata/exiftool/PhotoMechanic.jpg", Kind::Jpeg},
      {"metadata/exiftool/GPS.jpg", Kind::Jpeg},
      {"metadata/exifr/BonTonARTSTORplusIPTC.jpg", Kind::Jpeg},
      {"metadata/exifr/iptc-staff-photographer-example.jpg", Kind::Jpeg},
      {"metadata/pil_iptc.jpg", Kind::Jpeg},
      {"metadata/goexif_sample1.jpg", Kind::Jpeg},
      {"images/png/pil_exif.png", Kind::Png},
      {"images/png/pngsuite_exif2c08.png", Kind::Png},
      {"images/webp/mei_Nikon_D1X.webp", Kind::Webp},
      {"images/webp/pil_hopper_orientation_6.webp", Kind::Webp},
      {"metadata/exifr/tif-with-iptc-icc-xmp.tif", Kind::Tiff},
      {"metadata/exiftool/ExifTool.tif", Kind::Tiff},
  };
  std::vector<std::filesystem::path> paths;
  for (const auto& [name, kind] : samples) paths.push_back(data / name);
  const auto blocks = exiftool_blocks(paths, dir.path());
  for (const auto& [name, kind] : samples) {
    expect_blocks_match_exiftool(data / name, blocks.at(std::filesystem::path(name).filename().string()), kind);
  }
}

TEST(SharedData, BadFilesGivePartialResults) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data / "fuzz")) {
    if (!entry.is_regular_file()) continue;
    const Buf bytes = read_file(entry.path());
    (void)embedded(view(bytes));  // must neither crash nor read out of bounds
  }
  const Buf raf = read_file(data / "raw/fujifilm/exiftool_FujiFilm.raf");
  const Embedded e = embedded(view(raf));
  ASSERT_TRUE(e.exif);
  EXPECT_TRUE(e.exif->size() > 8);
}

}  // namespace
}  // namespace osprane::meta::container
