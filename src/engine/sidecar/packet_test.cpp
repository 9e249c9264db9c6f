// Reading packets, merging them into photos and writing them back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "catalog/catalog.h"
#include "develop/settings.h"
#include "engine/interchange/crs.h"
#include "engine/sidecar/merge.h"
#include "engine/sidecar/read.h"
#include "engine/sidecar/write.h"
#include "json/value.h"
#include "meta/xmp.h"

namespace osprane::engine::sidecar {
namespace {

namespace fs = std::filesystem;
using catalog::model::ColorLabel;
using catalog::model::CopyrightStatus;
using catalog::model::Flag;
using catalog::model::Photo;
using import::ImportUprightMode;
using import::ImportWarningCode;

std::string packet_of(const std::string& body) {
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/")"
         R"( xmlns:qv="http://ns.osprane.app/qv/1.0/" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/")"
         R"( xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/" xmlns:mwg-rs="http://www.metadataworkinggroup.com/schemas/regions/">)" +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

SidecarData parsed(const std::string& body) {
  auto data = parse_sidecar(packet_of(body), 1);
  EXPECT_TRUE(data.has_value()) << body;
  return data.value_or(SidecarData{});
}

TEST(ParseSidecar, RatingFlagAndLabel) {
  struct Case {
    std::string body;
    std::optional<std::uint8_t> rating;
    std::optional<Flag> flag;
    LabelState label;
  };
  const Case cases[] = {
      {"<xmp:Rating>-1</xmp:Rating>", 0, Flag::Reject, std::nullopt},
      {"<xmp:Rating>-1</xmp:Rating><qv:flag>pick</qv:flag>", 0, Flag::Pick, std::nullopt},
      {"<xmp:Rating>7</xmp:Rating>", 5, std::nullopt, std::nullopt},
      {"<xmp:Rating>3</xmp:Rating><qv:flag>maybe</qv:flag>", 3, std::nullopt, std::nullopt},
      {"<xmp:Label> Red </xmp:Label>", std::nullopt, std::nullopt, LabelState(std::in_place, ColorLabel::Red)},
      {"<xmp:Label>Select</xmp:Label>", std::nullopt, std::nullopt, LabelState(std::in_place, std::nullopt)},
  };
  for (const Case& c : cases) {
    const SidecarData data = parsed(c.body);
    EXPECT_EQ(data.rating, c.rating) << c.body;
    EXPECT_EQ(data.flag, c.flag) << c.body;
    EXPECT_EQ(data.label, c.label) << c.body;
  }
  EXPECT_EQ(parsed("<xmp:Label> Red </xmp:Label>").label_name, "Red");
}

TEST(ParseSidecar, ListsStayAbsentUnlessTheyAreThere) {
  const SidecarData none = parsed("<dc:subject><rdf:Bag/></dc:subject>");
  EXPECT_FALSE(none.keywords);
  EXPECT_FALSE(none.regions);
  const SidecarData some = parsed(
      "<dc:subject><rdf:Bag><rdf:li>tree</rdf:li></rdf:Bag></dc:subject>"
      "<mwg-rs:Regions rdf:parseType=\"Resource\"><mwg-rs:RegionList><rdf:Bag/></mwg-rs:RegionList></mwg-rs:Regions>");
  ASSERT_TRUE(some.keywords);
  EXPECT_EQ(*some.keywords, std::vector<std::string>{"tree"});
  ASSERT_TRUE(some.regions);
  EXPECT_TRUE(some.regions->empty());
}

TEST(ParseSidecar, DevelopSettings) {
  develop::settings::DevelopSettings own;
  own.light.exposure = 0.5;
  const std::string settings = own.to_json_text();
  // The program's own record wins over camera-raw settings, without warnings.
  const SidecarData full =
      parsed("<qv:settings>" + settings + "</qv:settings><crs:Exposure2012>+1.00</crs:Exposure2012>"
             "<crs:CameraProfile>Vivid</crs:CameraProfile>");
  ASSERT_TRUE(full.develop);
  ASSERT_TRUE(std::holds_alternative<DevelopPatch::Full>(full.develop->value));
  EXPECT_EQ(std::get<DevelopPatch::Full>(full.develop->value).settings, own);
  EXPECT_TRUE(full.warnings.empty());

  // Camera-raw settings: what maps becomes a partial patch; what does not
  // is named in one warning, besides the profile and upright ones.
  const SidecarData foreign = parsed(
      "<qv:settings>not json</qv:settings><crs:Exposure2012>+1.00</crs:Exposure2012><crs:Version>15</crs:Version>"
      "<crs:CameraProfile> Vivid </crs:CameraProfile><crs:PerspectiveUpright>10</crs:PerspectiveUpright>"
      "<crs:UprightTransform_0>1 0 0</crs:UprightTransform_0><crs:Look rdf:parseType=\"Resource\"><crs:Name>X</crs:Name></crs:Look>");
  ASSERT_TRUE(foreign.develop);
  ASSERT_TRUE(std::holds_alternative<DevelopPatch::Partial>(foreign.develop->value));
  ASSERT_EQ(foreign.warnings.size(), 3u);
  EXPECT_EQ(foreign.warnings[0].code, ImportWarningCode::CameraProfile);
  EXPECT_EQ(foreign.warnings[0].profile, "Vivid");
  EXPECT_EQ(foreign.warnings[1].code, ImportWarningCode::UprightGeometry);
  EXPECT_EQ(foreign.warnings[1].mode, ImportUprightMode::Unknown);
  EXPECT_EQ(foreign.warnings[2].code, ImportWarningCode::UnmappedXmp);
  EXPECT_EQ(foreign.warnings[2].fields, (std::vector<std::string>{"Look"}));

  // Standard profiles, bookkeeping and already-applied settings say nothing.
  EXPECT_TRUE(parsed("<crs:CameraProfile>Adobe Standard</crs:CameraProfile>").warnings.empty());
  EXPECT_TRUE(parsed("<crs:Version>15</crs:Version><crs:HasSettings>True</crs:HasSettings>").warnings.empty());
  EXPECT_TRUE(parsed("<crs:AlreadyApplied>True</crs:AlreadyApplied><crs:Exposure2012>1</crs:Exposure2012>")
                  .warnings.empty());
  const SidecarData upright = parsed("<crs:UprightTransform_1>x</crs:UprightTransform_1><crs:PerspectiveUpright>3</crs:PerspectiveUpright>");
  ASSERT_FALSE(upright.warnings.empty());
  EXPECT_EQ(upright.warnings[0].mode, ImportUprightMode::Vertical);
}

TEST(CameraRaw, Predicates) {
  crs::PropertyTable props;
  EXPECT_FALSE(crs::has_adjustments(props));
  props["crs:Version"] = {"15"};
  EXPECT_FALSE(crs::has_adjustments(props));
  props["crs:Look/crs:Name"] = {"X"};
  EXPECT_TRUE(crs::has_adjustments(props));
  props["crs:AlreadyApplied"] = {" True"};
  EXPECT_TRUE(crs::has_adjustments(props));
  props["crs:AlreadyApplied"] = {"TRUE"};
  EXPECT_FALSE(crs::has_adjustments(props));
  props["crs:CameraProfile"] = {"  "};
  EXPECT_EQ(crs::camera_profile_name(props), std::nullopt);
  props["crs:UprightTransformCount"] = {"2"};
  EXPECT_FALSE(crs::has_saved_upright_transform(props));
  props["crs:UprightTransform_0"] = {""};
  props["crs:UprightTransform_1"] = {"1"};
  EXPECT_TRUE(crs::has_saved_upright_transform(props));
}

TEST(ParseSidecar, NotAPacket) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<a>";
  const auto refused = parse_sidecar(deep, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
}

Photo sample_photo() {
  Photo photo = Photo::make(7, catalog::model::Source::file("/p/IMG_7.JPG"), "IMG_7.JPG", "jpeg", 6000, 4000,
                            "2024-01-01T00:00:00");
  photo.captured = "2023-05-01T10:00:00";
  photo.label = ColorLabel::Blue;
  photo.meta.title = "Old";
  photo.meta.caption = "kept";
  return photo;
}

TEST(MergeInto, FieldByField) {
  Photo photo = sample_photo();
  SidecarData data;
  data.captured = "2020-01-01T00:00:00";
  data.title = "";
  data.copyright_marked = false;
  data.rating = 4;
  EXPECT_FALSE(merge_into(photo, data, "2026-01-01T00:00:00"));
  EXPECT_EQ(photo.captured, "2023-05-01T10:00:00");
  EXPECT_EQ(photo.meta.title, "");
  EXPECT_EQ(photo.meta.caption, "kept");
  EXPECT_EQ(photo.label, ColorLabel::Blue);
  EXPECT_EQ(photo.rating, 4);
  EXPECT_EQ(photo.meta.copyright_status, CopyrightStatus::PublicDomain);
  EXPECT_FALSE(photo.edited);

  data = SidecarData{};
  data.label = LabelState(std::in_place, std::nullopt);
  merge_into(photo, data, "x");
  EXPECT_EQ(photo.label, std::nullopt);
}

TEST(MergeInto, DevelopSettings) {
  Photo photo = sample_photo();
  develop::settings::DevelopSettings edited = *photo.develop;
  edited.light.contrast = 20;
  photo.develop = develop::settings::share(edited);

  SidecarData same;
  same.develop = DevelopPatch{DevelopPatch::Full{edited}};
  EXPECT_FALSE(merge_into(photo, same, "2026-01-01T00:00:00"));
  EXPECT_FALSE(photo.edited);

  SidecarData partial;
  json::Value doc = json::Value::object();
  json::Value light = json::Value::object();
  light.insert("exposure", json::Value(1.0));
  doc.insert("light", std::move(light));
  partial.develop = DevelopPatch{DevelopPatch::Partial{std::move(doc)}};
  EXPECT_TRUE(merge_into(photo, partial, "2026-01-01T00:00:00"));
  EXPECT_EQ(photo.develop->light.exposure, 1.0);
  EXPECT_EQ(photo.develop->light.contrast, 20);
  EXPECT_EQ(photo.edited, "2026-01-01T00:00:00");
}

TEST(OpPhotos, WhichRecordsTouchSidecars) {
  using catalog::Op;
  namespace ops = catalog::ops;
  std::vector<catalog::model::PhotoId> list;
  op_photos(Op(ops::Batch{{Op(ops::SetRating{7, 1}), Op(ops::SetRating{3, 2}),
                           Op(ops::SetMeta{7, catalog::model::Box<catalog::model::Meta>{}})}}),
            list);
  EXPECT_EQ(list, (std::vector<catalog::model::PhotoId>{7, 3}));
  op_photos(Op(ops::SetCaptured{9, std::nullopt}), list);
  op_photos(Op(ops::SetFile{9, "a", catalog::model::Source::file("/a")}), list);
  EXPECT_EQ(list.size(), 2u);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SidecarPacket, WhatThePacketCarries) {
  catalog::Catalog catalog;
  ASSERT_TRUE(catalog.apply(catalog::Op(catalog::ops::SetLabelName{ColorLabel::Red, "Select"})).has_value());
  Photo photo = sample_photo();
  photo.label = ColorLabel::Red;
  photo.meta.location = "Harbour";
  photo.meta.city = "Oslo";
  photo.meta.gps = std::pair{59.9, 10.7};
  photo.meta.title = "  ";
  const auto with = meta::xmp::parse_xmp(sidecar_packet_with(photo, catalog, false));
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->meta.label, "Select");
  EXPECT_EQ(with->meta.software, "Pellora");
  EXPECT_EQ(with->meta.city, "Oslo");
  EXPECT_FALSE(with->meta.title);
  EXPECT_TRUE(with->props.contains("qv:location"));
  EXPECT_EQ(with->props.at("qv:flag").front(), "none");
  // The label comes back as the library's colour.
  auto data = parse_sidecar(sidecar_packet_with(photo, catalog, false), 1);
  ASSERT_TRUE(data);
  EXPECT_EQ(SidecarData::resolve_label(std::move(*data), catalog).label, LabelState(std::in_place, ColorLabel::Red));

