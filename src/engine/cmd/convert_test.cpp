// The records a reload builds from a fresh probe, and rechecking
// preview-only raws.
#include "engine/cmd/convert.h"

#include <gtest/gtest.h>

#include "engine/session.h"
#include "json/value.h"

namespace osprane::engine::cmd::convert {
namespace {

using catalog::Op;
using catalog::model::Photo;
using catalog::model::PhotoId;
namespace ops = catalog::ops;

Photo convert_photo(PhotoId id) {
  Photo photo = Photo::make(id, catalog::model::Source::file("/p/IMG.DNG"), "IMG.DNG", "DNG", 100, 50,
                            "2024-01-01T00:00:00");
  photo.kind = catalog::model::MediaKind::Raw;
  photo.file_size = 1000;
  photo.content_hash = "aa";
  return photo;
}

files::ProbeInfo convert_probe() {
  files::ProbeInfo probe;
  probe.width = 100;
  probe.height = 50;
  probe.file_size = 1000;
  probe.content_hash = "aa";
  probe.format = "DNG";
  return probe;
}

std::vector<std::size_t> convert_kinds(const std::vector<Op>& records) {
  std::vector<std::size_t> kinds;
  for (const Op& op : records) kinds.push_back(op.index());
  return kinds;
}

TEST(Reload, ContentRecordOnlyWhenTheFileChanged) {
  const Photo photo = convert_photo(1);
  EXPECT_FALSE(content_op(1, photo, convert_probe()));
  auto probe = convert_probe();
  probe.content_hash = "bb";
  probe.file_size = 1200;
  const auto op = content_op(1, photo, probe);
  ASSERT_TRUE(op);
  const auto* content = std::get_if<ops::SetContent>(&*op);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->content_hash, "bb");
  EXPECT_EQ(content->file_size, 1200u);
  EXPECT_EQ(content->preview_checked, "");
  // Still preview-only, but checked by an older version: a new stamp only.
  Photo old = convert_photo(1);
  old.preview_only = "no decoder";
  old.preview_checked = "0.7.0";
  probe = convert_probe();
  probe.preview_only = "no decoder";
  const auto stamped = content_op(1, old, probe);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(std::get<ops::SetContent>(*stamped).preview_checked, "0.8.0");
}

TEST(Reload, FirstLensDataTurnsLensCorrectionOnForAnUntouchedPhoto) {
  auto probe = convert_probe();
  probe.embedded_lens = develop::settings::EmbeddedLens{};
  probe.embedded_lens->warp = develop::settings::EmbeddedWarp{};
  const auto ops_for_untouched = lens_ops(1, convert_photo(1), probe);
  ASSERT_EQ(ops_for_untouched.size(), 2u);
  const auto& develop = std::get<ops::SetDevelop>(ops_for_untouched[1]);
  EXPECT_TRUE(develop.settings->optics.lens_profile);
  EXPECT_EQ(develop.label, "Lens Corrections");
  Photo edited = convert_photo(1);
  develop::settings::make_mut(edited.develop).light.exposure = 1.0;
  EXPECT_EQ(lens_ops(1, edited, probe).size(), 1u);
  Photo same = convert_photo(1);
  same.embedded_lens = probe.embedded_lens;
  EXPECT_TRUE(lens_ops(1, same, probe).empty());
}

TEST(Reload, FillsBlanksAndFollowsVirtualCopies) {
  Session s;
  Photo master = convert_photo(1);
  master.meta.title = "kept";
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(master)})));
  Photo copy = convert_photo(2);
  copy.copy_of = 1;
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(copy)})));
  auto probe = convert_probe();
  probe.content_hash = "cc";
  probe.meta.camera = "NIKON D70s";
  probe.meta.title = "from the file";
  probe.captured = "2020-02-02T02:02:02";
  probe.as_shot_wb = std::pair{5000.0, 3.0};
  std::vector<Op> records;
  std::vector<PhotoId> reloaded;
  reload_ops(s.catalog, 1, probe, records, reloaded);
  EXPECT_EQ(reloaded, (std::vector<PhotoId>{1, 2}));
  const std::vector<std::size_t> expected = {
      Op(ops::SetContent{}).index(), Op(ops::SetMeta{}).index(), Op(ops::SetCaptured{}).index(),
      Op(ops::SetAsShotWb{}).index(), Op(ops::SetContent{}).index(), Op(ops::SetAsShotWb{}).index()};
  EXPECT_EQ(convert_kinds(records), expected);
  const auto& meta = *std::get<ops::SetMeta>(records[1]).meta;
  EXPECT_EQ(meta.camera, "NIKON D70s");
  EXPECT_EQ(meta.title, "kept");
  records.clear();
  reloaded.clear();
  reload_ops(s.catalog, 99, probe, records, reloaded);
  EXPECT_TRUE(records.empty());
}

TEST(Recheck, NeedsFileAccessAndSkipsWhatIsNotStale) {
  Session s;
  auto refused = s.execute("library.recheckPreviewOnly", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid parameters for `library.recheckPreviewOnly`: this session has no file access");
  Session with_fs = Session::with_fs(Session{});
  Photo checked = convert_photo(1);
  checked.preview_only = "no decoder";
  checked.preview_checked = "0.8.0";
  ASSERT_TRUE(with_fs.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(checked)})));
  auto r = with_fs.execute("library.recheckPreviewOnly", *json::parse(R"({"all":"true"})"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, *json::parse(R"({"checked":0,"updated":[],"cleared":[]})"));
  // With `all` the missing file is probed, fails, and stays preview-only.
  r = with_fs.execute("library.recheckPreviewOnly", *json::parse(R"({"all":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, *json::parse(R"({"checked":1,"updated":[],"cleared":[]})"));
  EXPECT_TRUE(with_fs.catalog.photo(1)->preview_only);
}

}  // namespace
}  // namespace osprane::engine::cmd::convert
