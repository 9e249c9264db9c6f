// The keyword, keyword-set, keyword-list, metadata-preset, geotagging and
// place-name commands through Session::execute.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "catalog/model/photo.h"
#include "engine/cmd/geocode.h"
#include "engine/cmd/keywords.h"
#include "engine/cmd/metadata.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

using catalog::Op;
namespace ops = catalog::ops;
namespace fs = std::filesystem;

json::Value meta_params(std::string_view text) { return *json::parse(text); }

std::string meta_run(Session& s, std::string_view id, std::string_view params) {
  auto r = s.execute(id, meta_params(params));
  return r ? json::print(*r) : r.error().display();
}

std::string meta_run_value(Session& s, std::string_view id, const json::Value& params) {
  auto r = s.execute(id, params);
  return r ? json::print(*r) : r.error().display();
}

void put_meta(Session& s, PhotoId id, const std::function<void(catalog::model::Meta&)>& change) {
  catalog::model::Meta meta = s.catalog.photo(id)->meta;
  change(meta);
  (void)s.catalog.apply(Op(ops::SetMeta{id, std::move(meta)}));
}

void put_captured(Session& s, PhotoId id, std::string captured) {
  (void)s.catalog.apply(Op(ops::SetCaptured{id, std::move(captured)}));
}

// A scratch folder of this test, removed at the end.
struct MetaScratch {
  fs::path dir;
  MetaScratch() {
    dir = fs::temp_directory_path() / ("osprane-meta-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~MetaScratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path write(std::string_view name, std::string_view bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

std::string meta_slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The keyword hierarchy ----

TEST(KeywordCommands, CreateResolvesParentsAndRefusesRepeats) {
  Session s;
  fixtures::add_photos(s, 2);
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"Animals|Birds"})"), R"({"keyword":"Animals|Birds"})");
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"  Owls ","parent":"animals | birds"})"),
            R"({"keyword":"Animals|Birds|Owls"})");
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":" | | "})"), "invalid parameters for `keyword.create`: missing `name`");
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"owls","parent":"Animals|Birds"})"),
            "invalid parameters for `keyword.create`: there is a keyword “Animals|Birds|owls” already");
  // A default parent takes new keywords unless `parent` says otherwise.
  EXPECT_EQ(meta_run(s, "keyword.setDefaultParent", R"({"keyword":"ANIMALS"})"), R"({"keyword":"Animals"})");
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"Cats"})"), R"({"keyword":"Animals|Cats"})");
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"Trees","parent":null})"), R"({"keyword":"Trees"})");
  EXPECT_EQ(meta_run(s, "keyword.setDefaultParent", "{}"), R"({"keyword":null})");
  // Added to photos: one undo step and a recent keyword.
  const std::size_t steps = s.undo.size();
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"Dogs","addToSelected":true,"ids":[1]})"), R"({"keyword":"Dogs"})");
  EXPECT_EQ(s.undo.size(), steps + 1);
  EXPECT_EQ(s.catalog.photo(1)->meta.keywords, std::vector<std::string>{"Dogs"});
  EXPECT_EQ(s.recent_keywords, std::vector<std::string>{"Dogs"});
}

