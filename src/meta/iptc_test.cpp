#include "meta/iptc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

#include "base/testing/shared_data.h"
#include "meta/container.h"
#include "tiff/testing/byte_builder.h"

#include <string>
#include <vector>

namespace osprane::meta::iptc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes dataset(std::uint8_t record, std::uint8_t number, std::string_view data) {
  Bytes b = {0x1C, record, number, static_cast<std::uint8_t>(data.size() >> 8),
             static_cast<std::uint8_t>(data.size() & 0xFF)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::string kUtf8Declared = "\x1B%G";

TEST(Iptc, TextFieldsLastWinsEmptyClears) {
  const auto f = parse_iptc(join({dataset(2, 5, "First"), dataset(2, 5, "Second"), dataset(2, 80, "Ann"),
                                  dataset(2, 116, " (c) Ann "), dataset(2, 120, "A caption"), dataset(2, 120, "  ")}));
  EXPECT_EQ(f.title, "Second");
  EXPECT_EQ(f.creator, "Ann");
  EXPECT_EQ(f.copyright, "(c) Ann");
  EXPECT_FALSE(f.description);  // the later blank caption clears the earlier
}

TEST(Iptc, KeywordsKeepFirstOccurrenceOrder) {
  const auto f = parse_iptc(join({dataset(2, 25, "sky"), dataset(2, 25, "sea"), dataset(2, 25, "sky"),
                                  dataset(2, 25, ""), dataset(2, 25, " sea ")}));
  EXPECT_EQ(f.keywords, (std::vector<std::string>{"sky", "sea"}));
}

TEST(Iptc, CaptureTimeFromDateAndTime) {
  DateTime expected;
  expected.year = 2024;
  expected.month = 5;
  expected.day = 1;
  expected.hour = 10;
  expected.minute = 15;
  expected.second = 30;
  DateTime with_offset = expected;
  with_offset.offset_minutes = 120;
  DateTime midnight = expected;
  midnight.hour = midnight.minute = midnight.second = 0;
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<DateTime> captured;
  };
  const Case cases[] = {
      {"offset", join({dataset(2, 55, "20240501"), dataset(2, 60, "101530+0200")}), with_offset},
      {"no offset", join({dataset(2, 60, "101530"), dataset(2, 55, "20240501")}), expected},
      {"four-digit time", join({dataset(2, 55, "20240501"), dataset(2, 60, "1015")}), midnight},
      {"date alone", dataset(2, 55, "20240501"), midnight},
      {"ten-character date", join({dataset(2, 55, "2024-05-01"), dataset(2, 60, "101530")}), std::nullopt},
      {"time alone", join({dataset(2, 60, "101530"), dataset(2, 5, "x")}), std::nullopt},
      {"impossible date", dataset(2, 55, "20240230"), std::nullopt},
      {"bad zone", join({dataset(2, 55, "20240501"), dataset(2, 60, "101530x0200")}), std::nullopt},
      {"last date wins", join({dataset(2, 55, "20240501"), dataset(2, 55, "bad")}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_iptc(c.bytes).captured, c.captured) << c.name;
}

TEST(Iptc, CharacterSets) {
  EXPECT_EQ(parse_iptc(dataset(2, 120, "caf\xE9")).description, "caf\xC3\xA9");
  EXPECT_EQ(parse_iptc(join({dataset(1, 90, kUtf8Declared), dataset(2, 120, "caf\xE9")})).description,
            "caf\xEF\xBF\xBD");
  EXPECT_EQ(parse_iptc(dataset(2, 120, "caf\xC3\xA9")).description, "caf\xC3\xA9");
  EXPECT_EQ(parse_iptc(join({dataset(1, 90, kUtf8Declared), dataset(2, 120, "caf\xC3\xA9")})).description,
            "caf\xC3\xA9");
  // A later 1:90 of another value clears the declaration.
  EXPECT_EQ(parse_iptc(join({dataset(1, 90, kUtf8Declared), dataset(1, 90, "x"), dataset(2, 120, "\xE9")}))
                .description,
            "\xC3\xA9");
  using namespace std::string_literals;
  EXPECT_EQ(parse_iptc(dataset(2, 120, "ok\0\0"s)).description, "ok");
  EXPECT_EQ(parse_iptc(dataset(2, 120, "\xE9\0"s)).description, "\xC3\xA9\0"s);
}

TEST(Iptc, MalformedStreamsStopQuietly) {
  EXPECT_EQ(parse_iptc(Bytes{0x1C, 2, 5, 0}), IptcFields{});
  EXPECT_EQ(parse_iptc(Bytes{}), IptcFields{});
  // Extended length with a count of 5 stops the walk; earlier datasets stay.
  Bytes extended = {0x1C, 2, 120, 0x80, 5, 0, 0, 0, 0, 3, 'a', 'b', 'c'};
  const auto f = parse_iptc(join({dataset(2, 5, "kept"), extended, dataset(2, 80, "lost")}));
  EXPECT_EQ(f.title, "kept");
  EXPECT_FALSE(f.creator);
  EXPECT_FALSE(f.description);
  // A valid extended length (two bytes of length).
  Bytes ok = {0x1C, 2, 120, 0x80, 2, 0, 3, 'a', 'b', 'c'};
  EXPECT_EQ(parse_iptc(ok).description, "abc");
  // Data running past the end.
  Bytes past = {0x1C, 2, 5, 0, 10, 'a', 'b'};
  EXPECT_FALSE(parse_iptc(past).title);
  // An extended count whose length bytes are missing.
  EXPECT_FALSE(parse_iptc(Bytes{0x1C, 2, 5, 0x80, 4, 0}).title);
  // Foreign bytes end the walk; trailing filler is ignored.
  const auto g = parse_iptc(join({dataset(2, 5, "t"), Bytes{0, 0, 0, 0, 0, 0}, dataset(2, 80, "x")}));
  EXPECT_EQ(g.title, "t");
  EXPECT_FALSE(g.creator);
  // Fewer than five bytes after a dataset end the walk.
  EXPECT_EQ(parse_iptc(join({dataset(2, 5, "t"), Bytes{0x1C, 2, 80, 0}})).title, "t");
}

std::vector<std::string> split(const std::string& s, const std::string& separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(separator, start)) != std::string::npos; start = at + separator.size()) {
    out.push_back(s.substr(start, at - start));
  }
  out.push_back(s.substr(start));
  return out;
}

TEST(Iptc, SharedFilesAgreeWithExiftool) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  const char* names[] = {"metadata/exiftool/IPTC.jpg", "metadata/exifr/BonTonARTSTORplusIPTC.jpg",
                         "metadata/exifr/iptc-staff-photographer-example.jpg", "metadata/pil_iptc.jpg",
                         "metadata/exiftool/ExifTool.jpg", "metadata/exifr/tif-with-iptc-icc-xmp.tif",
                         "metadata/exiftool/PhotoMechanic.jpg"};
  std::string command =
      "exiftool -q -q -f -sep '##' -p '${IPTC:ObjectName}|${IPTC:Keywords}|${IPTC:By-line}|"
      "${IPTC:CopyrightNotice}|${IPTC:Caption-Abstract}|${IPTC:DateCreated}|${IPTC:TimeCreated}@@END@@'";
  for (const char* n : names) command += " '" + (data / n).string() + "'";
  const auto records = split(osprane::testing::run_command(command + " 2>/dev/null"), "@@END@@\n");
  ASSERT_EQ(records.size(), std::size(names) + 1);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    const auto fields = split(records[i], "|");
    ASSERT_EQ(fields.size(), 7u) << records[i];
    const auto file = tiff::testing::read_file(data / names[i]);
    const auto block = container::embedded(file).iptc;
    ASSERT_TRUE(block);
    const IptcFields f = parse_iptc(*block);
    auto expect_text = [](const std::optional<std::string>& ours, const std::string& theirs) {
      EXPECT_EQ(ours.value_or("-"), theirs);
    };
    expect_text(f.title, fields[0]);
    expect_text(f.creator, fields[2]);
    expect_text(f.copyright, fields[3]);
    expect_text(f.description, fields[4]);
    std::vector<std::string> keywords;
    std::unordered_set<std::string> seen;
    if (fields[1] != "-") {
      for (const auto& k : split(fields[1], "##")) {
        if (seen.insert(k).second) keywords.push_back(k);
      }
    }
    EXPECT_EQ(f.keywords, keywords);
    if (fields[5] == "-") {
      EXPECT_FALSE(f.captured);
    } else {
      std::string iso = fields[5];
      std::replace(iso.begin(), iso.end(), ':', '-');
      iso += "T" + (fields[6] == "-" ? std::string("00:00:00") : fields[6]);
      ASSERT_TRUE(f.captured);
      EXPECT_EQ(f.captured->to_iso(), iso);
    }
  }
}

}  // namespace
}  // namespace osprane::meta::iptc
