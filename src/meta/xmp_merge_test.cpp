#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "meta/container.h"
#include "meta/internal/testing_util.h"
#include "meta/xmp_merge.h"

namespace osprane::meta::xmp_merge {
namespace {

using osprane::testing::run_command;
using osprane::testing::TempDir;

constexpr std::string_view kHead =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
constexpr std::string_view kFoot = " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";

std::string sidecar(std::string_view descriptions) {
  return std::string(kHead) + std::string(descriptions) + std::string(kFoot);
}

std::string our_packet(const Metadata& m, xmp::OwnProperties own = {}) { return xmp::write_xmp_qv(m, own); }

Metadata rated(int r, std::string title) {
  Metadata m;
  m.rating = static_cast<std::int8_t>(r);
  m.title = std::move(title);
  return m;
}

TEST(XmpMerge, DescriptionOfOnlyOwnedPropertiesIsRemovedWhole) {
  const std::string old = sidecar(
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "      xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"1\">\n"
      "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>\n"
      "  </rdf:Description>\n");
  auto merged = merge_xmp(old, our_packet(rated(5, "New")), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value()) << merged.error().display();
  EXPECT_EQ(merged->find("Old"), std::string::npos);
  EXPECT_EQ(merged->find("xmp:Rating=\"1\""), std::string::npos);
  auto read = xmp::parse_xmp(*merged);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->meta.rating, 5);
  EXPECT_EQ(read->meta.title, "New");
  // Everything before the old description and after the new one is unchanged.
  EXPECT_TRUE(merged->starts_with(std::string(kHead).substr(0, kHead.size() - 1)));
  EXPECT_TRUE(merged->ends_with("\n  </rdf:Description>\n" + std::string(kFoot)));
}

TEST(XmpMerge, ForeignPropertiesStayAndTheStartTagIsRewritten) {
  const std::string old = sidecar(
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:foo=\"urn:foo\"\n"
      "      xmp:Rating=\"2\" foo:Note='say \"hi\"'>\n"
      "   <foo:Bar>kept</foo:Bar>\n"
      "  </rdf:Description>\n");
  auto merged = merge_xmp(old, our_packet(rated(3, "T")), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value()) << merged.error().display();
  EXPECT_NE(merged->find("  <rdf:Description\n    rdf:about=\"\"\n    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                         "    xmlns:foo=\"urn:foo\"\n    foo:Note=\"say &quot;hi&quot;\">\n"
                         "   <foo:Bar>kept</foo:Bar>\n"),
            std::string::npos)
      << *merged;
  EXPECT_EQ(xmp::parse_xmp(*merged)->meta.rating, 3);
}

TEST(XmpMerge, OwnedIfPresentFollowsThePacket) {
  const std::string old = sidecar(
      "  <rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
      "   <exif:DateTimeOriginal>2001-01-01T00:00:00</exif:DateTimeOriginal>\n"
      "   <exif:FNumber>4/1</exif:FNumber>\n"
      "  </rdf:Description>\n");
  auto kept = merge_xmp(old, our_packet(rated(1, "x")), MergePolicy::sidecar());
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE(kept->find("2001-01-01T00:00:00"), std::string::npos);
  Metadata dated = rated(1, "x");
  dated.captured = DateTime{2024, 2, 3, 4, 5, 6, 0, std::nullopt};
  auto replaced = merge_xmp(old, our_packet(dated), MergePolicy::sidecar());
  ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
  EXPECT_EQ(replaced->find("2001-01-01T00:00:00"), std::string::npos);
  EXPECT_NE(replaced->find("<exif:FNumber>4/1</exif:FNumber>"), std::string::npos);
  EXPECT_EQ(xmp::parse_xmp(*replaced)->meta.captured, dated.captured);
}

TEST(XmpMerge, PacketWithoutOwnedPropertiesOnlyRemoves) {
  const std::string old = sidecar(
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:foo=\"urn:foo\">\n"
      "   <xmp:Label>Red</xmp:Label>\n"
      "   <foo:Bar>kept</foo:Bar>\n"
      "  </rdf:Description>\n");
  Metadata camera_only;
  camera_only.make = "Make";
  auto merged = merge_xmp(old, our_packet(camera_only), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, sidecar(
                         "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                         "xmlns:foo=\"urn:foo\">\n"
                         "   <foo:Bar>kept</foo:Bar>\n"
                         "  </rdf:Description>\n"));
}

TEST(XmpMerge, ByteOrderMarkIsKept) {
  const std::string old = "\xEF\xBB\xBF" + sidecar("  <rdf:Description rdf:about=\"\"/>\n");
  auto merged = merge_xmp(old, our_packet(rated(2, "t")), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value());
  EXPECT_TRUE(merged->starts_with("\xEF\xBB\xBF<?xpacket"));
}

TEST(XmpMerge, TwoOwnedPropertiesOnOneLine) {
  const std::string old = sidecar(
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:foo=\"urn:foo\">\n"
      "   <xmp:Rating>1</xmp:Rating> <xmp:Label>Red</xmp:Label>\n"
      "   <foo:Bar>kept</foo:Bar>\n"
      "  </rdf:Description>\n");
  auto merged = merge_xmp(old, our_packet(Metadata{}), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value()) << merged.error().display();
  EXPECT_NE(merged->find("xmlns:foo=\"urn:foo\">\n   <foo:Bar>"), std::string::npos) << *merged;
}

TEST(XmpMerge, NestedAndLaterRdfAreNeverTouched) {
  const std::string old =
      std::string(kHead) +
      "  <rdf:Description rdf:about=\"\" xmlns:foo=\"urn:foo\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "   <foo:S><rdf:Description><xmp:Rating>1</xmp:Rating></rdf:Description></foo:S>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"Blue\"/>\n"
      " </rdf:RDF>\n</x:xmpmeta>\n";
  auto merged = merge_xmp(old, our_packet(Metadata{}), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value()) << merged.error().display();
  EXPECT_EQ(*merged, old);
}

TEST(XmpMerge, InsertsAfterTheLastNonBlankBeforeTheRdfEnd) {
  const std::string old = sidecar("  <rdf:Description rdf:about=\"\"/>\n\n");
  auto merged = merge_xmp(old, our_packet(rated(1, "t")), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value());
  EXPECT_NE(merged->find("<rdf:Description rdf:about=\"\"/>\n  <rdf:Description rdf:about=\"\"\n"
                         "    xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n    xmlns:dc="),
            std::string::npos)
      << *merged;
  EXPECT_NE(merged->find("</rdf:Description>\n\n </rdf:RDF>"), std::string::npos);
}

TEST(XmpMerge, Failures) {
  const std::string packet = our_packet(rated(1, "t"));
  struct Case {
    std::string existing;
    std::string packet;
    std::string error;
  };
  const std::string with_rdf = sidecar("  <rdf:Description rdf:about=\"\"/>\n");
  const Case cases[] = {
      {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", packet, "XMP is not well-formed XML: no rdf:RDF element"},
      {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>", packet,
       "XMP is not well-formed XML: no rdf:RDF element"},
      {sidecar("  <rdf:Description a=\"1\" a=\"2\"/>\n"), packet, "XMP is not well-formed XML: repeated attribute a"},
      {sidecar("  <rdf:Description>\n"), packet, ""},
      {with_rdf, "<a/>", "XMP is not well-formed XML: the new packet has no rdf:Description"},
      {"<a>Tom & Jerry</a>", packet, ""},
  };
  for (const Case& c : cases) {
    auto r = merge_xmp(c.existing, c.packet, MergePolicy::sidecar());
    ASSERT_FALSE(r.has_value()) << c.existing;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

// A position moves as a whole. The XMP packet of a real photo carries
// latitude, longitude and an altitude of 34 m;
// merging a record with a new position must not leave that altitude beside
// the new coordinates.
TEST(XmpMerge, NewPositionTakesItsAltitudeAlong) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto file = meta::testing::read_file(data / "images/avif/kif_metadata.png");
  const auto blocks = container::embedded(file);
  ASSERT_TRUE(blocks.xmp.has_value());
  const std::string& old = *blocks.xmp;
  const auto before = xmp::parse_xmp(old);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(before->meta.gps.has_value());
  ASSERT_EQ(before->meta.gps->altitude, 34.0);

  struct Case {
    const char* what;
    std::optional<Gps> gps;
    std::optional<Gps> expected;
  };
  const Gps old_place = *before->meta.gps;
  const Case cases[] = {
      {"new place without altitude", Gps{-33.8568, 151.2153, std::nullopt}, Gps{-33.8568, 151.2153, std::nullopt}},
      {"new place below sea level", Gps{31.5590, 35.4732, -430.0}, Gps{31.5590, 35.4732, -430.0}},
      {"no place in the record: the old one stays whole", std::nullopt, old_place},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Metadata m = rated(2, "t");
    m.gps = c.gps;
    auto merged = merge_xmp(old, our_packet(m), MergePolicy::sidecar());
    ASSERT_TRUE(merged.has_value()) << merged.error().display();
    const auto after = xmp::parse_xmp(*merged);
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->meta.gps.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_NEAR(after->meta.gps->latitude, c.expected->latitude, 1e-6);
    EXPECT_NEAR(after->meta.gps->longitude, c.expected->longitude, 1e-6);
    EXPECT_EQ(after->meta.gps->altitude, c.expected->altitude);
    // Nothing of another place is left beside the position.
    EXPECT_EQ(after->props.count("exif:GPSAltitude"), c.expected->altitude ? 1u : 0u);
    EXPECT_EQ(after->props.count("exif:GPSAltitudeRef"), c.expected->altitude && c.gps ? 1u : 0u);
    // Foreign properties of the real packet survive.
    EXPECT_EQ(after->props.at("xmpMM:DocumentID"), std::vector<std::string>{"a71536ca-8b1b-4672-924f-54d29888ce60"});
    EXPECT_EQ(after->props.at("exif:GPSVersionID"), std::vector<std::string>{"2.3.0.0"});
  }
}

TEST(XmpMergePolicy, Patterns) {
  EXPECT_TRUE(matches("qv:*", "qv:settings"));
  EXPECT_FALSE(matches("qv:*", "qvx:settings"));
  EXPECT_TRUE(matches("dc:title", "dc:title"));
  EXPECT_FALSE(matches("dc:title", "dc:titles"));
  EXPECT_TRUE(is_meta_attr("xmlns"));
  EXPECT_TRUE(is_meta_attr("rdf:about"));
  EXPECT_FALSE(is_meta_attr("xmp:Rating"));
}

// Sidecars written by exiftool: after the merge, every byte that is not one
// of our properties must still be there, and exiftool must read our values.
TEST(XmpMerge, KeepsForeignBytesOfExiftoolSidecars) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  TempDir dir;
  const auto path = dir.path() / "photo.xmp";
  int status = 0;
  run_command("exiftool -q -o '" + path.string() +
                  "' -XMP-dc:Title=OldTitle -XMP-xmp:Rating=1 -XMP-dc:Subject=old -XMP-exif:FNumber=4 "
                  "-XMP-tiff:Make=Cam -XMP-photoshop:Headline=Headline -XMP-exif:DateTimeOriginal='2001:02:03 04:05:06'",
              &status);
  ASSERT_EQ(status, 0);
  const auto bytes = meta::testing::read_file(path);
  const std::string old(bytes.begin(), bytes.end());
  Metadata ours = rated(4, "New & <title>");
  ours.keywords = {"k1", "k2"};
  auto merged = merge_xmp(old, our_packet(ours, {{"settings", R"({"v":1})"}}), MergePolicy::sidecar());
  ASSERT_TRUE(merged.has_value()) << merged.error().display();

  // Removing the spans of our properties from the old text and the new
  // description from the merged text must give the same bytes.
  auto old_scan = scan(old);
  ASSERT_TRUE(old_scan.has_value());
  auto is_ours = [](const std::string& name) {
    return matches("qv:*", name) || name == "xmp:Rating" || name == "dc:title" || name == "dc:subject";
  };
  auto strip = [&](const std::string& text, const Scan& s) {
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    for (const Desc& d : s.descs) {
      bool foreign = false;
      for (const Attr& a : d.attrs) foreign = foreign || (!is_meta_attr(a.name) && !is_ours(a.name));
      for (const Prop& p : d.props) foreign = foreign || !is_ours(p.name);
      if (!foreign) {
        cuts.emplace_back(d.start, d.end);
        continue;
      }
      for (const Prop& p : d.props) {
        if (is_ours(p.name)) cuts.emplace_back(p.start, p.end);
      }
    }
    std::string out;
    std::size_t at = 0;
    for (const auto& [b, e] : cuts) {
      out += text.substr(at, b - at);
      at = e;
    }
    out += text.substr(at);
    return out;
  };
  std::string old_rest = strip(old, *old_scan);
  auto merged_scan = scan(*merged);
  ASSERT_TRUE(merged_scan.has_value());
  ASSERT_GE(merged_scan->descs.size(), 2u);
  const Desc& added = merged_scan->descs.back();
  std::string merged_rest = merged->substr(0, added.start - 3) + merged->substr(added.end);
  auto squash = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (c != ' ' && c != '\n') out += c;
    }
    return out;
  };
  // Whitespace before removed lines goes with them; compare the rest exactly.
  EXPECT_EQ(squash(merged_rest), squash(old_rest));
  EXPECT_NE(merged->find("<photoshop:Headline>Headline</photoshop:Headline>"), std::string::npos);

