#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/hash.h"
#include "catalog/folders.h"
#include "catalog/keywords.h"
#include "catalog/model/album.h"
#include "catalog/model/photo.h"
#include "catalog/query.h"
#include "develop/settings.h"
#include "json/codec.h"
#include "json/id_map.h"

namespace osprane::catalog::model {
namespace {

std::string settings_text() { return json::to_text(develop::settings::DevelopSettings::defaults()); }

Photo example_photo() {
  Photo p = Photo::make(42, Source::file("/photos/IMG_0001.JPG"), "IMG_0001.JPG", "JPEG", 6000, 4000,
                        "2026-09-28T09:30:00");
  p.file_size = 1048576;
  p.rating = 3;
  p.flag = Flag::Pick;
  p.label = ColorLabel::Red;
  return p;
}

const std::string kDefaultMeta =
    R"({"camera":"","lens":"","focal_mm":null,"aperture":null,"shutter":"","iso":null,"location":"","city":"",)"
    R"("state":"","country":"","gps":null,"title":"","caption":"","alt_text":"","extended_description":"",)"
    R"("copyright":"","creator":"","keywords":[]})";

TEST(PhotoRecord, ExamplePhotoHasItsTwentyOneKeysInFieldOrder) {
  const std::string expected =
      R"({"id":42,"source":{"type":"file","path":"/photos/IMG_0001.JPG"},"file_name":"IMG_0001.JPG",)"
      R"("kind":"image","format":"JPEG","width":6000,"height":4000,"file_size":1048576,"captured":null,)"
      R"("imported":"2026-09-28T09:30:00","meta":)" +
      kDefaultMeta + R"(,"rating":3,"flag":"pick","label":"red","develop":)" + settings_text() +
      R"(,"edited":null,"versions":[],"history":[],"deleted":false,"duration":null,"as_shot_wb":null})";
  const Photo p = example_photo();
  EXPECT_EQ(json::to_text(p), expected);
  EXPECT_EQ(p.fingerprint(), base::fnv1a64(expected));
  auto back = json::from_text<Photo>(expected);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(json::to_text(*back), expected);
}

TEST(PhotoRecord, ConditionalKeysAndGoldenForms) {
  Photo p = example_photo();
  p.history_cursor = 0;
  p.local = true;
  p.content_hash = "00ff";
  p.copy_of = 7;
  p.copy_name = "";
  p.analysis = Analysis{50.0f, 0.25f, std::nullopt, false};
  p.set_preview_only("no decoder");
  p.meta.copyright_status = CopyrightStatus::Copyrighted;
  p.meta.aperture = 2.8f;
  const std::string text = json::to_text(p);
  EXPECT_NE(text.find(R"("history_cursor":0,"deleted":false,"local":true,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("content_hash":"00ff","copy_of":7,"copy_name":"",)"), std::string::npos);
  EXPECT_NE(text.find(R"("analysis":{"sharpness":50.0,"clipped":0.25,"group":null,"best":false},)"
                      R"("preview_only":"no decoder","preview_checked":"0.8.0"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("copyright":"","copyright_status":"copyrighted","creator")"), std::string::npos);
  EXPECT_NE(text.find(R"("aperture":2.8,)"), std::string::npos);
  // The value tree widens the single-precision aperture.
  EXPECT_NE(json::print(json::to_value(p)).find("2.799999952316284"), std::string::npos);

  // Albums and stacks.
  EXPECT_EQ(json::to_text(Album{3, "Trip", std::nullopt, false, {}, std::nullopt, std::nullopt, false, 0u}),
            R"({"id":3,"name":"Trip","parent":null,"folder":false,"photos":[],"cover":null,"order":0})");
  EXPECT_EQ(json::to_text(Stack{4, {1, 2}, false}), R"({"id":4,"photos":[1,2],"collapsed":false})");
  EXPECT_EQ(json::to_text(Source::demo(3)), R"({"type":"demo","scene":3})");
  EXPECT_EQ(json::to_text(folders::FolderRecord{}), "{}");
  EXPECT_EQ(json::to_text(keywords::KeywordInfo{}),
            R"({"includeOnExport":true,"exportContaining":true,"exportSynonyms":true,"person":false})");
  EXPECT_EQ(json::to_text(query::Filter{}),
            R"({"text":"","rating":0,"ratingOp":"atLeast","flag":null,"label":null,"kind":null,"edited":null,)"
            R"("album":null,"deleted":false,"date":null,"libraryFolder":null,"keyword":null,"person":null,)"
            R"("camera":null,"lens":null,"dateFrom":null,"dateTo":null,"imported":null,"importedFrom":null,)"
            R"("merged":null,"folder":null,"subfolders":false})");
}

TEST(PhotoRecord, ReadingRefusesAndDefaults) {
  const std::string required = R"({"id":1,"source":{"type":"file","path":"/a.jpg"},"file_name":"a.jpg",)"
                               R"("format":"JPEG","width":1,"height":1,"imported":"t","develop":{}})";
  auto minimal = json::from_text<Photo>(required);
  ASSERT_TRUE(minimal.has_value()) << minimal.error().display();
  EXPECT_EQ(minimal->kind, MediaKind::Image);
  EXPECT_EQ(minimal->flag, Flag::None);
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"source":{"type":"demo","scene":1}})", false},
      {R"({"id":1,"id":1})", false},
      {required.substr(0, required.size() - 1) + R"(,"rating":256})", false},
      {required.substr(0, required.size() - 1) + R"(,"rating":6})", true},
      {required.substr(0, required.size() - 1) + R"(,"width":1.5})", false},
      {required.substr(0, required.size() - 1) + R"(,"label":null,"ID":3,"x":{"y":[1]}})", true},
      {required.substr(0, required.size() - 1) + R"(,"deleted":null})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<Photo>(c.text).has_value(), c.ok) << c.text;
  auto err = json::from_text<Photo>(R"({"file_name":"x"})");
  ASSERT_FALSE(err.has_value());
  EXPECT_NE(err.error().message.find("missing field `id`"), std::string::npos);
}

TEST(PhotoRecord, FingerprintLeavesOutTheBaselineAndTracksChanges) {
  Photo p = example_photo();
  p.local = true;
  p.rating = 0;
  p.flag = Flag::None;
  p.label.reset();
  const std::uint64_t before = p.fingerprint();
  p.set_local_baseline();
  EXPECT_EQ(p.fingerprint(), before);
  EXPECT_TRUE(p.untouched_local());
  p.rating = 3;
  EXPECT_FALSE(p.untouched_local());
  p.rating = 0;
  EXPECT_TRUE(p.untouched_local());
  p.source = Source::demo(1);
  EXPECT_FALSE(p.untouched_local());
}

TEST(PhotoRecord, DerivedFacts) {
  Photo p = example_photo();
  auto settings = develop::settings::DevelopSettings::defaults();
  settings.orientation = geom::Orientation::Rotate90;
  settings.crop.geometry.rect = {0.1, 0.2, 0.6, 0.7};
  p.develop = develop::settings::share(settings);
  auto [w, h] = p.shown_size();
  EXPECT_NEAR(w, 2000.0, 1e-9);
  EXPECT_NEAR(h, 3000.0, 1e-9);
  for (auto [name, ext] : {std::pair{"IMG_0001.CR3", "CR3"}, {"archive.tar.gz", "gz"}, {".hidden", ""}, {"x.", ""}}) {
    p.file_name = name;
    EXPECT_EQ(p.extension(), ext) << name;
  }
  for (auto [text, seconds] : {std::pair{"1/250", 0.004}, {"1/250 s", 0.004}, {"0.5s", 0.5}, {"2\"", 2.0}, {"1e-3", 0.001}}) {
    auto v = parse_shutter_seconds(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_DOUBLE_EQ(*v, seconds);
  }
  for (const char* text : {"1/0", "0", "-1/250", "1/2/3", "S", "1/4000sec", "ss", ""}) {
    EXPECT_FALSE(parse_shutter_seconds(text).has_value()) << text;
  }
  p.meta.keywords = {"Tree", "tree ", " ", "Sky"};
  EXPECT_EQ(p.keyword_count(), 2u);
  EXPECT_EQ(parse_copyright_status(" Public Domain "), CopyrightStatus::PublicDomain);
  EXPECT_EQ(parse_copyright_status("copyright"), std::nullopt);
  EXPECT_EQ(parse_flag(""), Flag::None);
  EXPECT_EQ(parse_color_label("PURPLE"), ColorLabel::Purple);
  EXPECT_FALSE(relative_wb_format("NEFF"));
  EXPECT_TRUE(relative_wb_format("Nef"));
}

TEST(SharedRecord, CopyOnWriteAndWeakReferences) {
  PhotoPtr p = PhotoPtr::make(example_photo());
  PhotoPtr reader = p;
  PhotoWeak watcher(p);
  p.make_exclusive().rating = 5;
  EXPECT_EQ(reader->rating, 3);
  EXPECT_EQ(p->rating, 5);
  EXPECT_EQ(watcher.lock().get(), reader.get());
  reader.reset();
  EXPECT_TRUE(watcher.expired());
  PhotoWeak second(p);
  const Photo* before = p.get();
  p.make_exclusive().rating = 1;
  EXPECT_NE(p.get(), before);
  EXPECT_TRUE(second.expired());
  const Photo* alone = p.get();
  p.make_exclusive().rating = 2;
  EXPECT_EQ(p.get(), alone);
}

TEST(IdMaps, KeysAreQuotedDecimalsInNumericOrder) {
  std::map<std::uint64_t, int> m{{2, 1}, {10, 2}, {9, 3}, {std::numeric_limits<std::uint64_t>::max(), 4}};
  EXPECT_EQ(json::to_text(m), R"({"2":1,"9":3,"10":2,"18446744073709551615":4})");
  for (const char* bad : {R"({" 12":1})", R"({"12 ":1})", R"({"+12":1})", R"({"-3":1})", R"({"":1})", R"({"007":1})"}) {
    EXPECT_FALSE((json::from_text<std::map<std::uint64_t, int>>(bad).has_value())) << bad;
    auto content = json::parse_content(bad);
    ASSERT_TRUE(content.has_value());
    EXPECT_FALSE((json::from_content<std::map<std::uint64_t, int>>(*content).has_value())) << bad;
  }
  auto twice = json::from_text<std::map<std::uint64_t, int>>(R"({"5":1,"5":2})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->at(5), 2);
  auto big = json::from_text<std::map<std::uint64_t, int>>(R"({"9007199254740993":1})");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->begin()->first, 9007199254740993ull);
}

TEST(IdMaps, LenientIdsKeepOnlyUnsignedIntegers) {
  auto v = json::parse(R"([3,"4",-1,2.0,null,5,3])");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::lenient_ids(&*v), (std::vector<std::uint64_t>{3, 5, 3}));
  auto text = json::parse(R"("3")");
  EXPECT_EQ(json::lenient_ids(&*text), std::nullopt);
  EXPECT_EQ(json::lenient_ids(nullptr), std::nullopt);
  auto empty = json::parse("[]");
  EXPECT_EQ(json::lenient_ids(&*empty), std::vector<std::uint64_t>{});
}

}  // namespace
}  // namespace osprane::catalog::model

