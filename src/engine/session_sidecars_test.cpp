// The session's sidecars on real files, checked with exiftool and xmllint.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "catalog/model/photo.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
namespace ops = catalog::ops;
using catalog::model::ColorLabel;
using catalog::model::Photo;
using catalog::model::PhotoPtr;
using catalog::model::Source;

// The photo commands need a selection even when they name their photos.
json::Value params_ids(std::vector<PhotoId> ids) {
  json::Value list = json::Value::array();
  for (PhotoId id : ids) list.push_back(json::Value(id));
  json::Value out = json::Value::object();
  out.insert("ids", std::move(list));
  return out;
}

void add_file_photo(Session& session, PhotoId id, const fs::path& path,
                    catalog::model::MediaKind kind = catalog::model::MediaKind::Image) {
  Photo photo = Photo::make(id, Source::file(path.native()), path.filename().native(), "jpeg", 64, 48,
                            "2024-01-01T00:00:00");
  photo.kind = kind;
  ASSERT_TRUE(session.catalog.apply(Op(ops::AddPhoto{PhotoPtr::make(std::move(photo))})).has_value());
  session.selection.ids.push_back(id);
  session.selection.active = id;
}

void set_meta(Session& session, PhotoId id, const std::function<void(catalog::model::Meta&)>& change) {
  catalog::model::Meta meta = session.catalog.photo(id)->meta;
  change(meta);
  ASSERT_TRUE(session.commit("Edit", Op(ops::SetMeta{id, meta})).has_value());
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// exiftool's JSON of one file, as a value (the first object of the list).
json::Value exiftool_json(const std::string& args, const fs::path& file) {
  int status = 0;
  const std::string out = testing::run_command("exiftool -j " + args + " '" + file.native() + "'", &status);
  EXPECT_EQ(status, 0) << out;
  auto value = json::from_text<json::Value>(out);
  if (!value || !value->if_array() || value->if_array()->empty()) {
    ADD_FAILURE() << "exiftool said: " << out;
    return json::Value::object();
  }
  return value->if_array()->front();
}

std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  if (found == nullptr) return "<absent>";
  if (const std::string* s = found->if_string()) return *s;
  return json::to_text(*found);
}

