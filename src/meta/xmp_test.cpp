#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/testing/shared_data.h"
#include "meta/internal/testing_util.h"
#include "meta/xmp.h"

namespace osprane::meta::xmp {
namespace {

using osprane::testing::run_command;
using osprane::testing::TempDir;

std::string packet(std::string_view body, std::string_view extra_ns = "") {
  std::string out =
      R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">)"
      R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
      R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/" )"
      R"(xmlns:exifEX="http://cipa.jp/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/" )"
      R"(xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/" )"
      R"(xmlns:mwg-rs="http://www.metadataworkinggroup.com/schemas/regions/" )"
      R"(xmlns:stArea="http://ns.adobe.com/xmp/sType/Area#" xmlns:stDim="http://ns.adobe.com/xap/1.0/sType/Dimensions#" )";
  out += extra_ns;
  out += ">";
  out += body;
  out += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return out;
}

XmpData parsed(std::string_view text) {
  auto r = parse_xmp(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return r ? std::move(*r) : XmpData{};
}

const std::vector<std::string>& prop(const XmpData& d, const std::string& key) {
  static const std::vector<std::string> none;
  auto it = d.props.find(key);
  return it == d.props.end() ? none : it->second;
}

TEST(XmpReader, ByteOrderMarksAreSkipped) {
  const std::string p = packet("<xmp:Rating>4</xmp:Rating>");
  EXPECT_EQ(parsed("\xEF\xBB\xBF\xEF\xBB\xBF" + p).props, parsed(p).props);
}

TEST(XmpReader, LanguageAlternativesPutTheDefaultFirstInTheFlatMapOnly) {
  const XmpData d = parsed(packet(
      R"(<dc:title><rdf:Alt><rdf:li xml:lang="de">Hallo</rdf:li><rdf:li xml:lang="x-default">Hello</rdf:li></rdf:Alt></dc:title>)"));
  EXPECT_EQ(prop(d, "dc:title"), (std::vector<std::string>{"Hello", "Hallo"}));
  EXPECT_EQ(d.values.at("dc:title").text(), "Hallo");
  EXPECT_EQ(d.meta.title, "Hello");
}

TEST(XmpReader, AttributeAndElementFormsAgree) {
  const XmpData a = parsed(packet("", R"(tiff:Make=" Canon ")"));
  const XmpData e = parsed(packet("<tiff:Make>  Canon  </tiff:Make>"));
  EXPECT_EQ(prop(a, "tiff:Make"), std::vector<std::string>{" Canon "});
  EXPECT_EQ(prop(e, "tiff:Make"), std::vector<std::string>{"Canon"});
  EXPECT_EQ(a.meta.make, "Canon");
}

TEST(XmpReader, PropertiesNamingANodeTakeItsValue) {
  const std::string rdf = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:dc="http://purl.org/dc/elements/1.1/" )"
                          R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)";
  const XmpData d = parsed(rdf + R"(<rdf:Bag rdf:nodeID="k"><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag>)"
                                 R"(<rdf:Description rdf:about=""><dc:subject rdf:nodeID="k"/>)"
                                 R"(<dc:creator rdf:nodeID="missing"/></rdf:Description></rdf:RDF></x:xmpmeta>)");
  EXPECT_EQ(d.meta.keywords, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(prop(d, "dc:subject"), (std::vector<std::string>{"a", "b"}));
  // Many references to one large node cannot grow the packet past the
  // element limit.
  std::string big = rdf + R"(<rdf:Bag rdf:nodeID="k">)";
  for (int i = 0; i < 1000; ++i) big += "<rdf:li>x</rdf:li>";
  big += R"(</rdf:Bag><rdf:Description rdf:about="">)";
  for (int i = 0; i < 1000; ++i) big += R"(<dc:subject rdf:nodeID="k"/>)";
  big += "</rdf:Description></rdf:RDF></x:xmpmeta>";
  const auto refused = parse_xmp(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), XmpError::Kind::TooLarge);
}

