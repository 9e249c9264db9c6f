// photo.inspect, photo.allMetadata and the listings, with exiftool as the
// oracle for the tags of real files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/testing/shared_data.h"
#include "engine/cmd/query.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

using catalog::Op;
namespace ops = catalog::ops;

json::Value query_params_of(std::string_view text) { return *json::parse(text); }

std::string query_run(Session& s, std::string_view id, std::string_view params) {
  auto r = s.execute(id, query_params_of(params));
  return r ? json::print(*r) : r.error().display();
}

TEST(PhotoQueries, InspectAddsAlbumsHistoryAndStack) {
  Session s;
  fixtures::add_photos(s, 3);
  s.selection = view::Selection::single(2);
  auto plain = s.execute("photo.inspect", query_params_of("{}"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain->find("albums"), json::Value::array());
  EXPECT_EQ(*plain->find("history"), json::Value::array());
  EXPECT_FALSE(plain->find("stack"));
  query_run(s, "album.create", R"({"addSelected":true})");
  query_run(s, "photo.rotateRight", "{}");
  query_run(s, "stack.group", R"({"ids":[2,3],"collapsed":false})");
  auto full = s.execute("photo.inspect", query_params_of(R"({"id":3})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(json::print(*full->find("stack")), R"({"collapsed":false,"id":1,"photos":[2,3],"position":1})");
  auto two = s.execute("photo.inspect", query_params_of(R"({"id":"3"})"));
  EXPECT_EQ(json::print(*two->find("albums")), "[1]");
  EXPECT_EQ(json::print(*two->find("history")), R"(["Rotate"])");
  EXPECT_EQ(query_run(s, "photo.inspect", R"({"id":7})"), "invalid parameters for `photo.inspect`: no such photo 7");
  s.selection = {};
  EXPECT_EQ(query_run(s, "photo.inspect", R"({"id":7.5})"), "invalid parameters for `photo.inspect`: no photo");
}

TEST(PhotoQueries, HistoryAndAlbumListings) {
  Session s;
  fixtures::add_photos(s, 2);
  s.selection = view::Selection::single(1);
  EXPECT_EQ(query_run(s, "history.list", "{}"), R"({"cursor":null,"history":[],"versions":[]})");
  for (int i = 0; i < 3; ++i) query_run(s, "photo.flipVertical", "{}");
  EXPECT_EQ(query_run(s, "history.list", "{}"), R"({"cursor":2,"history":["Flip","Flip","Flip"],"versions":[]})");
  EXPECT_EQ(query_run(s, "albums.list", "{}"), "[]");
  query_run(s, "album.create", R"({"name":"F","folder":true})");
  query_run(s, "album.create", R"({"name":"A","parent":1})");
  EXPECT_EQ(query_run(s, "albums.list", "{}"),
            R"([{"children":[{"children":[],"count":0,"cover":null,"folder":false,"id":2,"name":"A"}],)"
            R"("count":0,"cover":null,"folder":true,"id":1,"name":"F"}])");
  auto got = s.execute("develop.get", query_params_of("{}"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->find("process"), json::Value(std::uint64_t{2}));
  auto controls = s.execute("develop.controls", query_params_of(R"({"section":"nowhere"})"));
  auto light = s.execute("develop.controls", query_params_of(R"({"section":"light"})"));
  ASSERT_TRUE(controls && light);
  EXPECT_GT(controls->if_array()->size(), light->if_array()->size());
}

TEST(PhotoQueries, DemoPhotoAndMissingFile) {
  Session s;
  auto demo = catalog::model::Photo::make(1, catalog::model::Source::demo(3), "demo", "demo", 10, 10,
                                          "2024-01-01T00:00:00");
  s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(demo))})).value();
  fixtures::add_photos(s, 0);
  auto missing = *fixtures::plain_photo(2);
  missing.source = catalog::model::Source::file("/nowhere/IMG_2.jpg");
  s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(missing))})).value();
  EXPECT_EQ(query_run(s, "photo.allMetadata", R"({"id":1})"),
            R"({"exif":[],"note":"a generated demo photo has no file","xmp":[]})");
  EXPECT_EQ(query_run(s, "photo.allMetadata", R"({"id":2})"),
            "invalid parameters for `photo.allMetadata`: /nowhere/IMG_2.jpg: No such file or directory");
  EXPECT_TRUE(s.execute("photo.inspect", query_params_of(R"({"id":2})")));
}