TEST(SessionSidecars, SaveRoundTripWithOtherPrograms) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  OSPRANE_REQUIRE_TOOL("xmllint");
  testing::TempDir dir;
  const fs::path jpeg = dir.path() / "IMG_1.jpg";
  fs::copy_file(data / "images/jpeg/ljt_testimgint.jpg", jpeg);
  Session session;
  add_file_photo(session, 1, jpeg);
  ASSERT_TRUE(session.commit("Rate", Op(ops::SetRating{1, 4})).has_value());
  ASSERT_TRUE(session.commit("Label", Op(ops::SetLabel{1, ColorLabel::Green})).has_value());
  set_meta(session, 1, [](auto& m) {
    m.title = "Harbour at dawn";
    m.keywords = {"boats", "sea"};
  });

  auto saved = session.execute("photo.saveMetadataToFile", params_ids({1}));
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  const fs::path sidecar = dir.path() / "IMG_1.xmp";
  EXPECT_EQ(text_at(*saved, "written"), json::to_text(json::to_value(std::vector<std::string>{sidecar.native()})));
  int status = 0;
  testing::run_command("xmllint --noout '" + sidecar.native() + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  json::Value read = exiftool_json("-XMP:Rating -XMP:Label -XMP-dc:Title -XMP-dc:Subject", sidecar);
  EXPECT_EQ(text_at(read, "Rating"), "4");
  EXPECT_EQ(text_at(read, "Label"), "Green");
  EXPECT_EQ(text_at(read, "Title"), "Harbour at dawn");
  EXPECT_EQ(text_at(read, "Subject"), R"(["boats","sea"])");

  // Another program adds its own properties; ours change, theirs stay.
  testing::run_command("exiftool -q -overwrite_original -XMP-photoshop:City=X -XMP-crs:Exposure2012=+1.00 '" +
                           sidecar.native() + "'",
                       &status);
  ASSERT_EQ(status, 0);
  set_meta(session, 1, [](auto& m) { m.title = "Harbour at noon"; });
  saved = session.execute("photo.saveMetadataToFile", params_ids({1}));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(text_at(*saved, "merged"), json::to_text(json::to_value(std::vector<std::string>{sidecar.native()})));
  read = exiftool_json("-XMP-dc:Title -XMP-crs:Exposure2012 -XMP-photoshop:City", sidecar);
  EXPECT_EQ(text_at(read, "Title"), "Harbour at noon");
  EXPECT_EQ(text_at(read, "Exposure2012"), "+1.00");
  // The city is one of the library's own fields: the library has none, so
  // the sidecar says none (read it into the library first to keep it).
  EXPECT_EQ(text_at(read, "City"), "<absent>");
  testing::run_command("xmllint --noout '" + sidecar.native() + "' 2>&1", &status);
  EXPECT_EQ(status, 0);

  set_meta(session, 1, [](auto& m) { m.title.clear(); });
  ASSERT_TRUE(session.execute("photo.saveMetadataToFile", params_ids({1})).has_value());
  read = exiftool_json("-XMP-dc:Title -XMP-crs:Exposure2012", sidecar);
  EXPECT_EQ(text_at(read, "Title"), "<absent>");
  EXPECT_EQ(text_at(read, "Exposure2012"), "+1.00");

  // Broken XML is kept aside under a dated name, then replaced.
  std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << "<x:xmpmeta><rdf:RDF>broken";
  saved = session.execute("photo.saveMetadataToFile", params_ids({1}));
  ASSERT_TRUE(saved.has_value());
  const fs::path backup = dir.path() / "IMG_1.xmp.bak-20260930T120000";
  EXPECT_EQ(slurp(backup), "<x:xmpmeta><rdf:RDF>broken");
  const json::Value* backups = saved->find("backups");
  ASSERT_TRUE(backups && backups->if_array() && backups->if_array()->size() == 1);
  EXPECT_EQ(text_at(backups->if_array()->front(), "backup"), backup.native());
  testing::run_command("xmllint --noout '" + sidecar.native() + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text_at(exiftool_json("-XMP:Rating", sidecar), "Rating"), "4");
}

TEST(SessionSidecars, SaveChoosesTheFileToUpdate) {
  testing::TempDir dir;
  Session session;
  const fs::path raw = dir.path() / "IMG_1.CR3";
  const fs::path jpeg = dir.path() / "IMG_1.JPG";
  const fs::path lone = dir.path() / "IMG_2.JPG";
  for (const auto& p : {raw, jpeg, lone}) std::ofstream(p) << "x";
  add_file_photo(session, 1, raw, catalog::model::MediaKind::Raw);
  add_file_photo(session, 2, jpeg);
  add_file_photo(session, 3, lone);
  Photo copy = *session.catalog.photo(3);
  copy.id = 4;
  copy.copy_of = 3;
  ASSERT_TRUE(session.catalog.apply(Op(ops::AddPhoto{PhotoPtr::make(std::move(copy))})).has_value());
  // An existing upper-case sidecar is updated, not joined by a new one.
  std::ofstream(dir.path() / "IMG_2.XMP") << "";

  auto saved = session.execute("photo.saveMetadataToFile", params_ids({1, 2, 3, 4}));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(text_at(*saved, "written"),
            json::to_text(json::to_value(std::vector<std::string>{
                (dir.path() / "IMG_1.xmp").native(), (dir.path() / "IMG_1.JPG.xmp").native(),
                (dir.path() / "IMG_2.XMP").native()})));
  EXPECT_EQ(text_at(*saved, "failed"),
            R"([{"error":"IMG_2.JPG is a virtual copy: its settings live only in the library","id":4}])");
  EXPECT_FALSE(fs::exists(dir.path() / "IMG_2.xmp") && !fs::equivalent(dir.path() / "IMG_2.xmp", dir.path() / "IMG_2.XMP"));
}