TEST(XmpReader, StructureFormsGiveTheSamePaths) {
  const std::string_view forms[] = {
      R"(<exif:Flash rdf:parseType="Resource"><exif:Fired>True</exif:Fired></exif:Flash>)",
      R"(<exif:Flash><rdf:Description exif:Fired="True"/></exif:Flash>)",
      R"(<exif:Flash exif:Fired="True"/>)",
  };
  for (std::string_view f : forms) {
    const XmpData d = parsed(packet(f));
    EXPECT_EQ(prop(d, "exif:Flash/exif:Fired"), std::vector<std::string>{"True"}) << f;
    const XmpValue* fired = d.values.at("exif:Flash").field("exif:Fired");
    ASSERT_NE(fired, nullptr) << f;
    EXPECT_EQ(fired->text(), "True");
    EXPECT_EQ(d.meta.flash, (Flash{1, true}));
  }
  const XmpData text_and_child = parsed(packet("<exif:Flash>x<exif:Fired>True</exif:Fired></exif:Flash>"));
  EXPECT_EQ(prop(text_and_child, "exif:Flash"), std::vector<std::string>{"x"});
  EXPECT_TRUE(prop(text_and_child, "exif:Flash/exif:Fired").empty());
}

TEST(XmpReader, PrefixesAreMadeCanonical) {
  const XmpData d = parsed(packet("<d:title>T</d:title><u:title>U</u:title>",
                                  R"(xmlns:d="http://purl.org/dc/elements/1.1/" xmlns:u="urn:unknown")"));
  EXPECT_EQ(prop(d, "dc:title"), std::vector<std::string>{"T"});
  EXPECT_EQ(prop(d, "u:title"), std::vector<std::string>{"U"});
  std::vector<Scope> scopes = {{{"", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"}}};
  EXPECT_EQ(canonical("Description", scopes), "rdf:Description");
  EXPECT_EQ(canonical("xml:lang", scopes), "xml:lang");
}

TEST(XmpReader, References) {
  const XmpData d = parsed(packet("<dc:source>a &unknown; b &#x41;</dc:source>",
                                  R"(tiff:Make="&amp;&lt;&#x41;&#65;&bogus; & x")"));
  EXPECT_EQ(prop(d, "tiff:Make"), std::vector<std::string>{"&<AA&bogus; & x"});
  EXPECT_EQ(prop(d, "dc:source"), std::vector<std::string>{"a &unknown; b A"});
  auto lone = parse_xmp(packet("<dc:source>Tom & Jerry</dc:source>"));
  ASSERT_FALSE(lone.has_value());
  EXPECT_EQ(lone.error().kind(), XmpError::Kind::Malformed);
  EXPECT_TRUE(lone.error().display().starts_with("XMP is not well-formed XML: "));
  EXPECT_EQ(entity("#x+41"), U'A');
  EXPECT_FALSE(entity("#xD800").has_value());
  EXPECT_FALSE(entity("#x110000").has_value());
  EXPECT_FALSE(entity("#").has_value());
  EXPECT_FALSE(entity("#99999999999").has_value());
}

// XML has no "&#X..;" form; such text is kept as written, in element text
// and attribute values alike, as exiftool shows it.
TEST(XmpReader, CapitalHexReferenceIsKeptAsWritten) {
  const XmpData d = parsed(packet("<dc:source>a&#X41;b</dc:source>", R"(tiff:Make="c&#X42;d&#x43;")"));
  EXPECT_EQ(prop(d, "dc:source"), std::vector<std::string>{"a&#X41;b"});
  EXPECT_EQ(prop(d, "tiff:Make"), std::vector<std::string>{"c&#X42;dC"});
}

TEST(XmpReader, TextAroundChildrenAndLaxEndTags) {
  const XmpData d = parsed(packet("<dc:format>a<x/>b<y/>c</dc:format>"));
  EXPECT_EQ(prop(d, "dc:format"), std::vector<std::string>{"abc"});
  EXPECT_TRUE(parse_xmp("<a><b></a></b>").has_value());
  EXPECT_TRUE(parse_xmp("<a><b>").has_value());
  EXPECT_FALSE(parse_xmp("</a>").has_value());
}

TEST(XmpReader, Limits) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    return s;
  };
  EXPECT_TRUE(parse_xmp(nested(64)).has_value());
  auto deep = parse_xmp(nested(65));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(), "XMP packet too deeply nested or too large");
  std::string many = "<r>";
  for (int i = 0; i < 199999; ++i) many += "<e/>";
  EXPECT_TRUE(parse_xmp(many + "</r>").has_value());
  EXPECT_FALSE(parse_xmp(many + "<e/></r>").has_value());
}

TEST(XmpReader, RepeatedPropertiesAccumulateAndLastDescriptionWins) {
  const std::string text =
      R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:xmp="http://ns.adobe.com/xap/1.0/">)"
      R"(<rdf:Description xmp:Label="Red"/><rdf:Description><xmp:Label>Blue</xmp:Label></rdf:Description></rdf:RDF>)";
  const XmpData d = parsed(text);
  EXPECT_EQ(prop(d, "xmp:Label"), (std::vector<std::string>{"Red", "Blue"}));
  EXPECT_EQ(d.values.at("xmp:Label").text(), "Blue");
  EXPECT_EQ(d.meta.label, "Red");
}

TEST(XmpProperties, NumbersCodesAndFlags) {
  struct Case {
    std::string body;
    std::function<void(const Metadata&)> check;
  };
  const Case cases[] = {
      {"<exif:FNumber>28/10</exif:FNumber>", [](const Metadata& m) { EXPECT_DOUBLE_EQ(*m.f_number, 2.8); }},
      {"<exif:FNumber>0</exif:FNumber>", [](const Metadata& m) { EXPECT_FALSE(m.f_number); }},
      {"<exif:ISOSpeedRatings><rdf:Seq><rdf:li>0</rdf:li></rdf:Seq></exif:ISOSpeedRatings>",
       [](const Metadata& m) { EXPECT_EQ(m.iso, 0u); }},
      {"<exif:ISOSpeedRatings><rdf:Seq><rdf:li>abc</rdf:li></rdf:Seq></exif:ISOSpeedRatings>"
       "<exifEX:PhotographicSensitivity>400</exifEX:PhotographicSensitivity>",
       [](const Metadata& m) { EXPECT_EQ(m.iso, 400u); }},
      {"<exifEX:PhotographicSensitivity>0</exifEX:PhotographicSensitivity>",
       [](const Metadata& m) { EXPECT_FALSE(m.iso); }},
      {"<tiff:ImageWidth>6000</tiff:ImageWidth><exif:PixelXDimension>4000</exif:PixelXDimension>",
       [](const Metadata& m) { EXPECT_EQ(m.width, 6000u); }},
      {"<tiff:ImageWidth>x</tiff:ImageWidth><exif:PixelXDimension>4000</exif:PixelXDimension>",
       [](const Metadata& m) { EXPECT_EQ(m.width, 4000u); }},
      {"<tiff:Orientation>6</tiff:Orientation>",
       [](const Metadata& m) { EXPECT_EQ(m.orientation, geom::Orientation::Rotate90); }},
      {"<tiff:Orientation>9</tiff:Orientation>", [](const Metadata& m) { EXPECT_FALSE(m.orientation); }},
      {"<xmp:Rating>2.5</xmp:Rating>", [](const Metadata& m) { EXPECT_EQ(m.rating, 3); }},
      {"<xmp:Rating>-2.5</xmp:Rating>", [](const Metadata& m) { EXPECT_EQ(m.rating, -1); }},
      {"<xmp:Rating>7</xmp:Rating>", [](const Metadata& m) { EXPECT_EQ(m.rating, 5); }},
      {"<xmpRights:Marked>TRUE</xmpRights:Marked>", [](const Metadata& m) { EXPECT_EQ(m.marked, true); }},
      {"<xmpRights:Marked>yes</xmpRights:Marked>", [](const Metadata& m) { EXPECT_FALSE(m.marked); }},
      {"<dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li>B</rdf:li></rdf:Seq></dc:creator>",
       [](const Metadata& m) { EXPECT_EQ(m.creator, "A; B"); }},
      {"<exifEX:LensSpecification><rdf:Seq><rdf:li>24/1</rdf:li><rdf:li>70/1</rdf:li><rdf:li>28/10</rdf:li>"
       "</rdf:Seq></exifEX:LensSpecification>",
       [](const Metadata& m) { EXPECT_FALSE(m.lens_spec); }},
      {"<exifEX:LensSpecification><rdf:Seq><rdf:li>24/1</rdf:li><rdf:li>70/1</rdf:li><rdf:li>x</rdf:li>"
       "<rdf:li>4</rdf:li></rdf:Seq></exifEX:LensSpecification>",
       [](const Metadata& m) { EXPECT_FALSE(m.lens_spec); }},
      {"<exif:Flash exif:Fired=\"True\" exif:Return=\"3\" exif:Mode=\"1\"/>",
       [](const Metadata& m) { EXPECT_EQ(m.flash, (Flash{15, true})); }},
      {"<exif:Flash exif:Return=\"3\" exif:Mode=\"1\"/>", [](const Metadata& m) { EXPECT_FALSE(m.flash); }},
      {"<exif:GPSLatitude>48,51.396N</exif:GPSLatitude>", [](const Metadata& m) { EXPECT_FALSE(m.gps); }},
      {"<exif:GPSLatitude>48,51.396N</exif:GPSLatitude><exif:GPSLongitude>2,21,6.12W</exif:GPSLongitude>"
       "<exif:GPSAltitude>25/2</exif:GPSAltitude><exif:GPSAltitudeRef>1</exif:GPSAltitudeRef>",
       [](const Metadata& m) {
         ASSERT_TRUE(m.gps);
         EXPECT_NEAR(m.gps->latitude, 48.8566, 1e-12);
         EXPECT_NEAR(m.gps->longitude, -2.3517, 1e-12);
         EXPECT_EQ(m.gps->altitude, -12.5);
       }},
      {"<exif:GPSLatitude>48.8566</exif:GPSLatitude><exif:GPSLongitude>2E</exif:GPSLongitude>",
       [](const Metadata& m) { EXPECT_FALSE(m.gps); }},
      {"<exif:GPSLatitude>1N</exif:GPSLatitude><exif:GPSLongitude>2E</exif:GPSLongitude>"
       "<exif:GPSAltitude>high</exif:GPSAltitude>",
       [](const Metadata& m) {
         ASSERT_TRUE(m.gps);
         EXPECT_FALSE(m.gps->altitude);
       }},
      {"<exif:DateTimeOriginal>bad</exif:DateTimeOriginal><xmp:CreateDate>2020-05-06T07:08:09</xmp:CreateDate>",
       [](const Metadata& m) {
         ASSERT_TRUE(m.captured);
         EXPECT_EQ(m.captured->day, 6);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    c.check(parsed(packet(c.body)).meta);
  }
}

std::string region_packet(std::string_view area, std::string_view extra = "", std::string_view dims = "") {
  std::string body = "<mwg-rs:Regions rdf:parseType=\"Resource\">";
  body += dims;
  body += "<mwg-rs:RegionList><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><mwg-rs:Area ";
  body += area;
  body += "/>";
  body += extra;
  body += "</rdf:li></rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>";
  return packet(body);
}

TEST(XmpProperties, Regions) {
  auto rect_of = [](const std::string& p) -> std::optional<geom::Rect> {
    auto m = parse_xmp(p)->meta;
    if (m.regions.empty()) return std::nullopt;
    return m.regions[0].rect;
  };
  auto near = [](const std::optional<geom::Rect>& r, geom::Rect e) {
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(r->x0, e.x0, 1e-12);
    EXPECT_NEAR(r->y0, e.y0, 1e-12);
    EXPECT_NEAR(r->x1, e.x1, 1e-12);
    EXPECT_NEAR(r->y1, e.y1, 1e-12);
  };
  const std::string centre = R"(stArea:x="0.5" stArea:y="0.5" stArea:w="0.2" stArea:h="0.4")";
  near(rect_of(region_packet(centre, "<mwg-rs:Type>Face</mwg-rs:Type>")), {0.4, 0.3, 0.6, 0.7});
  near(rect_of(region_packet(centre, "<mwg-rs:Rotation>" + std::to_string(std::numbers::pi / 2) + "</mwg-rs:Rotation>")),
       {0.3, 0.4, 0.7, 0.6});
  near(rect_of(region_packet(R"(stArea:x="0.5" stArea:y="0.5" stArea:w="1.5" stArea:h="1.5")")), {0, 0, 1, 1});
  EXPECT_FALSE(rect_of(region_packet(R"(stArea:x="2" stArea:y="2" stArea:w="0.5" stArea:h="0.5")")));
  const std::string pixels = R"(stArea:x="2000" stArea:y="1500" stArea:w="400" stArea:h="300" stArea:unit="pixel")";
  EXPECT_FALSE(rect_of(region_packet(pixels)));
  near(rect_of(region_packet(pixels, "",
                             R"(<mwg-rs:AppliedToDimensions stDim:w="4000" stDim:h="3000" stDim:unit="pixel"/>)")),
       {0.45, 0.45, 0.55, 0.55});

  auto kinds = parse_xmp(region_packet(centre, "<mwg-rs:Type>Animal</mwg-rs:Type><mwg-rs:Name>  </mwg-rs:Name>"))->meta;
  ASSERT_EQ(kinds.regions.size(), 1u);
  EXPECT_EQ(kinds.regions[0].kind, RegionKind::other("Animal"));
  EXPECT_FALSE(kinds.regions[0].name.has_value());
  EXPECT_EQ(parse_xmp(region_packet(centre))->meta.regions[0].kind, RegionKind::other(""));
  EXPECT_EQ(parse_xmp(region_packet(centre, "<mwg-rs:Type>barcode</mwg-rs:Type>"))->meta.regions[0].kind,
            RegionKind::bar_code());

  const std::string single = packet(
      "<mwg-rs:Regions rdf:parseType=\"Resource\"><mwg-rs:RegionList rdf:parseType=\"Resource\"><mwg-rs:Area " +
      centre + "/><mwg-rs:Name>Ann</mwg-rs:Name></mwg-rs:RegionList></mwg-rs:Regions>");
  auto one = parse_xmp(single)->meta;
  ASSERT_EQ(one.regions.size(), 1u);
  EXPECT_EQ(one.regions[0].name, "Ann");
}

TEST(XmpProperties, OwnSettingsAreTakenUntrimmed) {
  const XmpData d = parsed(packet(R"(<qv:settings> {"a":1} </qv:settings>)",
                                  R"(xmlns:qv="http://ns.osprane.app/qv/1.0/")"));
  EXPECT_EQ(d.settings, R"({"a":1})");
  EXPECT_FALSE(parsed(packet("")).settings.has_value());
}

// ---- Writer ----------------------------------------------------------------

TEST(XmpWriter, EmptyRecordGivesHeadAndFootOnly) {
  const std::string expected =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Pellora\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"\n"
      "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
      "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
      "    xmlns:exifEX=\"http://cipa.jp/exif/1.0/\"\n"
      "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
      "    xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\"\n"
      "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
      "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"\n"
      "    xmlns:qv=\"http://ns.osprane.app/qv/1.0/\"\n"
      "    xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\"\n"
      "    xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\"\n"
      "    xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\">\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  EXPECT_EQ(write_xmp_qv(Metadata{}, {}), expected);
}

TEST(XmpWriter, NumberTexts) {
  EXPECT_EQ(rational_text(0.004), "1/250");
  EXPECT_EQ(rational_text(1.0 / 3), "1/3");
  const auto [n3, d3] = tiff::writer::rational(0.3);
  EXPECT_EQ(rational_text(0.3), std::to_string(n3) + "/" + std::to_string(d3));
  const auto [n2, d2] = tiff::writer::rational(2.0);
  EXPECT_EQ(rational_text(2.0), std::to_string(n2) + "/" + std::to_string(d2));
  Metadata m;
  m.rating = -1;
  m.marked = false;
  m.gps = Gps{48.8566, 2.3517, -35.0};
  m.flash = Flash{0x19, true};
  m.keywords = {"a", "b"};
  const std::string p = write_xmp_qv(m, {});
  EXPECT_NE(p.find("<xmp:Rating>-1</xmp:Rating>"), std::string::npos);
  EXPECT_NE(p.find("<xmpRights:Marked>False</xmpRights:Marked>"), std::string::npos);
  EXPECT_NE(p.find("<exif:GPSLatitude>48,51.396000N</exif:GPSLatitude>"), std::string::npos);
  EXPECT_NE(p.find("<exif:GPSLongitude>2,21.102000E</exif:GPSLongitude>"), std::string::npos);
  EXPECT_NE(p.find("<exif:GPSAltitude>" + rational_text(35) + "</exif:GPSAltitude>"), std::string::npos);
  EXPECT_NE(p.find("<exif:GPSAltitudeRef>1</exif:GPSAltitudeRef>"), std::string::npos);
  EXPECT_NE(p.find("    <exif:Fired>True</exif:Fired>\n    <exif:Return>0</exif:Return>\n    <exif:Mode>3</exif:Mode>\n"
                   "    <exif:Function>False</exif:Function>\n    <exif:RedEyeMode>False</exif:RedEyeMode>\n"),
            std::string::npos);
  EXPECT_NE(p.find("   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>a</rdf:li>\n     <rdf:li>b</rdf:li>\n"
                   "    </rdf:Bag>\n   </dc:subject>\n"),
            std::string::npos);
}

TEST(XmpWriter, EscapingAndOwnProperties) {
  Metadata m;
  m.title = "Tom & <Jerry> \"q\"";
  const std::string p = write_xmp_qv(m, {{"settings", R"({"a":"<b>&"})"}, {"bad-name", "x"}, {"", "y"}});
  EXPECT_NE(p.find("<rdf:li xml:lang=\"x-default\">Tom &amp; &lt;Jerry&gt; &quot;q&quot;</rdf:li>"),
            std::string::npos);
  EXPECT_NE(p.find(R"(<qv:settings>{"a":"&lt;b&gt;&amp;"}</qv:settings>)"), std::string::npos);
  EXPECT_EQ(p.find("bad-name"), std::string::npos);
  auto back = parse_xmp(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->settings, R"({"a":"<b>&"})");
  EXPECT_EQ(back->meta.title, m.title);
  EXPECT_EQ(write_xmp(m, std::string("{}")), write_xmp_qv(m, {{"settings", "{}"}}));
}

Metadata full_record() {
  Metadata m;
  m.make = "Make";
  m.model = "Model";
  m.serial = "S1";
  m.software = "Soft";
  m.lens_make = "LensCo";
  m.lens_model = "Lens 50";
  m.lens_serial = "L1";
  m.lens_spec = std::array<double, 4>{24, 70, 2.8, 4};
  m.captured = DateTime{2021, 3, 4, 5, 6, 7, 890, std::int16_t{-300}};
  m.exposure_time = 1.0 / 125;
  m.f_number = 5.6;
  m.iso = 3200;
  m.focal_length = 50;
  m.focal_length_35mm = 75;
  m.flash = Flash{25, true};
  m.exposure_bias = -0.5;
  m.exposure_program = 3;
  m.metering_mode = 5;
  m.white_balance = 1;
  m.orientation = geom::Orientation::Rotate270;
  m.gps = Gps{-33.8568, 151.2153, 12.5};
  m.width = 6000;
  m.height = 4000;
  m.creator = "Ann Example";
  m.copyright = "(c) Ann";
  m.marked = true;
  m.usage_terms = "Ask";
  m.web_statement = "https://example.org/rights";
  m.title = "A title";
  m.description = "A caption";
  m.alt_text = "Alt";
  m.extended_description = "Longer";
  m.location = "Quay";
  m.city = "Sydney";
  m.state = "NSW";
  m.country = "Australia";
  m.keywords = {"harbour", "bridge"};
  m.hierarchical_subjects = {"Places|Sydney"};
  m.rating = 4;
  m.label = "Red";
  return m;
}

TEST(XmpWriter, ReadsBackEqualThroughOurReader) {
  const Metadata m = full_record();
  auto back = parse_xmp(write_xmp_qv(m, {}));
  ASSERT_TRUE(back.has_value());
  Metadata b = back->meta;
  EXPECT_NEAR(*b.exposure_time, *m.exposure_time, 1e-12);
  EXPECT_NEAR(*b.f_number, *m.f_number, 1e-9);
  EXPECT_NEAR(*b.exposure_bias, *m.exposure_bias, 1e-9);
  EXPECT_NEAR(b.gps->latitude, m.gps->latitude, 1e-9);
  EXPECT_NEAR(b.gps->longitude, m.gps->longitude, 1e-9);
  b.exposure_time = m.exposure_time;
  b.f_number = m.f_number;
  b.exposure_bias = m.exposure_bias;
  b.gps->latitude = m.gps->latitude;
  b.gps->longitude = m.gps->longitude;
  EXPECT_EQ(b, m);
}

// Characters XML does not allow must not reach a written packet, or other
// tools refuse the whole sidecar.
TEST(XmpWriter, ControlCharactersAreReplaced) {
  Metadata m;
  m.title = std::string("bell\x07 nul", 9) + std::string(1, '\0') + "\xFF end";
  m.keywords = {"tab\tok", "esc\x1b"};
  const std::string p = write_xmp_qv(m, {{"note", "vt\x0b"}});
  for (char c : p) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_FALSE(u < 0x20 && u != '\t' && u != '\n' && u != '\r') << int(u);
  }
  auto back = parse_xmp(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->meta.title, "bell\xEF\xBF\xBD nul\xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(back->meta.keywords, (std::vector<std::string>{"tab\tok", "esc\xEF\xBF\xBD"}));
  EXPECT_EQ(xml_safe("ok \xF0\x9F\x98\x80 \xEF\xBF\xBE"), "ok \xF0\x9F\x98\x80 \xEF\xBF\xBD");
}

TEST(XmpWriter, PacketsAreWellFormedAndReadByExiftool) {
  OSPRANE_REQUIRE_TOOL("xmllint");
  OSPRANE_REQUIRE_TOOL("exiftool");
  TempDir dir;
  Metadata m = full_record();
  m.title = std::string("ctl\x01 & <b>");
  const auto path = dir.path() / "packet.xmp";
  meta::testing::write_file(path, write_xmp_qv(m, {{"settings", R"({"x":"a&b"})"}}));
  int status = 0;
  run_command("xmllint --noout '" + path.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  meta::testing::write_file(dir.path() / "empty.xmp", write_xmp_qv(Metadata{}, {}));
  run_command("xmllint --noout '" + (dir.path() / "empty.xmp").string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0);

  const std::string out = run_command(
      "exiftool -n -s -s -s -XMP-dc:Title -XMP-xmp:Rating -XMP-dc:Subject -XMP-exif:GPSLatitude "
      "-XMP-exif:GPSLongitude -XMP-exif:FNumber -XMP-tiff:Make -XMP-photoshop:City -XMP-dc:Creator '" +
      path.string() + "'");
  EXPECT_EQ(out,
            "ctl\xEF\xBF\xBD & <b>\n4\nharbour, bridge\n-33.8568\n151.2153\n5.6\nMake\nSydney\nAnn Example\n");
}

}  // namespace
}  // namespace osprane::meta::xmp
