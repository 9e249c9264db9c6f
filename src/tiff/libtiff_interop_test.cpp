// Files we write must read the same in libtiff's tools, and files written by
// libtiff must read the same through our reader.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <algorithm>
#include <optional>
#include <sstream>

#include "base/testing/shared_data.h"
#include "tiff/image.h"
#include "tiff/reader.h"
#include "tiff/testing/byte_builder.h"
#include "tiff/writer.h"

namespace osprane::tiff {
namespace {

using osprane::testing::run_command;
using osprane::testing::TempDir;
using testing::read_file;
using testing::write_file;

using testing::view;

struct DumpedTag {
  std::uint16_t code;
  std::uint64_t count;
  std::string values;  // as tiffdump prints them
};
// Directory offset -> tag -> what tiffdump says.
using Dump = std::map<std::uint64_t, std::map<std::uint16_t, DumpedTag>>;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One tag line: "Name (256) SHORT (3) 1<33>" or "700 (0x2bc) BYTE (1) 4<...>".
std::optional<std::pair<std::uint16_t, DumpedTag>> parse_tag_line(const std::string& line) {
  const auto lt = line.find('<');
  if (lt == std::string::npos) return std::nullopt;
  std::istringstream head(line.substr(0, lt));
  std::vector<std::string> words;
  for (std::string w; head >> w;) words.push_back(w);
  if (words.size() < 4) return std::nullopt;
  const std::string count = words[words.size() - 1];
  std::string code = words[words.size() - 2];
  if (!all_digits(count) || code.size() < 3 || code.front() != '(' || code.back() != ')') return std::nullopt;
  code = code.substr(1, code.size() - 2);
  std::string tag = words[words.size() - 4];
  if (tag.size() > 2 && tag.front() == '(' && tag.back() == ')' && all_digits(tag.substr(1, tag.size() - 2))) {
    tag = tag.substr(1, tag.size() - 2);
  } else if (!all_digits(words[0])) {
    return std::nullopt;
  } else {
    tag = words[0];
  }
  std::string values = line.substr(lt + 1);
  if (!values.empty() && values.back() == '>') values.pop_back();
  return std::pair{static_cast<std::uint16_t>(std::stoul(tag)),
                   DumpedTag{static_cast<std::uint16_t>(std::stoul(code)), std::stoull(count), values}};
}

Dump tiffdump(const std::filesystem::path& file) {
  int status = 0;
  const std::string out = run_command("tiffdump '" + file.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  Dump dump;
  std::map<std::uint16_t, DumpedTag>* current = nullptr;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Directory ", 0) == 0) {
      const auto at = line.find(": offset ");
      if (at == std::string::npos) continue;
      current = &dump[std::stoull(line.substr(at + 9))];
    } else if (current && !line.empty()) {
      if (const auto tag = parse_tag_line(line)) {
        (*current)[tag->first] = tag->second;
      } else {
        ADD_FAILURE() << "unparsed tiffdump line: " << line;
      }
    }
  }
  return dump;
}

// Compares one of our entries with what tiffdump printed for it.
void expect_same(const Entry& e, const DumpedTag& d, const std::string& where) {
  SCOPED_TRACE(where + " tag " + std::to_string(e.tag));
  EXPECT_EQ(type_code(e.value.type()), d.code);
  EXPECT_EQ(e.count(), d.count);
  if (d.values.find("...") != std::string::npos) return;  // tiffdump shortened the list
  const Type t = e.value.type();
  if (t == Type::Ascii) {
    std::string text = d.values;
    const auto nul = text.find("\\0");
    if (nul != std::string::npos) text.resize(nul);
    EXPECT_EQ(std::string(e.value.text()), text);
    return;
  }
  std::istringstream tokens(d.values);
  std::string token;
  std::size_t i = 0;
  for (; tokens >> token; ++i) {
    if (token == "Nan") {  // a rational with a zero denominator, printed "Nan (0/0)"
      EXPECT_FALSE(e.value.get_f64(i)) << i;
      tokens >> token;
    } else if (t == Type::Rational || t == Type::SRational || t == Type::Float || t == Type::Double) {
      const auto ours = e.value.get_f64(i);
      ASSERT_TRUE(ours) << i;
      EXPECT_NEAR(*ours, std::stod(token), 1e-5 * std::max(1.0, std::fabs(*ours))) << i;
    } else if (t == Type::SByte || t == Type::SShort || t == Type::SLong || t == Type::SLong8) {
      EXPECT_EQ(e.value.get_i64(i), std::stoll(token, nullptr, 0)) << i;
    } else {
      EXPECT_EQ(e.value.get_u64(i), std::stoull(token, nullptr, 0)) << i;
    }
  }
  EXPECT_EQ(i, e.value.size());
}

// Every directory of the main chain and every entry in it agree.
void expect_same_as_tiffdump(const std::filesystem::path& file) {
  SCOPED_TRACE(file.string());
  const auto bytes = read_file(file);
  const auto tiff = Tiff::parse(view(bytes));
  ASSERT_TRUE(tiff) << tiff.error().message();
  const Dump dump = tiffdump(file);
  ASSERT_EQ(dump.size(), tiff->ifds.size());
  for (const Ifd& ifd : tiff->ifds) {
    const auto it = dump.find(ifd.offset);
    ASSERT_NE(it, dump.end()) << "no directory at " << ifd.offset;
    EXPECT_EQ(it->second.size(), ifd.entries.size());
    for (const Entry& e : ifd.entries) {
      const auto d = it->second.find(e.tag);
      ASSERT_NE(d, it->second.end()) << "tiffdump lacks tag " << e.tag;
      expect_same(e, d->second, "directory at " + std::to_string(ifd.offset));
    }
  }
}

constexpr std::uint32_t kWidth = 33;
constexpr std::uint32_t kHeight = 17;

std::vector<std::uint8_t> pixels() {
  std::vector<std::uint8_t> p(kWidth * kHeight * 3);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 7 + i / 99) & 0xFF);
  return p;
}