TEST(SessionSidecars, AutoWriteWaitsAndRetries) {
  testing::TempDir dir;
  const fs::path jpeg = dir.path() / "IMG_1.jpg";
  std::ofstream(jpeg) << "x";
  Session session;
  add_file_photo(session, 1, jpeg);
  session.xmp_auto_write = true;
  // A folder in the sidecar's place makes every write fail, even for root.
  fs::create_directory(dir.path() / "IMG_1.xmp");
  auto rate = [](Session& s) -> CommandResult {
    if (auto c = s.commit("Rate", Op(ops::SetRating{1, 3})); !c) return std::unexpected(c.error());
    return json::Value();
  };
  ASSERT_TRUE(session.run_command("Rate", rate).has_value());
  EXPECT_EQ(session.unsaved_sidecars, std::set<PhotoId>{1});
  auto retried = session.execute("library.retrySidecars", json::Value::object());
  ASSERT_TRUE(retried);
  EXPECT_EQ(json::to_text(*retried), R"({"waiting":1,"written":0})");
  fs::remove(dir.path() / "IMG_1.xmp");
  retried = session.execute("library.retrySidecars", json::Value::object());
  ASSERT_TRUE(retried);
  EXPECT_EQ(json::to_text(*retried), R"({"waiting":0,"written":1})");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "IMG_1.xmp"));
  // Auto-write off empties the waiting set at the next retry.
  session.unsaved_sidecars.insert(1);
  session.xmp_auto_write = false;
  EXPECT_EQ(session.retry_unsaved_sidecars(), 0u);
  EXPECT_TRUE(session.unsaved_sidecars.empty());
}

