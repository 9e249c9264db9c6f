// A photo whose original is offline or unreadable is loaded from its smart
// preview: the media cache's choice of source and the loader's fallback.
#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/shared_data.h"
#include "engine/media.h"
#include "engine/smart/folder.h"
#include "engine/smart/preview_file.h"

namespace osprane::engine::media {
namespace {

namespace fs = std::filesystem;
namespace model = catalog::model;

model::Photo photo_at(const fs::path& path) {
  return model::Photo::make(7, model::Source::file(path.string()), path.filename().string(), "JPEG", 32, 16, "t");
}

void write_preview(const fs::path& path) {
  smart::LinearImage image;
  image.width = 32;
  image.height = 16;
  image.pixels.resize(32 * 16);
  for (auto& p : image.pixels) p = {2.0f, 1.0f, 0.5f};
  auto bytes = smart::encode(image, std::nullopt);
  ASSERT_TRUE(bytes.has_value());
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<std::streamsize>(bytes->size()));
}

std::shared_ptr<const files::Loader> failing_loader() {
  return std::make_shared<const files::Loader>(
      [](const std::string&, std::uint64_t) -> files::LoadResult { return std::unexpected(std::string("bad file")); });
}

TEST(SmartPreviewSources, AnOfflinePhotoComesFromItsPreviewAndAnOnlineOneKeepsItAsFallback) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "Smart Previews";
  const fs::path original = dir.path() / "a.jpg";
  const model::Photo photo = photo_at(original);
  MediaCache cache(1ull << 30);

  // Without a smart-previews folder nothing changes.
  auto plain = cache.source_ref_with(photo, LEVEL_PREVIEW, false);
  ASSERT_TRUE(std::holds_alternative<FileRef>(plain));
  EXPECT_FALSE(std::get<FileRef>(plain).smart);

  cache.set_smart_folder(folder);
  const fs::path sharded = smart::sharded_file_path(folder, photo);
  const fs::path flat = folder / smart::file_name(photo);

  // Neither the file nor a preview: the file, with the flat path as fallback.
  auto neither = cache.source_ref_with(photo, LEVEL_PREVIEW, false);
  ASSERT_TRUE(std::holds_alternative<FileRef>(neither));
  EXPECT_EQ(std::get<FileRef>(neither).smart, flat.string());

  // The file is gone, the sharded preview is there: the preview alone.
  write_preview(sharded);
  auto offline = cache.source_ref_with(photo, LEVEL_PREVIEW, false);
  ASSERT_TRUE(std::holds_alternative<SmartRef>(offline));
  EXPECT_EQ(std::get<SmartRef>(offline).path, sharded.string());
  auto loaded = load_source(offline);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->info.has_value());
  EXPECT_NEAR((*loaded->image).at(3, 3)[0], 2.0f, 0.05f);

  // The file is back: the file first, the preview as its fallback.
  std::ofstream(original) << "x";
  auto online = cache.source_ref_with(photo, LEVEL_PREVIEW, false);
  ASSERT_TRUE(std::holds_alternative<FileRef>(online));
  EXPECT_EQ(std::get<FileRef>(online).smart, sharded.string());
}

TEST(SmartPreviewSources, AFailingFileFallsBackUnlessItsDenoisedPictureIsChecked) {
  testing::TempDir dir;
  const fs::path preview = dir.path() / "p.qvsp";
  write_preview(preview);
  const fs::path broken = dir.path() / "broken.qvsp";
  {
    std::ifstream in(preview, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.replace(bytes.find("\"scale\":") + 8, 1, "0");  // a scale below 1: refused
    std::ofstream(broken, std::ios::binary) << bytes;
  }

  FileRef ref{"/x.jpg", std::nullopt, 512, failing_loader(), preview.string()};
  auto fell_back = load_source(ref);
  ASSERT_TRUE(fell_back.has_value()) << fell_back.error();
  EXPECT_EQ(fell_back->image->width, 32u);

  ref.smart = broken.string();
  EXPECT_EQ(load_source(ref), std::unexpected(std::string("bad file; smart preview: bad smart preview")));

  ref.smart = (dir.path() / "missing.qvsp").string();  // not valid: the file's error alone
  EXPECT_EQ(load_source(ref), std::unexpected(std::string("bad file")));

  // A denoised picture declared not ready: a plain load, never the preview.
  auto ready = std::make_shared<const std::function<std::expected<bool, std::string>()>>(
      []() -> std::expected<bool, std::string> { return false; });
  auto pair = std::make_shared<const files::PairLoader>(
      [](const std::string&, std::uint64_t, const files::TwinSpec&) -> files::PairResult {
        return std::unexpected(std::string("unused"));
      });
  FileRef checked{"/x.jpg", std::pair{DenoiseSpec{"/d.tif", "k", ready}, pair}, 512, failing_loader(),
                  preview.string()};
  EXPECT_EQ(load_source(checked), std::unexpected(std::string("bad file")));
}

}  // namespace
}  // namespace osprane::engine::media
