#include "develop/sections/white_balance.h"

#include <gtest/gtest.h>

#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;
using testing::text_of_every_target;

constexpr std::string_view kModeNames =
    "one of `asShot`, `auto`, `daylight`, `cloudy`, `shade`, `tungsten`, `fluorescent`, `flash`, `custom`";

TEST(WhiteBalanceJson, ReadsObjectAndArrayForms) {
  struct Case {
    std::string_view document;
    WhiteBalance want;
  };
  const Case cases[] = {
      {R"({"temperature":5000,"Tint":3})", WhiteBalance{}},
      {R"({"temp":5000})", {WbMode::AsShot, 5000.0, 0.0, WbScale::Legacy}},
      {R"({"mode":"daylight"})", {WbMode::Daylight, 6500.0, 0.0, WbScale::Legacy}},
      {R"({"mode":{"flash":null},"scale":"kelvin"})", {WbMode::Flash, 6500.0, 0.0, WbScale::Kelvin}},
      {R"({"scale":"legacy","tint":300,"temp":60000})", {WbMode::AsShot, 60000.0, 300.0, WbScale::Legacy}},
      {R"(["auto",5000])", {WbMode::Auto, 5000.0, 0.0, WbScale::Legacy}},
      {R"(["custom",1000,-150,"kelvin"])", {WbMode::Custom, 1000.0, -150.0, WbScale::Kelvin}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_everywhere<WhiteBalance>(c.document), c.want) << c.document;
}

TEST(WhiteBalanceJson, WritesScaleOnlyForKelvin) {
  EXPECT_EQ(text_of_every_target(WhiteBalance{WbMode::AsShot, 5000.0, 0.0, WbScale::Legacy}),
            R"({"mode":"asShot","temp":5000.0,"tint":0.0})");
  EXPECT_EQ(text_of_every_target(WhiteBalance{WbMode::Fluorescent, 4100.5, -0.0, WbScale::Kelvin}),
            R"({"mode":"fluorescent","temp":4100.5,"tint":-0.0,"scale":"kelvin"})");
  EXPECT_EQ(json::print(json::to_value(WhiteBalance{WbMode::Shade, 1.0, 2.0, WbScale::Kelvin})),
            R"({"mode":"shade","scale":"kelvin","temp":1.0,"tint":2.0})");
}

TEST(WhiteBalanceJson, Refusals) {
  const std::string daylight = "unknown variant `Daylight`, expected " + std::string(kModeNames);
  const std::string as_shot = "unknown variant `as_shot`, expected " + std::string(kModeNames);
  expect_errors<WhiteBalance>({
      {"null", "invalid type: null, expected struct WhiteBalance"},
      {R"({"mode":"Daylight"})", daylight},
      {R"({"mode":"as_shot"})", as_shot},
      {R"({"mode":2})", "expected value", "invalid type: integer `2`, expected string or map"},
      {R"({"scale":"Kelvin"})", "unknown variant `Kelvin`, expected `legacy` or `kelvin`"},
      {R"({"temp":null})", "invalid type: null, expected f64"},
      {R"({"tint":"3"})", R"(invalid type: string "3", expected f64)"},
      {R"({"scale":"kelvin","scale":"kelvin"})", "duplicate field `scale`", kReads},
      {R"(["auto",1,2,"legacy",5])", "trailing characters", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence"},
  });
}

TEST(WhiteBalanceEquality, ScaleCountsAndNegativeZeroDoesNot) {
  EXPECT_EQ((WhiteBalance{WbMode::AsShot, 6500.0, -0.0, WbScale::Legacy}), WhiteBalance{});
  EXPECT_NE((WhiteBalance{WbMode::AsShot, 6500.0, 0.0, WbScale::Kelvin}), WhiteBalance{});
}

}  // namespace
}  // namespace osprane::develop::settings