  meta::testing::write_file(path, *merged);
  const std::string out = run_command("exiftool -s -s -s -XMP-dc:Title -XMP-xmp:Rating -XMP-dc:Subject "
                                      "-XMP-exif:FNumber -XMP-photoshop:Headline '" + path.string() + "'");
  EXPECT_EQ(out, "New & <title>\n4\nk1, k2\n4.0\nHeadline\n");
}

TEST(XmpMerge, SharedSidecarsMergeAndKeepForeignText) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const char* files[] = {"xmp/exiv2_BlueSquare.xmp", "xmp/exiv2_StaffPhotographer-Example.xmp",
                         "xmp/mei_digikam-example.xmp", "xmp/mei_exiftool-9.74-example.xmp",
                         "xmp/exiftool_XMP.xmp"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const auto bytes = meta::testing::read_file(data / f);
    const std::string old(bytes.begin(), bytes.end());
    auto merged = merge_xmp(old, our_packet(rated(3, "merged")), MergePolicy::sidecar());
    ASSERT_TRUE(merged.has_value()) << merged.error().display();
    auto read = xmp::parse_xmp(*merged);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->meta.rating, 3);
    EXPECT_EQ(read->meta.title, "merged");
    // Every foreign property path keeps its values.
    auto before = xmp::parse_xmp(old);
    ASSERT_TRUE(before.has_value());
    for (const auto& [key, values] : before->props) {
      const std::string top = key.substr(0, key.find('/'));
      const auto policy = MergePolicy::sidecar();
      bool owned = false;
      for (const auto& p : policy.owned) owned = owned || matches(p, top);
      if (owned) continue;
      auto it = read->props.find(key);
      ASSERT_NE(it, read->props.end()) << key;
      EXPECT_EQ(it->second, values) << key;
    }
  }
}

}  // namespace
}  // namespace osprane::meta::xmp_merge
