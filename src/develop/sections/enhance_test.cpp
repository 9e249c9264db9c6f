#include "develop/sections/enhance.h"

#include <gtest/gtest.h>

#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;
using testing::text_of_every_target;

TEST(EnhanceJson, TheSwitchIsWrittenOnlyWhenSet) {
  EXPECT_EQ(text_of_every_target(Enhance{30.0, std::nullopt, false, false}),
            R"({"denoise":30.0,"raw_details":false,"super_resolution":false})");
  EXPECT_EQ(text_of_every_target(Enhance{30.0, false, false, true}),
            R"({"denoise":30.0,"denoise_on":false,"raw_details":false,"super_resolution":true})");
  EXPECT_EQ(text_of_every_target(Enhance{150.0, true, true, false}),
            R"({"denoise":150.0,"denoise_on":true,"raw_details":true,"super_resolution":false})");
  // Absent and false are different records with different bytes.
  EXPECT_NE((Enhance{0.0, false}), Enhance{});
}

TEST(EnhanceJson, Reads) {
  EXPECT_EQ(read_everywhere<Enhance>(R"({"denoise_on":null})"), Enhance{});
  EXPECT_EQ(json::to_text(read_everywhere<Enhance>(R"({"denoise_on":null})")), json::to_text(Enhance{}));
  EXPECT_EQ(read_everywhere<Enhance>("[40,null,true]"), (Enhance{40.0, std::nullopt, true, false}));
  EXPECT_EQ(read_everywhere<Enhance>(R"({"denoise_on":false})"), (Enhance{0.0, false}));
}

TEST(EnhanceJson, Refusals) {
  expect_errors<Enhance>({
      {"[1,null,false,false,5]", "trailing characters", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"raw_details":null})", "invalid type: null, expected a boolean"},
      {R"({"denoise_on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"denoise_on":null,"denoise_on":true})", "duplicate field `denoise_on`", kReads},
      {R"({"denoise":"5"})", R"(invalid type: string "5", expected f64)"},
      {"null", "invalid type: null, expected struct Enhance"},
  });
}

}  // namespace
}  // namespace osprane::develop::settings