TEST(PhotoQueries, OwnSettingsPropertyIsLeftOut) {
  const std::string packet =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:qv="http://osprane.app/ns/1.0/")"
      R"( qv:settings="{}"><dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li>c</rdf:li>)"
      R"(</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>)";
  const std::vector<std::uint8_t> no_file;
  auto rows = cmd::metadata_rows(no_file, packet);
  EXPECT_EQ(json::print(*rows.find("xmp")), R"([{"name":"dc:subject","value":"a; b; c"}])");
  const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE1, 0x00};
  EXPECT_EQ(json::print(cmd::metadata_rows(junk, std::nullopt)), R"({"exif":[],"xmp":[]})");
}

// exiftool's family-1 group of the directories the dump names.
const std::map<std::string, std::string> kDumpGroups = {{"IFD0", "TIFF"}, {"ExifIFD", "EXIF"}, {"GPS", "GPS"}};

// Offsets, pointers and embedded blocks the dump leaves out on purpose.
const std::set<std::uint64_t> kNotListed = {273, 279, 324, 325, 330, 513, 514, 700, 33723, 34665, 34675, 34853, 40965};

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// exiftool names a property by its own short name for the namespace
// (xmpMM where the file may write xapMM) and names a structure's fields by
// joining them to the structure's name; the dump keeps the file's prefix
// and lists fields under their structure (or an array of structures under
// the array). So the property's local name must start with the local name
// of a property of ours.
bool xmp_listed(const std::string& exiftool_id, const std::set<std::string>& ours) {
  // Namespaces exiftool does not know keep their prefix inside the id.
  const std::string id = ascii_lowered(exiftool_id.substr(exiftool_id.rfind(':') + 1));
  for (const auto& name : ours) {
    const std::string first = name.substr(0, name.find('/'));
    const std::string local = ascii_lowered(first.substr(first.find(':') + 1));
    if (!local.empty() && id.starts_with(local)) return true;
  }
  return false;
}

// Packets the dump cannot compare: an extended packet spread over several
// blocks (exiftool joins them, the dump reads the main packet) and packets
// written in UTF-16 (the container reader hands back UTF-8 only).
bool xmp_comparable(const std::string& exiftool_json, const std::set<std::string>& ours) {
  if (ours.contains("xmpNote:HasExtendedXMP")) return false;
  return ours.size() > 0 || exiftool_json.find("XMP-x:XMPToolkit") == std::string::npos ||
         exiftool_json.find("Image::ExifTool") == std::string::npos;
}

