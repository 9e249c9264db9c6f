#include "develop/sections/vignette.h"

#include <gtest/gtest.h>

#include "base/hash.h"
#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;

constexpr std::string_view kStyleNames = "one of `highlightPriority`, `colorPriority`, `paintOverlay`";

TEST(VignetteJson, Reads) {
  Vignette darker;
  darker.amount = -30;
  EXPECT_EQ(read_everywhere<Vignette>("[-30]"), darker);
  EXPECT_EQ(read_everywhere<Vignette>("[0,50,0,50,0]"), Vignette{});
  darker.amount = -25;
  EXPECT_EQ(read_everywhere<Vignette>(R"({"amount":-25,"Style":"x"})"), darker);
  EXPECT_EQ(read_everywhere<Vignette>(R"({"style":"colorPriority"})").style, VignetteStyle::ColorPriority);
  EXPECT_EQ(read_everywhere<Vignette>(R"({"style":{"paintOverlay":null}})").style, VignetteStyle::PaintOverlay);
  EXPECT_EQ(read_everywhere<Vignette>(R"({"amount":-250})").amount, -250.0);

  // The style's bytes reach the hasher with their quotes.
  base::Fnv hasher;
  json::write_text(hasher, VignetteStyle::PaintOverlay);
  EXPECT_EQ(hasher.finish(), base::fnv1a64(R"("paintOverlay")"));
}

TEST(VignetteJson, Refusals) {
  const std::string capital = "unknown variant `ColorPriority`, expected " + std::string(kStyleNames);
  const std::string shortened = "unknown variant `color`, expected " + std::string(kStyleNames);
  expect_errors<Vignette>({
      {R"({"style":"ColorPriority"})", capital},
      {R"({"style":"color"})", shortened},
      {R"({"style":null})", "expected value", "invalid type: null, expected string or map"},
      {R"({"style":{"paintOverlay":null,"x":1}})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"({"amount":1,"amount":2})", "duplicate field `amount`", kReads},
      {R"({"amount":null})", "invalid type: null, expected f64"},
      {"[0,50,0,50,0,\"paintOverlay\",1]", "trailing characters",
       "invalid length 7, expected fewer elements in array", "invalid length 7, expected 6 elements in sequence"},
      {"[null]", "invalid type: null, expected f64"},
      {"null", "invalid type: null, expected struct Vignette"},
  });
}

TEST(VignetteEquality, StyleCountsAndSignedZerosDoNot) {
  Vignette a;
  Vignette b;
  b.style = VignetteStyle::PaintOverlay;
  EXPECT_NE(a, b);
  b = a;
  b.amount = -0.0;
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace osprane::develop::settings