  const auto without = meta::xmp::parse_xmp(sidecar_packet_with(photo, catalog, true));
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->meta.city);
  EXPECT_FALSE(without->meta.location);
  EXPECT_FALSE(without->meta.gps);
  EXPECT_FALSE(without->props.contains("qv:location"));
}

TEST(SidecarContents, MergeOrReplace) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "IMG_1.xmp";
  const std::string packet = packet_of("<xmp:Rating>3</xmp:Rating>");

  auto fresh = sidecar_contents(path, packet, "2024-05-01T09:03:07");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->text, packet);
  EXPECT_FALSE(fresh->merged);

  write_text(path, "\n\n\n");
  auto blank = sidecar_contents(path, packet, "2024-05-01T09:03:07");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->text, packet);
  EXPECT_FALSE(blank->backup);

  write_text(path, packet_of("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Theirs</rdf:li></rdf:Alt></dc:title>"
                             "<crs:Exposure2012>+1.00</crs:Exposure2012><photoshop:City>X</photoshop:City>"));
  auto merged = sidecar_contents(path, packet, "2024-05-01T09:03:07");
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->merged);
  const auto back = meta::xmp::parse_xmp(merged->text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->meta.title);  // owned by the library, which has none
  EXPECT_FALSE(back->meta.city);   // owned too
  EXPECT_EQ(back->props.at("crs:Exposure2012").front(), "+1.00");
  EXPECT_EQ(back->meta.rating, 3);
}