TEST(SessionSidecars, AutoWriteAfterOutermostWork) {
  testing::TempDir dir;
  const fs::path jpeg = dir.path() / "IMG_1.jpg";
  std::ofstream(jpeg) << "x";
  Session session;
  add_file_photo(session, 1, jpeg);
  auto rate = [](Session& s) -> CommandResult {
    if (auto c = s.commit("Rate", Op(ops::SetRating{1, 2})); !c) return std::unexpected(c.error());
    return json::Value();
  };
  ASSERT_TRUE(session.run_command("Rate", rate));
  EXPECT_FALSE(fs::exists(dir.path() / "IMG_1.xmp"));  // auto-write is off
  session.xmp_auto_write = true;
  session.skip_sidecars_once = true;
  ASSERT_TRUE(session.run_command("Rate", rate));
  EXPECT_FALSE(fs::exists(dir.path() / "IMG_1.xmp"));  // skipped once
  ASSERT_TRUE(session.run_command("Rate", rate));
  EXPECT_TRUE(fs::exists(dir.path() / "IMG_1.xmp"));
  // Preferences: toggling, naming and their refusals.
  EXPECT_EQ(json::to_text(*session.execute("library.toggleAutoWriteXmp", json::Value::object())),
            R"({"autoWrite":false,"naming":"stem"})");
  auto bad = session.execute("library.xmpPreferences", *json::from_text<json::Value>(R"({"naming":"Stem"})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("unknown naming `Stem` (stem|full)"), std::string::npos);
  EXPECT_EQ(json::to_text(*session.execute("library.xmpPreferences",
                                           *json::from_text<json::Value>(R"({"naming":"full","autoWrite":1})"))),
            R"({"autoWrite":false,"naming":"full"})");
  EXPECT_EQ(json::to_text(*session.execute("library.retrySidecars", json::Value::object())),
            R"({"waiting":0,"written":0})");
}

TEST(SessionSidecars, PreferencesAreSavedWithTheLibrary) {
  fixtures::MemLibrary lib;
  Session& session = lib.session;
  auto read_only = session.execute("library.xmpPreferences", json::Value::object());
  ASSERT_TRUE(read_only);
  EXPECT_FALSE(lib.folder->file("prefs.json"));
  auto toggled = session.execute("library.toggleAutoWriteXmp", json::Value::object());
  ASSERT_TRUE(toggled);
  EXPECT_EQ(json::to_text(*toggled), R"({"autoWrite":true,"naming":"stem"})");
  auto saved = lib.folder->file("prefs.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(R"("autoWrite": true)"), std::string::npos) << *saved;
  ASSERT_TRUE(session.execute("library.xmpPreferences", *json::from_text<json::Value>(R"({"naming":"full"})")));
  EXPECT_NE(lib.folder->file("prefs.json")->find(R"("naming": "full")"), std::string::npos);
}

TEST(SessionSidecars, ReadFromOtherProgramsSidecars) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  testing::TempDir dir;
  Session session;
  session.xmp_auto_write = true;
  std::vector<PhotoId> ids;
  std::vector<fs::path> sidecars;
  PhotoId next = 1;
  for (const auto& entry : fs::directory_iterator(data / "xmp")) {
    if (entry.path().extension() != ".xmp") continue;
    const fs::path jpeg = dir.path() / (entry.path().stem().native() + ".jpg");
    fs::copy_file(data / "images/jpeg/ljt_testimgint.jpg", jpeg);
    fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    sidecars.push_back(dir.path() / entry.path().filename());
    add_file_photo(session, next, jpeg);
    ids.push_back(next++);
  }
  ASSERT_FALSE(ids.empty());
  std::map<fs::path, fs::file_time_type> before;
  for (const auto& s : sidecars) before[s] = fs::last_write_time(s);
  const std::size_t undo_before = session.undo.size();

  auto result = session.execute("photo.readMetadataFromFile", params_ids(ids));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(session.undo.size(), undo_before + 1);
  EXPECT_EQ(session.undo.back().label, "Read Metadata from File");
  EXPECT_EQ(text_at(*result, "failed"), "[]");
  for (const auto& s : sidecars) EXPECT_EQ(fs::last_write_time(s), before[s]) << s;

  for (std::size_t i = 0; i < ids.size(); ++i) {
    const json::Value expected = exiftool_json("-XMP:Rating -XMP:Label -XMP-dc:Subject", sidecars[i]);
    const auto photo = session.catalog.photo(ids[i]);
    const std::string rating = text_at(expected, "Rating");
    EXPECT_EQ(std::to_string(photo->rating), rating == "<absent>" ? "0" : rating) << sidecars[i];
    const std::string label = text_at(expected, "Label");
    EXPECT_EQ(photo->label ? std::string(catalog::model::display_name(*photo->label)) : "<absent>", label)
        << sidecars[i];
    std::set<std::string> want;
    if (const json::Value* subject = expected.find("Subject")) {
      if (const auto* list = subject->if_array()) {
        for (const auto& s : *list) want.insert(s.if_string() ? *s.if_string() : json::to_text(s));
      } else {
        want.insert(text_at(expected, "Subject"));
      }
    }
    const std::set<std::string> got(photo->meta.keywords.begin(), photo->meta.keywords.end());
    EXPECT_EQ(got, want) << sidecars[i];
  }
}

TEST(SessionSidecars, ReadWithoutPackets) {
  testing::TempDir dir;
  const fs::path jpeg = dir.path() / "IMG_1.jpg";
  std::ofstream(jpeg) << "x";
  Session session;
  add_file_photo(session, 1, jpeg);
  auto result = session.execute("photo.readMetadataFromFile", params_ids({1}));
  ASSERT_TRUE(result);
  EXPECT_EQ(json::to_text(*result),
            R"({"failed":[{"error":"no XMP sidecar or embedded XMP","id":1}],"read":[]})");
  EXPECT_TRUE(session.undo.empty());
}

}  // namespace
}  // namespace osprane::engine