IfdBuilder rgb_image(bool tiled) {
  const auto px = pixels();
  IfdBuilder b;
  b.set(256, Value::long_({kWidth}))
      .set(257, Value::long_({kHeight}))
      .set(258, Value::short_({8, 8, 8}))
      .set(259, Value::short_({1}))
      .set(262, Value::short_({2}))
      .set(270, Value::ascii("written by osprane tests"))
      .set(277, Value::short_({3}))
      .set(282, Value::rational({{300, 1}}))
      .set(283, Value::rational({{7201, 100}}))
      .set(284, Value::short_({1}))
      .set(296, Value::short_({2}))
      .set(305, Value::ascii("Osprane"));
  if (tiled) {
    constexpr std::uint32_t tile = 16;
    Tiles tiles{tile, tile, {}};
    for (std::uint32_t ty = 0; ty < kHeight; ty += tile) {
      for (std::uint32_t tx = 0; tx < kWidth; tx += tile) {
        std::vector<std::uint8_t> t(tile * tile * 3, 0);
        for (std::uint32_t y = 0; y < tile && ty + y < kHeight; ++y) {
          for (std::uint32_t x = 0; x < tile && tx + x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) t[(y * tile + x) * 3 + c] = px[((ty + y) * kWidth + tx + x) * 3 + c];
          }
        }
        tiles.tiles.push_back(std::move(t));
      }
    }
    b.set_image(std::move(tiles));
  } else {
    constexpr std::uint32_t rows = 5;
    Strips strips{rows, {}};
    for (std::uint32_t y = 0; y < kHeight; y += rows) {
      const std::uint32_t n = std::min(rows, kHeight - y);
      strips.strips.emplace_back(px.begin() + y * kWidth * 3, px.begin() + (y + n) * kWidth * 3);
    }
    b.set_image(std::move(strips));
  }
  return b;
}

