#include "engine/originals/candidate_thumb.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::engine::originals {
namespace {

using import::ImportCandidate;

ImportCandidate candidate(std::string path, std::uint64_t size = 1000) {
  ImportCandidate c;
  c.path = std::move(path);
  c.name = "a.nef";
  c.format = "NEF";
  c.kind = catalog::model::MediaKind::Raw;
  c.file_size = size;
  return c;
}

TEST(CandidateThumbs, EdgesKeysAndProvisionalIds) {
  media::MediaCache cache(1ull << 30);
  const std::map<std::string, files::ProbeInfo> probes;
  const auto small = candidate_thumb_job(cache, probes, candidate("/in/a.nef"), 32, 0);
  const auto large = candidate_thumb_job(cache, probes, candidate("/in/a.nef"), 2000, 1);
  ASSERT_TRUE(small && large);
  EXPECT_EQ(small->job.options.width, 64u);
  EXPECT_EQ(large->job.options.width, 512u);
  EXPECT_EQ(small->id, 18446744073709551615ull);
  EXPECT_EQ(large->id, 18446744073709551614ull);
  EXPECT_NE(small->key, large->key);
  const auto other_size = candidate_thumb_job(cache, probes, candidate("/in/a.nef", 1001), 32, 0);
  ASSERT_TRUE(other_size);
  EXPECT_NE(other_size->key, small->key);
  EXPECT_EQ(small->job.thumb_key, small->key);
  ASSERT_TRUE(std::holds_alternative<media::FileRef>(small->job.source));
  EXPECT_EQ(std::get<media::FileRef>(small->job.source).max_edge, media::THUMB_EDGE);

  ImportCandidate broken = candidate("/in/b.nef");
  broken.error = "unreadable";
  EXPECT_FALSE(candidate_thumb_job(cache, probes, broken, 256, 2));
}

TEST(CandidateThumbs, ARawTakesItsProbedWhiteBalanceAndEmbeddedPreview) {
  media::MediaCache cache(1ull << 30);
  std::map<std::string, files::ProbeInfo> probes;
  files::ProbeInfo probe;
  probe.as_shot_wb = std::pair{4800.0, 7.0};
  probes.emplace("/in/a.nef", probe);
  ImportCandidate dng = candidate("/in/a.nef");
  dng.format = "DNG";
  auto raw = candidate_thumb_job(cache, probes, dng, 256, 0);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->job.info.as_shot, (color::TempTint{4800.0, 7.0}));
  // A format whose unknown cameras keep white balance as offsets: 6500 K.
  const auto relative = candidate_thumb_job(cache, probes, candidate("/in/a.nef"), 256, 0);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->job.info.as_shot, (color::TempTint{6500.0, 0.0}));
  EXPECT_FALSE(raw->embedded) << "no embedded-preview loader is installed";

  cache.set_preview_loader([](const std::string&, std::uint64_t) { return std::optional<files::Srgb8>(); });
  raw = candidate_thumb_job(cache, probes, candidate("/in/a.nef"), 256, 0);
  ASSERT_TRUE(raw && raw->embedded);
  EXPECT_EQ(raw->embedded->first, "/in/a.nef");

  ImportCandidate jpeg = candidate("/in/c.jpg");
  jpeg.kind = catalog::model::MediaKind::Image;
  const auto image = candidate_thumb_job(cache, probes, jpeg, 256, 0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->job.info.as_shot, (color::TempTint{6500.0, 0.0}));
  EXPECT_FALSE(image->embedded);
}

TEST(CandidateThumbs, CandidateJsonLeavesOutOnlyAnAbsentPreviewReason) {
  ImportCandidate c = candidate("/in/a.nef");
  EXPECT_EQ(json::to_text(c),
            "{\"existing\":null,\"path\":\"/in/a.nef\",\"name\":\"a.nef\",\"format\":\"NEF\",\"captured\":null,"
            "\"duplicate\":null,\"error\":null,\"fileSize\":1000,\"width\":0,\"height\":0,\"kind\":\"raw\"}");
  c.preview_only = "no decoder";
  c.existing = 4;
  const auto back = json::from_text<ImportCandidate>(json::to_text(c));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace osprane::engine::originals