TEST(PhotoQueries, AllMetadataAgreesWithExiftool) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  const auto folder = data / "metadata";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << folder << " is absent";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".jpg" || ext == ".tif")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  Session s;
  PhotoId next = 1;
  std::size_t tags_checked = 0;
  std::size_t xmp_checked = 0;
  for (const auto& path : files) {
    auto photo = *fixtures::plain_photo(next);
    photo.source = catalog::model::Source::file(path.string());
    s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))})).value();
    auto dump = s.execute("photo.allMetadata", query_params_of("{\"id\":" + std::to_string(next) + "}"));
    ++next;
    ASSERT_TRUE(dump) << path << ": " << dump.error().display();
    std::set<std::pair<std::string, std::uint64_t>> ours;
    for (const auto& row : *dump->find("exif")->if_array()) {
      ours.emplace(*row.find("group")->if_string(), *row.find("tag")->if_u64());
    }
    std::set<std::string> our_xmp;
    for (const auto& row : *dump->find("xmp")->if_array()) our_xmp.insert(*row.find("name")->if_string());
    const std::string text = testing::run_command("exiftool -j -G1 -D '" + path.string() + "' 2>/dev/null");
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed && parsed->is_array() && !parsed->if_array()->empty()) << path;
    for (const auto& [key, value] : *parsed->if_array()->front().if_object()) {
      const auto colon = key.find(':');
      if (colon == std::string::npos || !value.is_object()) continue;
      const std::string group = key.substr(0, colon);
      const json::Value* id = value.find("id");
      if (auto g = kDumpGroups.find(group);
          g != kDumpGroups.end() && id && id->if_u64() && !kNotListed.contains(*id->if_u64())) {
        EXPECT_TRUE(ours.contains({g->second, *id->if_u64()}))
            << path.filename() << ": " << key << " (" << *id->if_u64() << ") missing from group " << g->second;
        ++tags_checked;
      }
      if (group.starts_with("XMP-") && id && id->if_string() && xmp_comparable(text, our_xmp)) {
        const std::string prefix = group.substr(4);
        // Syntax names, never properties; and the program's own.
        if (prefix == "x" || prefix == "rdf" || prefix == "qv") continue;
        EXPECT_TRUE(xmp_listed(*id->if_string(), our_xmp))
            << path.filename() << ": XMP " << prefix << ":" << *id->if_string() << " missing";
        ++xmp_checked;
      }
    }
  }
  EXPECT_GT(tags_checked, 100u);
  EXPECT_GT(xmp_checked, 20u);
}

}  // namespace
}  // namespace osprane::engine

namespace osprane::engine {
namespace {

// With automatic XMP writing on, a rating reaches the photo's sidecar,
// while a face-box edit leaves the sidecar untouched (its bytes and time).
TEST(OrganisingSidecars, RateWritesFaceBoxesDoNot) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  testing::TempDir dir;
  const auto jpeg = dir.path() / "IMG_1.jpg";
  std::ofstream(jpeg) << "x";
  Session s;
  auto photo = *fixtures::plain_photo(1);
  photo.source = catalog::model::Source::file(jpeg.native());
  meta::Region face;
  face.kind = meta::RegionKind::face();
  face.rect = {0.1, 0.1, 0.5, 0.5};
  photo.meta.regions = {face};
  s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))})).value();
  s.selection = view::Selection::single(1);
  s.xmp_auto_write = true;
  ASSERT_EQ(query_run(s, "photo.rate", R"({"rating":4})"), R"({"changed":1})");
  const auto sidecar = dir.path() / "IMG_1.xmp";
  ASSERT_TRUE(std::filesystem::exists(sidecar));
  const std::string rating = testing::run_command("exiftool -s3 -XMP:Rating '" + sidecar.native() + "'");
  EXPECT_EQ(rating, "4\n");
  const auto bytes = testing::read_file(sidecar);
  const auto time = std::filesystem::last_write_time(sidecar);
  ASSERT_EQ(query_run(s, "photo.setRegion", R"({"index":0,"rect":{"x0":0.2,"y0":0.2,"x1":0.6,"y1":0.6}})"),
            R"({"rect":{"x0":0.2,"x1":0.6,"y0":0.2,"y1":0.6}})");
  ASSERT_EQ(query_run(s, "photo.removeRegion", R"({"index":0})"), R"({"removed":null})");
  EXPECT_EQ(testing::read_file(sidecar), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(sidecar), time);
}

}  // namespace
}  // namespace osprane::engine

namespace osprane::engine {
namespace {

TEST(PhotoQueries, PresetsListTheSessionsList) {
  Session s;
  // A new session lists the built-in looks.
  EXPECT_EQ(json::parse(query_run(s, "presets.list", "{}"))->if_array()->size(), 41u);
  s.presets.clear();
  EXPECT_EQ(query_run(s, "presets.list", "{}"), "[]");
  develop::presets::Preset mine;
  mine.id = "user.warm";
  mine.name = "Warm";
  mine.group = "Mine";
  mine.favorite = true;
  s.presets.push_back(mine);
  EXPECT_EQ(query_run(s, "presets.list", R"({"ignored":1})"),
            R"([{"builtin":false,"favorite":true,"group":"Mine","id":"user.warm","name":"Warm"}])");
}

}  // namespace
}  // namespace osprane::engine
