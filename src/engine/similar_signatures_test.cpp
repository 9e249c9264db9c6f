#include "engine/similar_signatures.h"

#include <gtest/gtest.h>

#include "engine/render_jobs.h"

namespace osprane::engine {
namespace {

namespace model = catalog::model;

model::Photo similar_photo(model::PhotoId id, model::Source source, std::uint64_t size = 0,
                           std::optional<std::string> hash = std::nullopt) {
  model::Photo photo = model::Photo::make(id, std::move(source), "a.jpg", "JPEG", 10, 10, "2024-01-01T00:00:00");
  photo.file_size = size;
  photo.content_hash = std::move(hash);
  return photo;
}

SimilarSignatures::Signature similar_filled(float v) {
  SimilarSignatures::Signature s;
  s.fill(v);
  return s;
}

TEST(IdentityIs, AgreesWithTheIdentityString) {
  const model::Photo photos[] = {
      similar_photo(1, model::Source::file("/p/a.jpg"), 1234),
      similar_photo(2, model::Source::file("/p/a.jpg"), 0),
      similar_photo(3, model::Source::file(""), 7),
      similar_photo(4, model::Source::file("/p/x:1"), 1),
      similar_photo(5, model::Source::demo(12)),
      similar_photo(6, model::Source::demo(0)),
      similar_photo(7, model::Source::file("/p/a.jpg"), 1234, "ab12"),
      similar_photo(8, model::Source::demo(3), 0, "demo:3"),
  };
  const std::string others[] = {"",          "file:",         "file:/p/a.jpg:1234", "file:/p/a.jpg:123",
                                "file:/p/a.jpg:12340", "file:/p/a.jpg:0", "file::7", "file:/p/x:1:1",
                                "file:/p/x:11", "demo:12", "demo:1", "demo:0",  "demo:", "demo:012", "ab12",
                                "demo:3", "xdemo:12", "file:/p/a.jpg:"};
  for (const auto& photo : photos) {
    const std::string identity = render_jobs::identity_string(photo);
    SCOPED_TRACE(identity);
    EXPECT_TRUE(render_jobs::identity_is(photo, identity));
    for (const auto& other : others) EXPECT_EQ(render_jobs::identity_is(photo, other), other == identity) << other;
  }
}

TEST(SimilarSignatures, KeepsTheFirstAndFindsPhotosByIdentity) {
  SimilarSignatures cache;
  EXPECT_TRUE(cache.empty());
  EXPECT_TRUE(cache.emplace("demo:1", similar_filled(0.1f)));
  EXPECT_FALSE(cache.emplace("demo:1", similar_filled(0.9f)));
  EXPECT_TRUE(cache.emplace("file:/a.jpg:5", similar_filled(0.2f)));
  EXPECT_EQ(cache.size(), 2u);
  ASSERT_NE(cache.find("demo:1"), nullptr);
  EXPECT_EQ((*cache.find("demo:1"))[0], 0.1f);
  EXPECT_EQ(cache.find("demo:2"), nullptr);

  model::Photo photo = similar_photo(7, model::Source::file("/a.jpg"), 5);
  const std::uint32_t slot = cache.slot_of(photo);
  ASSERT_NE(slot, SimilarSignatures::NONE);
  EXPECT_EQ(cache.at(slot)[0], 0.2f);
  cache.remember(photo.id, slot);
  EXPECT_EQ(cache.slot_of(photo), slot);

  // The noted slot is checked against the photo as it is now: a changed
  // file (size) or a content hash leads elsewhere.
  photo.file_size = 6;
  EXPECT_EQ(cache.slot_of(photo), SimilarSignatures::NONE);
  photo.content_hash = "demo:1";
  EXPECT_EQ(cache.at(cache.slot_of(photo))[0], 0.1f);
  // Another photo under a noted id finds its own signature.
  EXPECT_EQ(cache.at(cache.slot_of(similar_photo(7, model::Source::demo(1))))[0], 0.1f);

  // Notes out of reach are ignored, not grown into a huge table.
  cache.remember(5'000'000'000ull, slot);
  cache.remember(8, 99);
  EXPECT_EQ(cache.slot_of(similar_photo(8, model::Source::demo(4))), SimilarSignatures::NONE);
}

}  // namespace
}  // namespace osprane::engine