TEST(KeywordCommands, InfoEditMoveRenameDeleteMerge) {
  Session s;
  fixtures::add_photos(s, 3);
  put_meta(s, 1, [](auto& m) { m.keywords = {"Animals|Birds|Owls"}; });
  put_meta(s, 2, [](auto& m) { m.keywords = {"Animals|Cats"}; });
  (void)s.catalog.apply(Op(ops::SetDeleted{3, true}));
  put_meta(s, 3, [](auto& m) { m.keywords = {"Animals"}; });
  EXPECT_EQ(meta_run(s, "keyword.info", R"({"keyword":" animals | | birds "})"),
            R"({"count":1,"exportContaining":true,"exportSynonyms":true,"includeOnExport":true,"listed":false,"path":"Animals|Birds","person":false,"synonyms":[]})");
  EXPECT_EQ(meta_run(s, "keyword.info", R"({"keyword":"Plants||Oak"})"),
            "invalid parameters for `keyword.info`: no keyword “Plants|Oak”");
  EXPECT_EQ(meta_run(s, "keyword.info", R"({})"), "invalid parameters for `keyword.info`: missing `keyword`");

  const std::size_t steps = s.undo.size();
  EXPECT_EQ(meta_run(s, "keyword.edit", R"({"keyword":"Animals|Cats"})"), R"({"changed":0,"listed":0})");
  EXPECT_EQ(s.undo.size(), steps);
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"Animals|Dogs"})"), R"({"keyword":"Animals|Dogs"})");
  EXPECT_EQ(meta_run(s, "keyword.edit", R"({"keyword":"Animals|Cats","name":"Dogs"})"),
            "invalid parameters for `keyword.edit`: there is a keyword “Animals|Dogs” already (to merge them, use keyword.merge)");
  EXPECT_EQ(meta_run(s, "keyword.move", R"({"keyword":"Animals|Cats"})"),
            "invalid parameters for `keyword.move`: `parent` is a keyword, or null for the top level");

  // The browsing filter follows renames and merges, and goes with a delete.
  s.filter.keyword = "Animals|Birds|Owls";
  EXPECT_EQ(meta_run(s, "keyword.rename", R"({"from":"animals","to":"Fauna"})"), R"({"changed":3,"listed":2})");
  EXPECT_EQ(s.filter.keyword, std::optional<std::string>("Fauna|Birds|Owls"));
  EXPECT_EQ(meta_run(s, "keyword.merge", R"({"from":["Fauna","Fauna|Birds"],"into":"Aves"})"), R"({"changed":3,"listed":2})");
  EXPECT_EQ(s.filter.keyword, std::optional<std::string>("Aves|Owls"));
  EXPECT_EQ(meta_run(s, "keyword.merge", R"({"from":5,"into":"Aves"})"),
            "invalid parameters for `keyword.merge`: invalid: merge needs keywords and a target");
  EXPECT_EQ(meta_run(s, "keyword.delete", R"({"keyword":"Aves"})"), R"({"changed":3,"listed":1})");
  EXPECT_FALSE(s.filter.keyword);
  EXPECT_EQ(meta_run(s, "keyword.rename", R"({"from":"Nothing","to":"Else"})"), R"({"changed":0,"listed":0})");
  EXPECT_EQ(meta_run(s, "keyword.purgeUnused", "{}"), R"({"purged":0})");
}

// ---- Keyword sets ----

