#include "engine/sync/listing.h"

#include <gtest/gtest.h>

namespace osprane::engine::sync {
namespace {

TEST(SyncListing, AnswersFromAPlainListing) {
  Listing listing;
  listing.record("/card/DCIM", {{"IMG_1.JPG", Seen::File}, {"sub", Seen::Folder}, {"link.jpg", Seen::Other}}, true);
  struct Case {
    const char* path;
    Seen seen;
  } cases[] = {
      {"/card/DCIM/IMG_1.JPG", Seen::File},
      {"/card/DCIM/sub", Seen::Folder},
      {"/card/DCIM/link.jpg", Seen::Other},
      // Another case of a listed name: the volume may ignore case.
      {"/card/DCIM/img_1.jpg", Seen::Unknown},
      {"/card/DCIM/IMG_2.JPG", Seen::Absent},
      // Names a listing never declares absent.
      {"/card/DCIM/IMG_2.JPG.", Seen::Unknown},
      {"/card/DCIM/IMG_2 ", Seen::Unknown},
      {"/card/DCIM/a:b.jpg", Seen::Unknown},
      {"/card/DCIM/IMG~1.JPG", Seen::Unknown},
      {"/card/DCIM/caf\xC3\xA9.jpg", Seen::Unknown},
      // Reserved device names are always asked of the disk.
      {"/card/DCIM/aux.jpg", Seen::Unknown},
      {"/card/DCIM/AUX  .tar.gz", Seen::Unknown},
      {"/card/DCIM/com1.nef", Seen::Unknown},
      {"/card/DCIM/lpt\xC2\xB2.jpg", Seen::Unknown},
      {"/card/DCIM/com12.nef", Seen::Absent},
      {"/card/DCIM/auxiliary.jpg", Seen::Absent},
      // A folder the walk never listed, and paths without a last name.
      {"/card/OTHER/IMG_1.JPG", Seen::Unknown},
      {"/card/DCIM/", Seen::Unknown},
      {"/card/DCIM/..", Seen::Unknown},
      {"/card/DCIM/\xFF.jpg", Seen::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(listing.kind(c.path), c.seen) << c.path;
}

TEST(SyncListing, ANameNotAsciiOrIncompleteMakesEveryOtherNameUnknown) {
  Listing listing;
  listing.record("/a", {{"x.jpg", Seen::File}, {"\xFF\xFE.jpg", Seen::File}}, true);
  listing.record("/b", {{"x.jpg", Seen::File}, {"caf\xC3\xA9.jpg", Seen::File}}, true);
  listing.record("/c/", {{"x.jpg", Seen::File}}, false);
  EXPECT_EQ(listing.kind("/a/x.jpg"), Seen::File);
  EXPECT_EQ(listing.kind("/a/y.jpg"), Seen::Unknown);
  EXPECT_EQ(listing.kind("/b/caf\xC3\xA9.jpg"), Seen::File);
  EXPECT_EQ(listing.kind("/b/y.jpg"), Seen::Unknown);
  EXPECT_EQ(listing.kind("/c/x.jpg"), Seen::File);
  EXPECT_EQ(listing.kind("/c/y.jpg"), Seen::Unknown);
  EXPECT_EQ(listing.folder_count(), 3u);
  // A second listing of one folder replaces the first.
  listing.record("/c", {{"y.jpg", Seen::File}}, true);
  EXPECT_EQ(listing.kind("/c/x.jpg"), Seen::Absent);
  EXPECT_EQ(listing.folder_count(), 3u);
}

TEST(SyncListing, PlainNames) {
  EXPECT_TRUE(plain_name("IMG_0001.CR3"));
  for (const char* name : {"", "a.", "a ", "a:b", "a~b", "\xC3\xA9"}) EXPECT_FALSE(plain_name(name)) << name;
  EXPECT_TRUE(reserved_device_name("nul"));
  EXPECT_TRUE(reserved_device_name("CONOUT$.txt"));
  EXPECT_TRUE(reserved_device_name("Clock$"));
  EXPECT_TRUE(reserved_device_name("lpt0"));
  EXPECT_FALSE(reserved_device_name("lpt"));
  EXPECT_FALSE(reserved_device_name("lpt10"));
  EXPECT_FALSE(reserved_device_name("console"));
}

}  // namespace
}  // namespace osprane::engine::sync
