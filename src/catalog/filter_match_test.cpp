#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/parallel.h"
#include "catalog/catalog.h"
#include "catalog/folder_match.h"
#include "catalog/query.h"
#include "catalog/rule_dates.h"
#include "json/codec.h"

namespace osprane::catalog::query {
namespace {

using model::Photo;

Photo photo(model::PhotoId id, std::string path = "/lib/a.jpg") {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  return Photo::make(id, model::Source::file(path), name, "JPEG", 600, 400, "2024-07-01T08:00:00");
}

Filter filter_of(std::string_view json) {
  auto f = json::from_text<Filter>(json);
  EXPECT_TRUE(f.has_value()) << json;
  return f ? *f : Filter{};
}

bool passes(const Filter& f, const Photo& p, const Catalog& c = Catalog()) { return f.matches_in(p, c, f.prepare()); }

TEST(FilterMatch, DefaultAndDeleted) {
  Photo plain = photo(1), gone = photo(2), local = photo(3), local_gone = photo(4);
  gone.deleted = true;
  local.local = true;
  local_gone.local = local_gone.deleted = true;
  const Filter all;
  EXPECT_TRUE(passes(all, plain));
  EXPECT_FALSE(passes(all, gone));
  EXPECT_FALSE(passes(all, local));
  Filter trash;
  trash.deleted = true;
  EXPECT_FALSE(passes(trash, plain));
  EXPECT_TRUE(passes(trash, gone));
  EXPECT_TRUE(passes(trash, local_gone));
}

// One photo against many filters: each row a filter's JSON and the answer.
TEST(FilterMatch, CriteriaTable) {
  Photo p = photo(7, "/lib/trips/IMG_1-HDR.dng");
  p.captured = "2024-05-03T18:00:00";
  p.rating = 3;
  p.flag = model::Flag::Pick;
  p.label = model::ColorLabel::Blue;
  p.kind = model::MediaKind::Raw;
  p.meta.camera = "Canon EOS R5";
  p.meta.lens = "RF 24-70mm F2.8";
  p.meta.keywords = {"Travel|Italy", "Sea"};
  p.meta.aperture = 2.8f;
  p.meta.focal_mm = 50.0f;
  p.meta.iso = 800;
  p.meta.title = "Sunset at the harbour";
  struct Case {
    const char* json;
    bool want;
  };
  const Case cases[] = {
      {R"({"rating":3,"ratingOp":"atMost"})", true},
      {R"({"rating":4})", false},
      {R"({"rating":0,"ratingOp":"exactly"})", true},
      {R"({"flag":"pick"})", true},
      {R"({"flag":"reject"})", false},
      {R"({"label":"blue"})", true},
      {R"({"labels":["red","blue"]})", true},
      {R"({"labels":["red"]})", false},
      {R"({"kind":"raw"})", true},
      {R"({"edited":true})", false},
      {R"({"edited":false})", true},
      {R"({"merged":"any"})", true},
      {R"({"merged":"hdr"})", true},
      {R"({"merged":"panorama"})", false},
      {R"({"merged":""})", false},
      {R"({"only":[1,7]})", true},
      {R"({"only":[1]})", false},
      {R"({"dateFrom":"2024-05-03"})", true},
      {R"({"dateFrom":"2024-05-04"})", false},
      {R"({"dateTo":"2024-05-03"})", true},
      {R"({"dateTo":"2024-05-02"})", false},
      {R"({"date":"2024-05"})", true},
      {R"({"date":""})", true},
      {R"({"date":"2023"})", false},
      {R"({"lens":"f2.8"})", true},
      {R"({"lens":""})", true},
      {R"({"camera":"CANON eos r5"})", true},
      {R"({"camera":"Canon"})", false},
      {R"({"camera":""})", false},
      {R"({"keyword":"travel"})", true},
      {R"({"keyword":"TRAVEL|italy"})", true},
      {R"({"keyword":"Italy"})", false},
      {R"({"keyword":""})", false},
      {R"({"person":""})", false},
      {R"({"imported":"2024-07"})", true},
      {R"({"imported":""})", true},
      {R"({"importedFrom":"2024-07-02"})", false},
      {R"({"folder":"/lib/trips"})", true},
      {R"({"folder":"/lib"})", false},
      {R"({"folder":"/lib","subfolders":true})", true},
      {R"({"folder":"/li","subfolders":true})", false},
      {R"({"libraryFolder":"/lib"})", true},
      {R"({"libraryFolder":"/other"})", false},
      {R"({"libraryFolder":"   "})", true},
      {R"({"text":"sunset stars:>2"})", true},
      {R"({"text":"sunset stars:>3"})", false},
      {R"({"text":"f:<4 iso:>=800"})", false},
      {R"({"text":"foo:bar"})", false},
      {R"({"text":":x"})", false},
      {R"({"text":"copy:no edited:NO"})", true},
      {R"({"text":"kw:travel"})", true},
      {R"({"text":"f:2.8 focal:50 iso:800"})", true},
      {R"({"text":"f:=2.8"})", true},
      {R"({"text":"f:2.81"})", false},
      {R"({"text":"  "})", true},
      {R"({"ruleSet":{"match":"any","rules":[]}})", false},
      {R"({"ruleSet":{"rules":[{"field":"rating","op":"is","value":3}]}})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(passes(filter_of(c.json), p), c.want) << c.json;
}

TEST(FilterMatch, DateEdgesAndMissingCapture) {
  Photo p = photo(1);
  p.captured = "2024-05-03T23:59:59";
  EXPECT_TRUE(passes(filter_of(R"({"dateTo":"2024-05-03"})"), p));
  EXPECT_TRUE(passes(filter_of(R"({"dateFrom":"2024-05-03"})"), p));
  p.captured = "2024-05-04T00:00:00";
  EXPECT_FALSE(passes(filter_of(R"({"dateTo":"2024-05-03"})"), p));
  p.captured.reset();
  for (const char* f : {R"({"date":""})", R"({"dateFrom":""})", R"({"dateTo":""})", R"({"text":"date:2024"})"}) {
    EXPECT_FALSE(passes(filter_of(f), p)) << f;
  }
  // A cut that would split a character compares the whole capture text.
  p.captured = "2024-\xC3\xA9";
  EXPECT_FALSE(passes(filter_of(R"({"dateTo":"2024-\u00c3"})"), p));
}

TEST(FilterMatch, FolderEdges) {
  EXPECT_TRUE(in_folder("/p/a.jpg", "/p/", false));
  EXPECT_FALSE(in_folder("/p/sub/a.jpg", "/p", false));
  EXPECT_TRUE(in_folder("/p/sub/a.jpg", "/p", true));
  EXPECT_FALSE(in_folder("/pa/a.jpg", "/p", true));
  EXPECT_FALSE(in_folder("/p/", "/p", true));
  EXPECT_TRUE(in_folder("/a.jpg", "", false));
  EXPECT_TRUE(in_folder("\\x\\a.jpg", "/", true));
  EXPECT_TRUE(in_folder("C:\\pics\\a.jpg", "C:\\pics\\", false));
  Photo p = photo(1, "/Users/a/Trips/x.jpg");
  EXPECT_TRUE(photo_in_root(p, "/Users/a"));
  EXPECT_TRUE(photo_in_root(p, "/"));
  EXPECT_FALSE(photo_in_root(p, "/Users/ab"));
  Photo odd = photo(2, "/Users/a/./Trips//x.jpg");
  EXPECT_TRUE(photo_in_root(odd, "/Users/a/Trips"));
  p.local = true;
  EXPECT_FALSE(photo_in_root(p, "/Users/a"));
}

TEST(FilterMatch, DependsOnNowAndAlbumsTested) {
  EXPECT_FALSE(Filter().depends_on_now());
  EXPECT_TRUE(filter_of(R"({"ruleSet":{"rules":[{"group":{"rules":[{"field":"title","op":"inLast","value":1}]}}]}})")
                  .depends_on_now());
  EXPECT_FALSE(filter_of(R"({"ruleSet":{"rules":[{"field":"captureDate","op":"before","value":"2024"}]}})")
                   .depends_on_now());
  const Filter f = filter_of(
      R"({"album":5,"ruleSet":{"rules":[{"field":"album","op":"is","value":12},{"field":"album","op":"is","value":"7"},)"
      R"({"group":{"rules":[{"field":"album","op":"isNot","value":12}]}},{"field":"album","op":"is","value":1.5},)"
      R"({"field":"album","op":"is","value":-3},{"field":"album","op":"is","value":"x"},{"field":"album","op":"is","value":5}]}})");
  EXPECT_EQ(f.albums_tested(), (std::vector<model::AlbumId>{5, 12, 7, 12, 5}));
}

// The parallel pass gives the serial answers in the serial order, on any
// number of threads, and measures relative dates from the caller's moment.
TEST(FilterMatch, ParallelPassKeepsSerialOrderAndCallersMoment) {
  CatalogData data;
  std::vector<Photo> photos;
  for (model::PhotoId id = 1; id <= 3000; ++id) {
    Photo p = photo(id);
    p.rating = static_cast<std::uint8_t>(id % 6);
    p.captured = id % 7 == 0 ? "2030-01-01T00:00:00" : "2020-01-01T00:00:00";
    p.deleted = id % 11 == 0;
    data.photos.emplace(id, model::PhotoPtr::make(p));
  }
  const Catalog catalog(std::move(data));
  std::vector<const Photo*> list;
  for (const auto& [id, p] : catalog.photos()) list.push_back(&*p);
  const Filter f = filter_of(
      R"({"rating":2,"ruleSet":{"rules":[{"field":"captureDate","op":"inLast","value":{"n":2,"unit":"days"}}]}})");
  const rules::NowScope moment("2030-01-02T00:00:00");
  std::vector<std::size_t> serial;
  const Prepared prepared = f.prepare();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (f.matches_in(*list[i], catalog, prepared)) serial.push_back(i);
  }
  ASSERT_FALSE(serial.empty());
  for (std::size_t threads : {1, 3, 8}) {
    base::PoolThreadLimit limit(threads);
    EXPECT_EQ(f.matching(list, catalog, prepared), serial) << threads << " threads";
  }
}

}  // namespace
}  // namespace osprane::catalog::query