namespace osprane::catalog::model {
namespace {

TEST(SourceJson, TagAnywhereAndTheArrayForm) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  };
  const Case cases[] = {
      {R"({"path":"/a","type":"file"})", R"({"type":"file","path":"/a"})"},
      {R"({"type":"demo","scene":4294967295})", R"({"type":"demo","scene":4294967295})"},
      {R"({"type":"demo","scene":4294967296})", nullptr},
      {R"({"type":"demo","scene":2.0})", nullptr},
      {R"({"type":"demo","scene":"2"})", nullptr},
      {R"({"type":"Demo","scene":2})", nullptr},
      {R"({"type":"file"})", nullptr},
      {R"({"path":"/a"})", nullptr},
      {R"({"type":"file","path":"/a","path":"/b"})", nullptr},
      {R"({"type":"file","type":"file","path":"/a"})", nullptr},
      {R"({"type":"demo","scene":2,"path":"/x"})", R"({"type":"demo","scene":2})"},
      {R"(["file","/p"])", R"({"type":"file","path":"/p"})"},
      {R"(["demo",3])", R"({"type":"demo","scene":3})"},
      {R"(["file"])", nullptr},
  };
  for (const auto& c : cases) {
    auto s = json::from_text<Source>(c.text);
    auto content = json::parse_content(c.text);
    ASSERT_TRUE(content.has_value());
    auto b = json::from_content<Source>(*content);
    EXPECT_EQ(s.has_value(), b.has_value()) << c.text;
    if (!c.written) {
      EXPECT_FALSE(s.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error().display();
    EXPECT_EQ(json::to_text(*s), c.written);
  }
}

TEST(MetaJson, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},          {R"({"Camera":"x"})", true},   {R"({"iso":100})", true},
      {R"({"iso":100.0})", false}, {R"({"gps":[1,2,3]})", false}, {R"({"gps":[]})", false},
      {R"({"copyright_status":"Copyrighted"})", false}, {R"({"keywords":null})", false},
      {R"({"focus":null})", true}, {R"({"title":null})", false}, {"null", false},
      {R"({"camera":"a","camera":"a"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<Meta>(c.text).has_value(), c.ok) << c.text;
  auto fifty = json::from_text<Meta>(R"({"focal_mm":50})");
  ASSERT_TRUE(fifty.has_value());
  EXPECT_NE(json::to_text(*fifty).find(R"("focal_mm":50.0,)"), std::string::npos);
}

}  // namespace
}  // namespace osprane::catalog::model
