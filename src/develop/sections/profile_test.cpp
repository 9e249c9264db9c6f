#include "develop/sections/profile.h"

#include <gtest/gtest.h>

#include "develop/sections/testing/record_checks.h"
#include "develop/sections/profile_json.h"

namespace osprane::develop::settings {
namespace {

using testing::ErrorCase;
using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;
using testing::text_of_every_target;

TEST(ProfileJson, ReadsObjectAndArrayForms) {
  struct Case {
    std::string_view document;
    Profile want;
  };
  const Case cases[] = {
      {R"({"other":[1,{"id":null}],"Amount":5,"cameraLocalTone":true})", Profile{}},
      {R"({"id":"qv.mono"})", Profile{"qv.mono", 100.0, false}},
      {R"({"amount":50})", Profile{"qv.color", 50.0, false}},
      {R"({"camera_local_tone":false})", Profile{}},
      {R"({"camera_local_tone":true,"amount":250,"id":""})", Profile{"", 250.0, true}},
      {R"({"amount":-10})", Profile{"qv.color", -10.0, false}},
      {R"(["qv.bw.sepia",80])", Profile{"qv.bw.sepia", 80.0, false}},
      {R"(["x",1.5,true])", Profile{"x", 1.5, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_everywhere<Profile>(c.document), c.want) << c.document;
}

TEST(ProfileJson, WritesTheFlagOnlyWhenSet) {
  EXPECT_EQ(text_of_every_target(Profile{"qv.color", 100.0, true}),
            R"({"id":"qv.color","amount":100.0,"camera_local_tone":true})");
  EXPECT_EQ(text_of_every_target(Profile{"tab\t\"q\" \x01 é/", -0.0, false}),
            R"({"id":"tab\t\"q\" \u0001 é/","amount":-0.0})");
  // The tree lists its keys by their bytes.
  EXPECT_EQ(json::print(json::to_value(Profile{"p", 1.0, true})),
            R"({"amount":1.0,"camera_local_tone":true,"id":"p"})");
}

TEST(ProfileJson, Refusals) {
  expect_errors<Profile>({
      {"42", "invalid type: integer `42`, expected struct Profile"},
      {R"("qv.color")", R"(invalid type: string "qv.color", expected struct Profile)"},
      {R"({"amount":"50"})", R"(invalid type: string "50", expected f64)"},
      {R"({"amount":null})", "invalid type: null, expected f64"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"camera_local_tone":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"camera_local_tone":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"a","id":"a"})", "duplicate field `id`", kReads},
      {R"(["a",1,false,4])", "trailing characters", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
  });
}

TEST(ProfileEquality, IeeeAmountsAndExactIds) {
  EXPECT_EQ((Profile{"qv.color", -0.0, false}), (Profile{"qv.color", 0.0, false}));
  EXPECT_NE((Profile{"QV.COLOR", 100.0, false}), Profile{});
  EXPECT_NE((Profile{"qv.color", 100.0, true}), Profile{});
  const Profile nan{"qv.color", std::numeric_limits<double>::quiet_NaN(), false};
  EXPECT_FALSE(nan == nan);
}

struct Holder {
  Treatment treatment = Treatment::Color;
  friend bool operator==(const Holder&, const Holder&) = default;
};

}  // namespace
}  // namespace osprane::develop::settings

template <>
struct osprane::json::Describe<osprane::develop::settings::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields = std::make_tuple(field("treatment", &osprane::develop::settings::Holder::treatment));
};

namespace osprane::develop::settings {
namespace {

TEST(TreatmentJson, NamesAndUnitObjects) {
  EXPECT_EQ(json::to_text(Treatment::Bw), R"("bw")");
  EXPECT_EQ(json::to_text(Treatment::Color), R"("color")");
  EXPECT_EQ(read_everywhere<Holder>(R"({"treatment":"bw"})").treatment, Treatment::Bw);
  EXPECT_EQ(read_everywhere<Holder>(R"({"treatment":{"bw":null}})").treatment, Treatment::Bw);
  EXPECT_EQ(read_everywhere<Holder>(R"({"treatment":{"color":null}})").treatment, Treatment::Color);
  // Buffered content also takes an empty object as the unit payload.
  auto content = json::Content(json::Content::Object{{"bw", json::Content(json::Content::Object{})}});
  EXPECT_EQ(json::from_content<Treatment>(content).value(), Treatment::Bw);
}

TEST(TreatmentJson, Refusals) {
  expect_errors<Holder>({
      {R"({"treatment":"BW"})", "unknown variant `BW`, expected `color` or `bw`"},
      {R"({"treatment":"Bw"})", "unknown variant `Bw`, expected `color` or `bw`"},
      {R"({"treatment":"colour"})", "unknown variant `colour`, expected `color` or `bw`"},
      {R"({"treatment":1})", "expected value", "invalid type: integer `1`, expected string or map"},
      {R"({"treatment":null})", "expected value", "invalid type: null, expected string or map"},
      {R"({"treatment":["bw"]})", "expected value", "invalid type: sequence, expected string or map"},
      {R"({"treatment":{}})", "expected value", "invalid value: map, expected map with a single key"},
      {R"({"treatment":{"color":null,"bw":null}})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"({"treatment":{"bw":0}})", "invalid type: integer `0`, expected unit"},
  });
}

}  // namespace
}  // namespace osprane::develop::settings