TEST(SidecarContents, BrokenSidecarsAreKept) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "IMG_1.xmp";
  const std::string packet = packet_of("<xmp:Rating>3</xmp:Rating>");
  for (const std::string& broken : {std::string("<x:xmpmeta><broken"), std::string("\xff\xfe not text")}) {
    write_text(path, broken);
    fs::remove(dir.path() / "IMG_1.xmp.bak-20240501T090307");
    fs::remove(dir.path() / "IMG_1.xmp.bak-20240501T090307-1");
    auto first = sidecar_contents(path, packet, "2024-05-01T09:03:07");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, packet);
    EXPECT_FALSE(first->merged);
    EXPECT_EQ(first->backup, dir.path() / "IMG_1.xmp.bak-20240501T090307");
    EXPECT_EQ(read_text(*first->backup), broken);
    auto second = sidecar_contents(path, packet, "2024-05-01T09:03:07");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->backup, dir.path() / "IMG_1.xmp.bak-20240501T090307-1");
    EXPECT_EQ(read_text(path), broken);  // the sidecar itself is the caller's
  }
}

TEST(SidecarContents, UnreadableSidecarIsAnError) {
  testing::TempDir dir;
  // A folder where the sidecar should be cannot be read as a file.
  const fs::path path = dir.path() / "IMG_1.xmp";
  fs::create_directory(path);
  EXPECT_FALSE(sidecar_contents(path, "p", "2024-05-01T09:03:07").has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReadPacket, LimitsAndFallbacks) {
  testing::TempDir dir;
  const fs::path original = dir.path() / "IMG_1.JPG";
  write_text(original, "not a jpeg");
  EXPECT_FALSE(read_packet(original, true, SidecarNaming::Stem));
  const std::string packet = packet_of("<xmp:Rating>2</xmp:Rating>");
  write_text(dir.path() / "IMG_1.JPG.xmp", packet);
  auto found = read_packet(original, false, SidecarNaming::Stem);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, packet);
  EXPECT_EQ(found->from, dir.path() / "IMG_1.JPG.xmp");
  // A file past the limit, or not UTF-8, is no sidecar.
  {
    std::ofstream big(dir.path() / "IMG_1.JPG.xmp", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kMaxSidecarBytes));
    big.put(' ');
  }
  EXPECT_FALSE(read_packet(original, false, SidecarNaming::Stem));
  write_text(dir.path() / "IMG_1.JPG.xmp", "\xff");
  EXPECT_FALSE(read_packet(original, false, SidecarNaming::Stem));
  // A pipe in a sidecar's place is refused at once, not waited on.
  fs::remove(dir.path() / "IMG_1.JPG.xmp");
  ASSERT_EQ(::mkfifo((dir.path() / "IMG_1.xmp").c_str(), 0600), 0);
  EXPECT_FALSE(read_bounded(dir.path() / "IMG_1.xmp", kMaxSidecarBytes).has_value());
  EXPECT_FALSE(sidecar_contents(dir.path() / "IMG_1.xmp", "p", "2024-05-01T09:03:07").has_value());
}

}  // namespace
}  // namespace osprane::engine::sidecar