TEST(KeywordSetCommands, SlotsSavingAndCurrentSet) {
  struct SlotCase {
    std::vector<std::string> given;
    std::vector<std::string> slots;
  };
  const SlotCase slot_cases[] = {
      {{"Birds", " ", "birds", "Trees | Oak ", ""}, {"Birds", "", "", "Trees|Oak"}},
      {{"a", "", ""}, {"a"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const SlotCase& c : slot_cases) EXPECT_EQ(cmd::slots(c.given), c.slots);

  Session s;
  EXPECT_EQ(meta_run(s, "keyword.saveSet", R"({"name":"Recent Keywords"})"),
            "invalid parameters for `keyword.saveSet`: missing or reserved `name`");
  EXPECT_EQ(meta_run(s, "keyword.saveSet", R"({"name":"   "})"),
            "invalid parameters for `keyword.saveSet`: missing or reserved `name`");
  EXPECT_EQ(meta_run(s, "keyword.saveSet", R"({"name":"birds","keywords":["Robin","robin","","Owl","",""]})"),
            R"({"current":"birds","keywords":["Robin","","","Owl"],"sets":[{"keywords":[],"name":"Recent Keywords"},{"keywords":["Robin","","","Owl"],"name":"birds"}]})");
  EXPECT_EQ(meta_run(s, "keyword.saveSet", R"({"name":"Birds","keywords":"Robin","new":true})"),
            "invalid parameters for `keyword.saveSet`: there is a keyword set “Birds” already");
  EXPECT_EQ(meta_run(s, "keyword.saveSet", R"({"name":"Birds","keywords":[1,"Robin"]})"),
            R"({"current":"Birds","keywords":["Robin"],"sets":[{"keywords":[],"name":"Recent Keywords"},{"keywords":["Robin"],"name":"Birds"}]})");
  EXPECT_EQ(meta_run(s, "keyword.saveSet", R"({"name":"Garden","replace":"birds"})"),
            R"({"current":"Garden","keywords":["Robin"],"sets":[{"keywords":[],"name":"Recent Keywords"},{"keywords":["Robin"],"name":"Garden"}]})");
  EXPECT_EQ(meta_run(s, "keyword.saveSet", R"({"name":"X","replace":"Nope"})"),
            "invalid parameters for `keyword.saveSet`: no keyword set `Nope`");
  EXPECT_EQ(meta_run(s, "keyword.useSet", R"({"name":" recent keywords "})").substr(0, 28), R"({"current":"Recent Keywords")");
  EXPECT_EQ(meta_run(s, "keyword.useSet", R"({"name":"garden"})").substr(0, 19), R"({"current":"Garden")");
  EXPECT_EQ(meta_run(s, "keyword.deleteSet", R"({"name":" gardens "})"),
            "invalid parameters for `keyword.deleteSet`: no keyword set ` gardens `");
  EXPECT_EQ(meta_run(s, "keyword.deleteSet", R"({"name":" garden "})"),
            R"({"current":"Recent Keywords","keywords":[],"sets":[{"keywords":[],"name":"Recent Keywords"}]})");
}

TEST(KeywordSetCommands, ToggleFromSet) {
  Session s;
  fixtures::add_photos(s, 3);
  s.selection.ids = {1};
  for (const char* index : {"0", "10", "2.5", "\"3\"", "-1", "null"}) {
    EXPECT_EQ(meta_run(s, "keyword.toggleFromSet", std::string(R"({"ids":[1],"index":)") + index + "}"),
              "invalid parameters for `keyword.toggleFromSet`: `index` must be 1..9")
        << index;
  }
  EXPECT_EQ(meta_run(s, "keyword.toggleFromSet", R"({"ids":[1],"index":4})"), R"({"changed":0})");
  s.recent_keywords = {"Sky", "Sea"};
  put_meta(s, 1, [](auto& m) { m.keywords = {"sea"}; });
  put_meta(s, 2, [](auto& m) { m.keywords = {"Sea"}; });
  auto added = s.execute("keyword.toggleFromSet", meta_params(R"({"ids":[1,2,3],"index":2})"));
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added->find("added"), json::Value(true));
  EXPECT_EQ(s.catalog.photo(3)->meta.keywords, std::vector<std::string>{"Sea"});
  // The recent set is current: its order stays under the user's fingers.
  EXPECT_EQ(s.recent_keywords, (std::vector<std::string>{"Sky", "Sea"}));
  auto removed = s.execute("keyword.toggleFromSet", meta_params(R"({"ids":[1,2,3],"index":2})"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed->find("added"), json::Value(false));
  for (PhotoId id : {1, 2, 3}) EXPECT_TRUE(s.catalog.photo(id)->meta.keywords.empty()) << id;
}

// ---- Keyword-list files ----

TEST(KeywordListCommands, ImportLimitsAndEncodings) {
  MetaScratch scratch;
  Session s;
  std::string list = "Animals\n\tBirds\n\t\t{Aves}\n";
  std::string at_limit = list + std::string(cmd::kKeywordListLimit - list.size(), '\n');
  struct Case {
    std::string name;
    std::string bytes;
    std::string result;  // "" for success
  };
  const Case cases[] = {
      {"limit.txt", at_limit, ""},
      {"over.txt", at_limit + "\n", ": larger than 16 MB, not a keyword list"},
      {"le.txt", std::string("\xFF\xFE") + "A\0" "\n\0", ": UTF-16 text — save it as UTF-8 and import it again"},
      {"be.txt", std::string("\xFE\xFF") + "\0A", ": UTF-16 text — save it as UTF-8 and import it again"},
      {"latin1.txt", "Caf\xE9\n", ": not UTF-8 text"},
      {"bom.txt", "\xEF\xBB\xBFTrees\n", ""},
  };
  for (const Case& c : cases) {
    const fs::path file = scratch.write(c.name, c.bytes);
    json::Value params = json::Value::object();
    params.insert("path", " " + file.string() + " ");
    params.insert("text", "ignored\n");
    const std::string got = meta_run_value(s, "keyword.import", params);
    if (c.result.empty()) {
      EXPECT_EQ(got.substr(0, 9), R"({"added":)") << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, "invalid parameters for `keyword.import`: " + file.string() + c.result) << c.name;
    }
  }
  EXPECT_TRUE(s.catalog.keyword_path("Trees"));
  EXPECT_FALSE(s.catalog.keyword_path("ignored"));
  // A FIFO is refused at once instead of waiting for a writer.
  const fs::path fifo = scratch.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(meta_run_value(s, "keyword.import", json::Value(json::Value::Object{{"path", json::Value(fifo.string())}})),
            "invalid parameters for `keyword.import`: " + fifo.string() + ": not a regular file");
  EXPECT_EQ(meta_run(s, "keyword.import", R"({"path":"  "})"), "invalid parameters for `keyword.import`: give `path` or `text`");
  EXPECT_EQ(meta_run(s, "keyword.import", R"({"text":"  Indented\n"})").substr(0, 50),
            "invalid parameters for `keyword.import`: invalid: ");
  json::Value big = json::Value::object();
  big.insert("text", std::string(cmd::kKeywordListLimit + 1, '\n'));
  EXPECT_EQ(meta_run_value(s, "keyword.import", big),
            "invalid parameters for `keyword.import`: larger than 16 MB, not a keyword list");
}

TEST(KeywordListCommands, ImportCountsAndUndo) {
  Session s;
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"Animals"})"), R"({"keyword":"Animals"})");
  const std::size_t steps = s.undo.size();
  EXPECT_EQ(meta_run(s, "keyword.import", R"({"text":"Animals\n\t{Fauna}\n\tBirds\nTrees\n"})"), R"({"added":2,"updated":1})");
  EXPECT_EQ(s.undo.size(), steps + 1);
  EXPECT_EQ(s.undo.back().label, "Import Keywords");
  EXPECT_EQ(meta_run(s, "keyword.import", R"({"text":"Animals\n\t{Fauna}\n\tBirds\nTrees\n"})"), R"({"added":0,"updated":0})");
  EXPECT_EQ(s.undo.size(), steps + 1);
  ASSERT_TRUE(s.undo_step());
  EXPECT_FALSE(s.catalog.keyword_path("Trees"));
}