TEST(LibtiffInterop, OurFilesReadTheSameInLibtiff) {
  OSPRANE_REQUIRE_TOOL("tiffdump");
  OSPRANE_REQUIRE_TOOL("tiffinfo");
  OSPRANE_REQUIRE_TOOL("convert");
  TempDir dir;
  const auto expected_pixels = pixels();
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    for (bool bigtiff : {false, true}) {
      for (bool tiled : {false, true}) {
        IfdBuilder thumb;
        thumb.set(254, Value::long_({1})).set(256, Value::short_({1})).set(257, Value::short_({1}));
        thumb.set(258, Value::short_({8})).set(259, Value::short_({1})).set(262, Value::short_({1}));
        thumb.set_image(Strips{1, {{200}}});
        const auto bytes = TiffWriter{order, bigtiff}.write({rgb_image(tiled), thumb});
        ASSERT_TRUE(bytes);
        const auto file = dir.path() / ("out_" + std::to_string(static_cast<int>(order)) + std::to_string(bigtiff) +
                                        std::to_string(tiled) + ".tif");
        write_file(file, *bytes);
        SCOPED_TRACE(file.filename().string());
        expect_same_as_tiffdump(file);

        int status = 0;
        const std::string info = run_command("tiffinfo -D '" + file.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        EXPECT_NE(info.find(tiled ? "Tile Width: 16 Tile Length: 16" : "Rows/Strip: 5"), std::string::npos) << info;

        const auto raw = dir.path() / "pixels.rgb";
        run_command("convert '" + file.string() + "[0]' -depth 8 'rgb:" + raw.string() + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(read_file(raw), expected_pixels);
      }
    }
  }
}

TEST(LibtiffInterop, LibtiffFilesReadTheSameThroughOurReader) {
  OSPRANE_REQUIRE_TOOL("tiffdump");
  OSPRANE_REQUIRE_TOOL("tiffcp");
  OSPRANE_REQUIRE_TOOL("convert");
  TempDir dir;
  const auto src = dir.path() / "src.tif";
  int status = 0;
  run_command("convert -size 40x30 gradient:red-blue -depth 8 -compress none '" + src.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  struct Variant {
    const char* name;
    const char* options;
  };
  const Variant variants[] = {
      {"strips", "-c none -r 7"},      {"tiles lzw", "-c lzw -t -w 16 -l 16"}, {"big-endian", "-B -c none"},
      {"bigtiff", "-8 -c zip -r 3"},   {"bigtiff big-endian tiles", "-8 -B -t -w 32 -l 16"},
      {"planar", "-p separate -c none -r 10"},
  };
  for (const Variant& v : variants) {
    const auto out = dir.path() / (std::string(v.name) + ".tif");
    run_command("tiffcp " + std::string(v.options) + " '" + src.string() + "' '" + out.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << v.name;
    expect_same_as_tiffdump(out);
  }

  // Uncompressed strips: our chunk list yields exactly the pixels.
  const auto strips = dir.path() / "strips.tif";
  const auto bytes = read_file(strips);
  const auto tiff = Tiff::parse(view(bytes));
  ASSERT_TRUE(tiff);
  const auto info = tiff->ifds[0].image();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 40u);
  EXPECT_EQ(info->height, 30u);
  std::vector<std::uint8_t> data;
  const auto chunks = info->chunks(bytes.size());
  EXPECT_EQ(chunks.size(), 5u);  // 30 rows in strips of 7
  for (const auto& c : chunks) {
    const auto b = image::chunk_bytes(view(bytes), c);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), std::size_t{c.height} * 40 * 3);
    data.insert(data.end(), b->begin(), b->end());
  }
  const auto raw = dir.path() / "pixels.rgb";
  run_command("convert '" + strips.string() + "' -depth 8 'rgb:" + raw.string() + "' 2>&1", &status);
  EXPECT_EQ(data, read_file(raw));
}

TEST(LibtiffInterop, SharedSampleFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("tiffdump");
  for (const char* name : {"images/tiff/mei_BigTIFFMotorola.tif", "images/tiff/mei_BigTIFFSubIFD8.tif",
                           "images/tiff/mei_Classic.tif", "images/tiff/exiv2_kodak-dc210-preview1.tif",
                           "images/tiff/pil_tiff_tiled_planar_16bit_RGB.tiff", "images/tiff/pil_12bit.cropped.tif",
                           "metadata/exifr/tif-with-iptc-icc-xmp.tif", "metadata/exiftool/ExifTool.tif",
                           "dng/exiftool_DNG.dng", "raw/canon/exiftool_CanonRaw.cr2"}) {
    expect_same_as_tiffdump(data / name);
  }
}

TEST(LibtiffInterop, BigTiffSubIfdsOpen) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = read_file(data / "images/tiff/mei_BigTIFFSubIFD8.tif");
  const auto tiff = Tiff::parse(view(bytes));
  ASSERT_TRUE(tiff);
  ASSERT_EQ(tiff->ifds.size(), 2u);
  for (const Ifd& ifd : tiff->ifds) {
    ASSERT_EQ(ifd.subifds.size(), 1u);
    const auto info = ifd.subifds[0].image();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 32u);  // a half-size rendition
  }
}

}  // namespace
}  // namespace osprane::tiff
