#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/session.h"

namespace osprane::engine {
namespace {

TEST(SessionPrefs, TakeAndBuildRoundTrip) {
  Session session;
  EXPECT_EQ(session.forget_after_days, 30u);
  EXPECT_FALSE(session.xmp_auto_write);

  library::PrefsFile file;
  file.xmp = {true, sidecar::SidecarNaming::Full};
  file.cache_mb = 512;
  file.keyword_set = "Travel";
  file.smart_previews_dir = "/srv/previews";
  file.slideshow.slide_duration = 500;
  file.slideshow.fade_duration = 8;
  session.take_prefs(file, true);
  EXPECT_TRUE(session.xmp_auto_write);
  EXPECT_EQ(session.xmp_naming, sidecar::SidecarNaming::Full);
  EXPECT_EQ(session.forget_after_days, 30u);
  EXPECT_EQ(session.slide_playback.slide_duration, 120.0);
  EXPECT_EQ(session.slide_playback.fade_duration, 8.0);
  EXPECT_EQ(session.smart_previews_location, std::filesystem::path("/srv/previews"));

  library::PrefsFile back = session.prefs_file();
  EXPECT_EQ(back.forget_local_days, 30u);
  EXPECT_EQ(back.xmp, file.xmp);
  EXPECT_EQ(back.cache_mb, 512u);
  EXPECT_EQ(back.keyword_set, file.keyword_set);

  // Without caches the smart-preview folder is not taken.
  session.take_prefs(file, false);
  EXPECT_FALSE(session.smart_previews_location.has_value());
  // No library open: saving succeeds and writes nothing.
  EXPECT_TRUE(session.save_prefs().has_value());
}

TEST(SessionPrefs, SlideshowClamping) {
  struct Case {
    double slide, fade, want_slide, want_fade;
  };
  const Case cases[] = {{500, 1, 120, 1}, {3, 8, 3, 3}, {4, -1, 4, 0}, {0.1, 0.2, 0.5, 0.2},
                        {std::nan(""), std::numeric_limits<double>::infinity(), 4, 1}};
  for (const auto& c : cases) {
    slideshow::PlaybackSettings p;
    p.slide_duration = c.slide;
    p.fade_duration = c.fade;
    auto clamped = p.clamped();
    EXPECT_EQ(clamped.slide_duration, c.want_slide) << c.slide;
    EXPECT_EQ(clamped.fade_duration, c.want_fade) << c.fade;
  }
}

}  // namespace
}  // namespace osprane::engine
