#include <gtest/gtest.h>

#include <cmath>

#include "meta/metadata.h"

namespace osprane::meta {
namespace {

TEST(FillMissing, TakesOnlyWhatIsAbsent) {
  Metadata r;
  r.keywords = {"one"};
  r.gps = Gps{1.0, 2.0, std::nullopt};
  r.make = "Mine";
  Metadata o;
  o.keywords = {"a", "b", "c", "d", "e"};
  o.gps = Gps{3.0, 4.0, 100.0};
  o.make = "Theirs";
  o.model = "Model";
  o.regions = {Region{}};
  o.focus = FocusPoint{};
  fill_missing(r, o);
  EXPECT_EQ(r.keywords, std::vector<std::string>{"one"});
  EXPECT_EQ(r.gps, (Gps{1.0, 2.0, std::nullopt}));
  EXPECT_EQ(r.make, "Mine");
  EXPECT_EQ(r.model, "Model");
  EXPECT_EQ(r.regions.size(), 1u);
  EXPECT_TRUE(r.focus.has_value());
  Metadata empty;
  fill_missing(empty, o);
  EXPECT_EQ(empty.keywords.size(), 5u);
  EXPECT_EQ(empty, o);
}

TEST(OverlayUserFields, ReplacesOnlyTheUserFieldsThatXmpHas) {
  Metadata r;
  r.rating = 4;
  r.keywords = {"kept"};
  r.title = "Title";
  r.make = "Exif make";
  r.exposure_time = 0.01;
  r.location = "Here";
  Metadata x;
  x.rating = 0;
  x.make = "Xmp make";
  x.exposure_time = 0.5;
  x.location = "There";
  x.alt_text = "alt";
  x.gps = Gps{1, 2, std::nullopt};
  overlay_user_fields(r, x);
  EXPECT_EQ(r.rating, 0);
  EXPECT_EQ(r.keywords, std::vector<std::string>{"kept"});
  EXPECT_EQ(r.title, "Title");
  EXPECT_EQ(r.make, "Exif make");
  EXPECT_EQ(r.exposure_time, 0.01);
  EXPECT_EQ(r.location, "Here");
  EXPECT_FALSE(r.alt_text.has_value());
  EXPECT_TRUE(r.gps.has_value());
}

TEST(ParseNumber, DecimalsAndFractions) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1/125", 0.008}, {"  28 / 10  ", 2.8}, {"5.6", 5.6}, {"1/0", std::nullopt}, {"0/5", 0.0},
      {"3/", std::nullopt}, {"3/2/1", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt},
      {"-0.33", -0.33}, {"1e-3", 0.001}, {"NaN", std::nullopt}, {"abc", std::nullopt}, {"1/inf", 0.0},
  };
  for (const Case& c : cases) {
    auto v = parse_number(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
    }
  }
}

TEST(LensSpecName, FormatsOneDecimal) {
  struct Case {
    std::array<double, 4> spec;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {{24, 70, 2.8, 2.8}, "24.0-70.0 mm f/2.8"},
      {{50, 50.03, 1.8, 1.8}, "50.0 mm f/1.8"},
      {{18, 55, 3.5, 5.6}, "18.0-55.0 mm f/3.5-5.6"},
      {{70, 24, 2.8, 2.8}, std::nullopt},
      {{18, 55, 0, 0}, std::nullopt},
      {{18, NAN, 3, 3}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lens_spec_name(c.spec), c.name);
}

}  // namespace
}  // namespace osprane::meta
