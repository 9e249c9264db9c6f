// DNG conversion, duplicates and reloading against real files in a
// temporary folder: the name sequences, the proof that a written DNG holds
// the raw's samples, the skip reasons, one undo step per run, and the
// catalog following a file changed on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/shared_data.h"
#include "engine/cmd/convert.h"
#include "engine/media.h"
#include "engine/session.h"
#include "engine/testing/dng_files.h"
#include "json/value.h"
#include "raw/decode.h"

namespace osprane::engine::cmd::convert {
namespace {

namespace fs = std::filesystem;
using catalog::model::MediaKind;
using catalog::model::Photo;
using catalog::model::PhotoId;
using catalog::model::PhotoPtr;

void cf_save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> cf_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small raw file the decoder reads (a DNG made by the writer, uncompressed).
std::vector<std::uint8_t> cf_raw_bytes() {
  file_fixtures::DngSpec spec;
  spec.width = 96;
  spec.height = 64;
  return file_fixtures::dng_file(spec);
}

Photo cf_photo(PhotoId id, const fs::path& path, MediaKind kind, std::string format) {
  Photo photo = Photo::make(id, catalog::model::Source::file(path.string()), path.filename().string(), format, 96,
                            64, "2024-01-01T00:00:00");
  photo.kind = kind;
  return photo;
}

void cf_add(Session& session, Photo photo) {
  ASSERT_TRUE(session.catalog.apply(catalog::Op(catalog::ops::AddPhoto{PhotoPtr::make(std::move(photo))})));
}

// The array at `key` (empty when there is none).
const json::Value::Array& cf_list(const json::Value& result, std::string_view key) {
  static const json::Value::Array none;
  const json::Value* v = result.find(key);
  return v && v->if_array() ? *v->if_array() : none;
}

json::Value cf_ids(std::initializer_list<PhotoId> ids) {
  json::Value list = json::Value::array();
  for (PhotoId id : ids) list.push_back(id);
  json::Value params = json::Value::object();
  params.insert("ids", std::move(list));
  return params;
}

TEST(ConvertNames, SequencesNeverStartOverAndKeepTheirCase) {
  struct Case {
    const char* raw;
    std::vector<const char*> dng;
  };
  const Case cases[] = {
      {"/p/IMG_0101.CR3", {"/p/IMG_0101.dng", "/p/IMG_0101-2.dng", "/p/IMG_0101-3.dng"}},
      {"a.NEF", {"a.dng", "a-2.dng"}},
      {"/p/.hidden", {"/p/.hidden.dng"}},
  };
  for (const Case& c : cases) {
    DngNames names = dng_names(c.raw);
    for (const char* want : c.dng) EXPECT_EQ(names.next(), fs::path(want)) << c.raw;
  }
  DngNames skipping = dng_names("/p/x.ARW");
  skipping.skip(3);
  EXPECT_EQ(skipping.next(), fs::path("/p/x-4.dng"));

  struct CopyCase {
    const char* original;
    std::uint64_t n;
    const char* want;
  };
  const CopyCase copies[] = {
      {"/f/IMG_7.JPG", 1, "/f/IMG_7-copy.JPG"},
      {"/f/IMG_7.JPG", 2, "/f/IMG_7-copy-2.JPG"},
      {"/f/IMG_7.JPG", 3, "/f/IMG_7-copy-3.JPG"},
      {"/f/NOTES", 1, "/f/NOTES-copy"},
      {"/f/archive.tar.gz", 2, "/f/archive.tar-copy-2.gz"},
  };
  for (const CopyCase& c : copies) EXPECT_EQ(copy_name(c.original, c.n), fs::path(c.want)) << c.original;
}

TEST(ConvertDng, WritesTheSameSamplesUnderTheFirstFreeName) {
  osprane::testing::TempDir dir;
  const fs::path raw = dir.path() / "a.NEF";
  const auto bytes = cf_raw_bytes();
  cf_save(raw, bytes);
  cf_save(dir.path() / "a.dng", {1, 2, 3});
  cf_save(dir.path() / "a-2.dng", {4});

  const auto written = write_dng_with(nullptr, raw.string(), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (dir.path() / "a-3.dng").string());
  // The files already there are untouched, the raw too.
  EXPECT_EQ(cf_read(dir.path() / "a.dng"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(cf_read(dir.path() / "a-2.dng"), (std::vector<std::uint8_t>{4}));
  EXPECT_EQ(cf_read(raw), bytes);

  const auto source = raw::decode(io::Bytes(bytes));
  const auto dng_bytes = cf_read(*written);
  const auto dng = raw::decode(io::Bytes(dng_bytes));
  ASSERT_TRUE(source && dng);
  EXPECT_TRUE(source->data == dng->data);
  EXPECT_EQ(dng->width, source->width);
  EXPECT_EQ(dng->height, source->height);
}

TEST(ConvertDng, FailuresLeaveNothingBehind) {
  osprane::testing::TempDir dir;
  const fs::path junk = dir.path() / "b.NEF";
  cf_save(junk, std::vector<std::uint8_t>(300, 0x42));
  const auto refused = write_dng_with(nullptr, junk.string(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind(junk.string() + ": ", 0), 0u) << refused.error();

  const auto missing = write_dng_with(nullptr, (dir.path() / "gone.NEF").string(), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind((dir.path() / "gone.NEF").string() + ": ", 0), 0u) << missing.error();

  // A reader's own text is passed on unchanged.
  const OriginalReader reader = [](const std::string&) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::unexpected(std::string("offline volume"));
  };
  const auto offline = write_dng_with(&reader, junk.string(), "");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "offline volume");

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // b.NEF alone: no DNG, no temporary file
}

TEST(ConvertDng, CommandSkipsWithReasonsAndUndoesInOneStep) {
  osprane::testing::TempDir dir;
  const auto bytes = cf_raw_bytes();
  cf_save(dir.path() / "one.CR2", bytes);
  cf_save(dir.path() / "two.NEF", bytes);
  Session session;
  cf_add(session, cf_photo(1, dir.path() / "one.CR2", MediaKind::Raw, "CR2"));
  cf_add(session, cf_photo(2, dir.path() / "x.jpg", MediaKind::Image, "JPEG"));
  Photo copy = cf_photo(3, dir.path() / "one.CR2", MediaKind::Raw, "CR2");
  copy.copy_of = 1;
  cf_add(session, copy);
  cf_add(session, cf_photo(4, dir.path() / "y.dng", MediaKind::Raw, "dNg"));
  Photo demo = cf_photo(5, "unused", MediaKind::Raw, "CR2");
  demo.source = catalog::model::Source::demo(2);
  cf_add(session, demo);
  cf_add(session, cf_photo(6, dir.path() / "two.NEF", MediaKind::Raw, "NEF"));

  // The selection rule holds whatever `ids` says.
  session.selection.ids = {1};
  const auto result = session.execute("photo.convertToDng", cf_ids({1, 2, 3, 4, 5, 99, 6}));
  ASSERT_TRUE(result) << result.error().display();
  const std::string one = (dir.path() / "one.dng").string();
  const std::string two = (dir.path() / "two.dng").string();
  const auto& converted = cf_list(*result, "converted");
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(*converted[0].find("path")->if_string(), one);
  EXPECT_EQ(*converted[0].find("original")->if_string(), (dir.path() / "one.CR2").string());
  EXPECT_EQ(*converted[1].find("path")->if_string(), two);
  const auto& skipped = cf_list(*result, "skipped");
  const std::vector<std::pair<PhotoId, std::string>> want = {
      {2, "not a raw photo"}, {3, "a virtual copy"}, {4, "already a DNG"}, {5, "not a file"}};
  ASSERT_EQ(skipped.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& entry = *skipped[i].if_array();
    EXPECT_EQ(*entry[0].if_u64(), want[i].first);
    EXPECT_EQ(*entry[1].if_string(), want[i].second);
  }

  // Master, copy and the second raw all point at their DNGs, as DNG.
  for (const auto& [id, path] : std::vector<std::pair<PhotoId, std::string>>{{1, one}, {3, one}, {6, two}}) {
    const auto photo = session.catalog.photo(id);
    EXPECT_EQ(*photo->source.path(), path) << id;
    EXPECT_EQ(photo->format, "DNG") << id;
  }
  ASSERT_EQ(session.undo.back().label, "Convert 2 Photos to DNG");
  const std::size_t steps = session.undo.size();
  ASSERT_TRUE(session.execute("edit.undo", json::Value::object()));
  EXPECT_EQ(session.undo.size(), steps - 1);
  EXPECT_EQ(*session.catalog.photo(1)->source.path(), (dir.path() / "one.CR2").string());
  EXPECT_EQ(*session.catalog.photo(3)->source.path(), (dir.path() / "one.CR2").string());
  EXPECT_EQ(*session.catalog.photo(6)->source.path(), (dir.path() / "two.NEF").string());
  EXPECT_EQ(session.catalog.photo(6)->format, "NEF");
  EXPECT_TRUE(fs::exists(one));
  EXPECT_TRUE(fs::exists(two));

  // Nothing to convert: success, no undo step.
  const std::size_t before = session.undo.size();
  const auto nothing = session.execute("photo.convertToDng", cf_ids({2, 4}));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(cf_list(*nothing, "converted").size(), 0u);
  EXPECT_EQ(session.undo.size(), before);
}

TEST(Duplicate, CopiesFilesBesideTheOriginalsInOneStep) {
  osprane::testing::TempDir dir;
  cf_save(dir.path() / "IMG_7.JPG", {9, 9, 9});
  cf_save(dir.path() / "IMG_7-copy.JPG", {1});
  cf_save(dir.path() / "NOTES", {5});
  Session session;
  Photo first = cf_photo(1, dir.path() / "IMG_7.JPG", MediaKind::Image, "JPEG");
  first.content_hash = "abc";
  first.versions.push_back({"named", "2024-01-01T00:00:00", first.develop, false});
  first.versions.push_back({"auto", "2024-01-01T00:00:00", first.develop, true});
  first.copy_of = 7;
  first.copy_name = "Copy 1";
  cf_add(session, first);
  cf_add(session, cf_photo(2, dir.path() / "NOTES", MediaKind::Image, "JPEG"));
  catalog::model::Album plain;
  plain.id = 1;
  plain.name = "Trip";
  plain.photos = {2, 1};
  ASSERT_TRUE(session.catalog.apply(catalog::Op(catalog::ops::AddAlbum{plain})));
  const std::size_t steps = session.undo.size();

  session.selection.ids = {1};
  const auto result = session.execute("photo.duplicate", cf_ids({1, 2}));
  ASSERT_TRUE(result) << result.error().display();
  const auto& ids = cf_list(*result, "ids");
  ASSERT_EQ(ids.size(), 2u);
  const PhotoId a = *ids[0].if_u64();
  const PhotoId b = *ids[1].if_u64();
  const auto dup = session.catalog.photo(a);
  EXPECT_EQ(*dup->source.path(), (dir.path() / "IMG_7-copy-2.JPG").string());
  EXPECT_EQ(dup->file_name, "IMG_7-copy-2.JPG");
  EXPECT_EQ(dup->content_hash, "abc:dup" + std::to_string(a));
  EXPECT_FALSE(dup->copy_of);
  EXPECT_FALSE(dup->copy_name);
  ASSERT_EQ(dup->versions.size(), 1u);
  EXPECT_EQ(dup->versions[0].name, "named");
  EXPECT_EQ(cf_read(dir.path() / "IMG_7-copy-2.JPG"), (std::vector<std::uint8_t>{9, 9, 9}));
  EXPECT_EQ(cf_read(dir.path() / "IMG_7-copy.JPG"), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(*session.catalog.photo(b)->source.path(), (dir.path() / "NOTES-copy").string());
  EXPECT_EQ(session.catalog.albums().at(1).photos, (std::vector<PhotoId>{2, 1, a, b}));
  EXPECT_EQ(session.selection.ids, (std::vector<PhotoId>{a, b}));
  EXPECT_EQ(session.selection.active, b);
  ASSERT_EQ(session.undo.size(), steps + 1);
  EXPECT_EQ(session.undo.back().label, "Duplicate");
  ASSERT_TRUE(session.execute("edit.undo", json::Value::object()));
  EXPECT_FALSE(session.catalog.photo(a));
  EXPECT_FALSE(session.catalog.photo(b));
  EXPECT_EQ(session.catalog.albums().at(1).photos, (std::vector<PhotoId>{2, 1}));
  EXPECT_TRUE(fs::exists(dir.path() / "IMG_7-copy-2.JPG"));

  Photo demo = cf_photo(3, "unused", MediaKind::Image, "JPEG");
  demo.source = catalog::model::Source::demo(1);
  cf_add(session, demo);
  const auto refused = session.execute("photo.duplicate", cf_ids({3}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid parameters for `photo.duplicate`: a generated demo photo has no file to duplicate");
}

TEST(Reload, ChangedFileIsReadBackInOneUndoStep) {
  osprane::testing::TempDir dir;
  const fs::path path = dir.path() / "edit.dng";
  cf_save(path, cf_raw_bytes());
  Session session = Session::with_fs(Session());
  const auto probe = session.media->prober();
  ASSERT_TRUE(probe && *probe);
  auto first = (*probe)(path.string());
  ASSERT_TRUE(first) << first.error();
  Photo photo = cf_photo(1, path, MediaKind::Raw, "DNG");
  photo.content_hash = first->content_hash;
  photo.file_size = first->file_size;
  photo.width = first->width;
  photo.height = first->height;
  photo.meta = first->meta;
  photo.captured = first->captured;
  photo.embedded_lens = first->embedded_lens;
  photo.as_shot_wb = first->as_shot_wb;
  cf_add(session, photo);
  session.selection.ids = {1};

  const auto unchanged = session.execute("photo.reload", cf_ids({1}));
  ASSERT_TRUE(unchanged) << unchanged.error().display();
  EXPECT_EQ(cf_list(*unchanged, "reloaded").size(), 0u);
  const std::size_t steps = session.undo.size();

  file_fixtures::DngSpec bigger;
  bigger.width = 128;
  bigger.height = 80;
  cf_save(path, file_fixtures::dng_file(bigger));
  const auto changed = session.execute("photo.reload", cf_ids({1, 42}));
  ASSERT_TRUE(changed) << changed.error().display();
  ASSERT_EQ(cf_list(*changed, "reloaded").size(), 1u);
  EXPECT_EQ(session.undo.size(), steps + 1);
  EXPECT_EQ(session.undo.back().label, "Reload Changed Files");
  const auto now = session.catalog.photo(1);
  EXPECT_NE(now->content_hash, photo.content_hash);
  EXPECT_EQ(now->width, 128u);
  ASSERT_TRUE(session.execute("edit.undo", json::Value::object()));
  EXPECT_EQ(session.catalog.photo(1)->content_hash, photo.content_hash);
}

}  // namespace
}  // namespace osprane::engine::cmd::convert