TEST(KeywordListCommands, ExportRefusesOriginalsAndWritesWhole) {
  MetaScratch scratch;
  Session s;
  const fs::path original = scratch.write("IMG_1.jpg", "original bytes");
  auto photo = catalog::model::Photo::make(1, catalog::model::Source::file(original.string()), "IMG_1.jpg", "jpeg",
                                           10, 10, "2024-03-31T10:00:00");
  (void)s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))}));
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"People|Smith, John"})"), R"({"keyword":"People|Smith, John"})");
  EXPECT_EQ(meta_run(s, "keyword.create", R"({"name":"A<B|Fish"})"), R"({"keyword":"A<B|Fish"})");

  json::Value onto = json::Value::object();
  onto.insert("path", original.string());
  const std::string refused = meta_run_value(s, "keyword.export", onto);
  EXPECT_TRUE(refused.starts_with(original.string() + ": ")) << refused;
  EXPECT_EQ(meta_slurp(original), "original bytes");

  json::Value to = json::Value::object();
  to.insert("path", "  " + (scratch.dir / "kw.txt").string() + " ");
  auto written = s.execute("keyword.export", to);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written->find("path"), json::Value((scratch.dir / "kw.txt").string()));
  EXPECT_EQ(json::print(*written->find("captureOneRefuses")), R"(["A<B","Smith, John"])");
  auto text = s.execute("keyword.export", meta_params(R"({"path":"  "})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(meta_slurp(scratch.dir / "kw.txt"), *text->find("text")->if_string());
  EXPECT_EQ(*text->find("keywords"), json::Value(std::uint64_t{4}));
}

// ---- Metadata presets ----

TEST(MetadataPresetCommands, SaveReplaceDeleteApply) {
  Session s;
  fixtures::add_photos(s, 2);
  EXPECT_EQ(meta_run(s, "metadata.savePreset", R"({"name":" Studio ","fields":{"creator":"Ann","keywords":["Sea"]}})"),
            R"([{"fields":{"creator":"Ann","keywords":["Sea"]},"name":"Studio"}])");
  EXPECT_EQ(meta_run(s, "metadata.savePreset", R"({"name":"Other","fields":{}})"),
            R"([{"fields":{"creator":"Ann","keywords":["Sea"]},"name":"Studio"},{"fields":{},"name":"Other"}])");
  EXPECT_EQ(meta_run(s, "metadata.savePreset", R"({"name":"STUDIO","fields":{"title":3}})"),
            R"([{"fields":{"title":3},"name":"STUDIO"},{"fields":{},"name":"Other"}])");
  struct Refusal {
    const char* params;
    const char* message;
  };
  const Refusal refusals[] = {
      {R"({"fields":{}})", "missing `name`"},
      {R"({"name":"x","fields":null})", "`fields` must be an object"},
      {R"({"name":"x","fields":{"Title":"a"}})",
       "unknown field `Title` (title, caption, copyright, copyrightStatus, usageTerms, copyrightUrl, creator, location, city, state, country, keywords)"},
      {R"({"name":"x","fields":{"copyrightStatus":"public"}})", "copyrightStatus \"public\": unknown, copyrighted or publicDomain"},
      {R"({"name":"x"})", "no `fields` and no active photo"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(meta_run(s, "metadata.savePreset", r.params),
              std::string("invalid parameters for `metadata.savePreset`: ") + r.message)
        << r.params;
  }
  // From the active photo: a blank title and an empty keyword list are left out.
  put_meta(s, 2, [](auto& m) {
    m.title = "  ";
    m.city = "Oslo";
    m.copyright_status = catalog::model::CopyrightStatus::Copyrighted;
  });
  s.selection.active = 2;
  auto from_photo = s.execute("metadata.savePreset", meta_params(R"({"name":"Only","only":["keywords","title",5,"city"]})"));
  ASSERT_TRUE(from_photo);
  EXPECT_EQ(json::print((*from_photo->if_array())[2]), R"({"fields":{"city":"Oslo"},"name":"Only"})");
  auto defaults = s.execute("metadata.savePreset", meta_params(R"({"name":"Rights"})"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(json::print((*defaults->if_array())[3]), R"({"fields":{"city":"Oslo","copyrightStatus":"copyrighted"},"name":"Rights"})");

  // Applying: texts replace, keywords add, one "Edit Info" step on the ids.
  EXPECT_EQ(meta_run(s, "metadata.savePreset", R"({"name":"Studio","fields":{"creator":"Ann","keywords":["Sea"]}})").empty(), false);
  put_meta(s, 1, [](auto& m) { m.keywords = {"sea"}; m.creator = "Bob"; });
  ASSERT_TRUE(s.execute("metadata.applyPreset", meta_params(R"({"name":"studio","ids":[1]})")));
  EXPECT_EQ(s.catalog.photo(1)->meta.creator, "Ann");
  EXPECT_EQ(s.undo.back().label, "Edit Info");
  EXPECT_EQ(meta_run(s, "metadata.applyPreset", R"({"name":"none"})"),
            "invalid parameters for `metadata.applyPreset`: no metadata preset `none`");

  s.import_defaults.metadata_preset = "studio";
  EXPECT_FALSE(meta_run(s, "metadata.deletePreset", R"({"name":"STUDIO"})").starts_with("invalid"));
  EXPECT_FALSE(s.import_defaults.metadata_preset);
  EXPECT_EQ(meta_run(s, "metadata.deletePreset", R"({"name":"STUDIO"})"),
            "invalid parameters for `metadata.deletePreset`: no metadata preset `STUDIO`");
}

TEST(MetadataPresetCommands, ApplyToOneBlock) {
  catalog::model::Meta meta;
  meta.keywords = {"Sea"};
  meta.title = "Old";
  meta.caption = "Kept";
  metadata::apply_to(meta, meta_params(R"({"keywords":["sea","Sky",4],"title":"","caption":7,"copyrightStatus":"publicDomain","gps":"1,2","city":"Rome"})"));
  EXPECT_EQ(meta.keywords, (std::vector<std::string>{"Sea", "Sky"}));
  EXPECT_EQ(meta.title, "");
  EXPECT_EQ(meta.caption, "Kept");
  EXPECT_EQ(meta.city, "Rome");
  EXPECT_EQ(meta.copyright_status, catalog::model::CopyrightStatus::PublicDomain);
  EXPECT_FALSE(meta.gps);
}

// ---- Geotagging ----

// Two points of one segment 900 s apart, a third segment later.
constexpr std::string_view kTrack = R"(<gpx><trk><trkseg>
<trkpt lat="10" lon="20"><time>2024-05-01T10:00:00Z</time></trkpt>
<trkpt lat="11" lon="21"><time>2024-05-01T10:15:00Z</time></trkpt>
</trkseg><trkseg>
<trkpt lat="30" lon="179.5"><time>2024-05-01T12:00:00Z</time></trkpt>
<trkpt lat="31" lon="-179.5"><time>2024-05-01T12:10:00Z</time></trkpt>
</trkseg></trk></gpx>)";

std::string geotag(Session& s, std::string_view captured, std::string_view extra) {
  put_captured(s, 1, std::string(captured));
  put_meta(s, 1, [](auto& m) { m.gps.reset(); });
  json::Value params = meta_params(std::string("{") + std::string(extra) + (extra.empty() ? "" : ",") + R"("ids":[1],"dryRun":true})");
  params.insert("gpx", std::string(kTrack));
  auto r = s.execute("photo.autoTagTracklog", params);
  if (!r) return r.error().display();
  const auto& photos = *r->find("photos")->if_array();
  if (photos.empty()) return "outside";
  return json::print(photos[0]);
}

TEST(GeotagCommand, MatchesGapsAndOffsets) {
  Session s;
  fixtures::add_photos(s, 1);
  s.selection.ids = {1};
  struct Case {
    const char* captured;
    const char* extra;
    const char* result;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00", "", R"({"gps":[10.0,20.0],"id":1,"match":"interpolated"})"},
      {"2024-05-01T10:07:30Z", "", R"({"gps":[10.0,20.0],"id":1,"match":"nearest"})"},
      {"2024-05-01T10:07:30Z", R"("maxGap":900)", R"({"gps":[10.5,20.5],"id":1,"match":"interpolated"})"},
      {"2024-05-01T09:59:50Z", R"("maxGap":0)", "outside"},
      {"2024-05-01T09:59:50Z", R"("maxGap":10)", R"({"gps":[10.0,20.0],"id":1,"match":"nearest"})"},
      // Two segments never interpolate, however generous the gap.
      {"2024-05-01T11:00:00Z", R"("maxGap":100000)", R"({"gps":[11.0,21.0],"id":1,"match":"nearest"})"},
      // Across the antimeridian the shorter way round.
      {"2024-05-01T12:05:00Z", "", R"({"gps":[30.5,180.0],"id":1,"match":"interpolated"})"},
      // A zoneless time two hours ahead of UTC.
      {"2024-05-01T12:00:00", R"("offset":2)", R"({"gps":[10.0,20.0],"id":1,"match":"interpolated"})"},
      {"2024-05-01T12:00:00", R"("offset":"+02:00")", R"({"gps":[10.0,20.0],"id":1,"match":"interpolated"})"},
      {"2024-05-01T15:15:00", R"("offset":5.25)", R"({"gps":[10.0,20.0],"id":1,"match":"interpolated"})"},
      {"2024-05-01T00:00:00", R"("offset":-18)", "outside"},
      {"2024-05-01T10:00:00", R"("offset":18.5)", "invalid parameters for `photo.autoTagTracklog`: offset is at most ±18 hours"},
      {"2024-05-01T10:00:00", R"("offset":"five")",
       "invalid parameters for `photo.autoTagTracklog`: can't read offset `five` (e.g. +02:00 or -5)"},
      {"2024-05-01T10:00:00", R"("offset":true)", "invalid parameters for `photo.autoTagTracklog`: offset is `+HH:MM` or a number of hours"},
      {"2024-05-01T10:00:00", R"("maxGap":-1)", "invalid parameters for `photo.autoTagTracklog`: maxGap must be ≥ 0 seconds"},
  };
  for (const Case& c : cases) EXPECT_EQ(geotag(s, c.captured, c.extra), c.result) << c.captured << " " << c.extra;
}

TEST(GeotagCommand, ReportCommitAndSources) {
  MetaScratch scratch;
  Session s;
  fixtures::add_photos(s, 4);
  put_captured(s, 1, "2024-05-01T10:05:00");
  put_captured(s, 2, "2024-05-01T10:10:00Z");
  put_meta(s, 3, [](auto& m) { m.gps = std::pair{1.0, 2.0}; });
  (void)s.catalog.apply(Op(ops::SetCaptured{4, std::nullopt}));
  s.selection.ids = {1};
  const fs::path track = scratch.write("t.gpx", kTrack);
  json::Value params = meta_params(R"({"ids":[1,2,3,4,99],"maxGap":900})");
  params.insert("path", track.string());
  auto r = s.execute("photo.autoTagTracklog", params);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(json::print(*r),
            R"({"assumedUtc":1,"end":"2024-05-01T12:10:00Z","interpolated":2,"nearest":0,"photos":[{"gps":[10.3333333,20.3333333],"id":1,"match":"interpolated"},{"gps":[10.6666667,20.6666667],"id":2,"match":"interpolated"}],"points":4,"skipped":{"hasGps":1,"noTime":1,"outside":0},"start":"2024-05-01T10:00:00Z","tagged":2})");
  EXPECT_EQ(s.undo.back().label, "Auto-Tag from Tracklog");
  EXPECT_EQ(s.catalog.photo(1)->meta.gps, (std::pair{10.3333333, 20.3333333}));
  // Run again with replace: the same positions add no step.
  const std::size_t steps = s.undo.size();
  params.insert("replace", true);
  ASSERT_TRUE(s.execute("photo.autoTagTracklog", params));
  EXPECT_EQ(s.undo.size(), steps);

  EXPECT_EQ(meta_run(s, "photo.autoTagTracklog", R"({"ids":[1]})"),
            "invalid parameters for `photo.autoTagTracklog`: missing `path` (a .gpx file) or `gpx` (its text)");
  EXPECT_EQ(meta_run(s, "photo.autoTagTracklog", R"({"ids":[1],"gpx":"<gpx></gpx>"})"),
            "invalid parameters for `photo.autoTagTracklog`: the track log has no timed track points");
  EXPECT_EQ(meta_run(s, "photo.autoTagTracklog", R"({"ids":[1],"path":"/dev/zero"})"),
            "invalid parameters for `photo.autoTagTracklog`: can't read /dev/zero: not a regular file");
  const fs::path fifo = scratch.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  json::Value from_fifo = meta_params(R"({"ids":[1]})");
  from_fifo.insert("path", fifo.string());
  EXPECT_EQ(meta_run_value(s, "photo.autoTagTracklog", from_fifo),
            "invalid parameters for `photo.autoTagTracklog`: can't read " + fifo.string() + ": not a regular file");
}

// ---- Place names ----

TEST(PlaceNameCommands, BaseAddresses) {
  struct Case {
    const char* base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/x", true}, {"https://", true},          {"http://127.0.0.1:8000/", true},
      {"http://127.0.0.1/", true},     {"http://127.0.0.1", true},  {"http://127.0.0.10/", false},
      {"http://example.org/", false},  {"", false},                 {"ftp://127.0.0.1/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(place_names::base_allowed(c.base), c.allowed) << c.base;
  Session s;
  MetaScratch scratch;
  json::Value params = json::Value::object();
  params.insert("dataset", scratch.dir.string());
  params.insert("base", "http://example.org/");
  EXPECT_EQ(meta_run_value(s, "metadata.downloadPlaceNames", params),
            "invalid parameters for `metadata.downloadPlaceNames`: `base` must be an https:// address");
  auto status = s.execute("metadata.placeNamesStatus", params);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status->find("downloaded"), json::Value(false));
  EXPECT_TRUE(status->find("bytes")->is_null());
  EXPECT_TRUE(status->find("lastDownload")->is_null());
  EXPECT_TRUE(status->find("lastError")->is_null());
}

constexpr std::string_view kCities =
    "1\tOslo\tOslo\t\t59.91273\t10.74609\tP\tPPLC\tNO\t\t12\t\t\t\t700000\t\t\t\t2020-01-01\n"
    "2\tBergen\tBergen\t\t60.39299\t5.32415\tP\tPPLA\tNO\t\t46\t\t\t\t280000\t\t\t\t2020-01-01\n";

TEST(PlaceNameCommands, ReverseFillsEmptyFieldsOnce) {
  MetaScratch scratch;
  scratch.write("cities15000.txt", kCities);
  scratch.write("admin1CodesASCII.txt", "NO.12\tOslo County\tOslo County\t1\nNO.46\tVestland\tVestland\t2\n");
  Session s;
  fixtures::add_photos(s, 4);
  put_meta(s, 1, [](auto& m) { m.gps = std::pair{59.9, 10.7}; m.city = "  "; });
  put_meta(s, 2, [](auto& m) { m.gps = std::pair{60.4, 5.3}; m.city = "Mine"; m.location = "Pier"; });
  put_meta(s, 3, [](auto& m) { m.gps = std::pair{91.0, 5.3}; });
  s.selection.ids = {1};
  json::Value params = meta_params(R"({"ids":[1,2,3,4]})");
  params.insert("dataset", scratch.dir.string());
  json::Value dry = params;
  dry.insert("dryRun", true);
  auto preview = s.execute("metadata.reverseGeocode", dry);
  ASSERT_TRUE(preview) << preview.error().display();
  EXPECT_EQ(*preview->find("looked"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(*preview->find("changed"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(s.catalog.photo(1)->meta.city, "  ");
  auto done = s.execute("metadata.reverseGeocode", params);
  ASSERT_TRUE(done);
  EXPECT_EQ(s.catalog.photo(1)->meta.city, "Oslo");
  EXPECT_EQ(s.catalog.photo(1)->meta.state, "Oslo County");
  EXPECT_EQ(s.catalog.photo(2)->meta.city, "Mine");
  EXPECT_EQ(s.catalog.photo(2)->meta.state, "Vestland");
  EXPECT_EQ(s.catalog.photo(2)->meta.location, "Pier");
  EXPECT_EQ(s.undo.back().label, "Reverse Geocode");
  params.insert("overwrite", true);
  ASSERT_TRUE(s.execute("metadata.reverseGeocode", params));
  EXPECT_EQ(s.catalog.photo(2)->meta.city, "Bergen");
  EXPECT_EQ(s.catalog.photo(2)->meta.location, "Pier");

  EXPECT_EQ(meta_run(s, "metadata.reverseGeocode", R"({"ids":[3,4]})"),
            "invalid parameters for `metadata.reverseGeocode`: none of these photos has a GPS position");
  json::Value missing = meta_params(R"({"ids":[1]})");
  missing.insert("dataset", (scratch.dir / "none").string());
  const std::string refused = meta_run_value(s, "metadata.reverseGeocode", missing);
  EXPECT_TRUE(refused.ends_with(": download the place names first (Photo ▸ Download Place Names)")) << refused;
}

}  // namespace
}  // namespace osprane::engine
