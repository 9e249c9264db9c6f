#include "engine/cmd/params.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"

namespace osprane::engine::cmd {
namespace {

json::Value parsed(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

std::string message_of(const EngineError& e) { return e.get<EngineError::InvalidParams>()->message; }

TEST(Params, F64ReqTakesEveryNumberKind) {
  EXPECT_EQ(f64_req(parsed(R"({"v": 3})"), "v", "x"), 3.0);
  EXPECT_EQ(f64_req(parsed(R"({"v": -3})"), "v", "x"), -3.0);
  EXPECT_EQ(f64_req(parsed(R"({"v": 2.5})"), "v", "x"), 2.5);
  for (const char* text : {R"({})", R"({"v": null})", R"({"v": "3"})", R"({"v": [3]})", R"([3])", "7"}) {
    auto r = f64_req(parsed(text), "v", "develop.set");
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().display(), "invalid parameters for `develop.set`: missing number `v`") << text;
  }
}

TEST(Params, IndexReqTruncatesAndRefusesNegativesAndInfinity) {
  EXPECT_EQ(index_req(parsed(R"({"i": 2.7})"), "i", "x"), 2u);
  EXPECT_EQ(index_req(parsed(R"({"i": -0.0})"), "i", "x"), 0u);
  EXPECT_EQ(index_req(parsed(R"({"i": 18446744073709551615})"), "i", "x"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(index_req(parsed(R"({"i": 1e300})"), "i", "x"), std::numeric_limits<std::uint64_t>::max());
  json::Value inf = json::Value::object();
  inf.insert("i", json::Value(std::numeric_limits<double>::infinity()));  // stored as null
  EXPECT_EQ(message_of(index_req(inf, "i", "x").error()), "missing number `i`");
  EXPECT_EQ(message_of(index_req(parsed(R"({"i": -1})"), "i", "x").error()), "`i` must be a non-negative integer");
  EXPECT_EQ(message_of(index_req(parsed(R"({"i": -0.5})"), "i", "x").error()), "`i` must be a non-negative integer");
  EXPECT_EQ(message_of(index_req(parsed(R"({"i": "1"})"), "i", "x").error()), "missing number `i`");
}

TEST(Params, StrParamOnlyForTexts) {
  EXPECT_EQ(str_param(parsed(R"({"s": "a"})"), "s"), "a");
  EXPECT_EQ(str_param(parsed(R"({"s": 1})"), "s"), std::nullopt);
  EXPECT_EQ(str_param(parsed(R"({})"), "s"), std::nullopt);
  EXPECT_EQ(str_param(parsed(R"("s")"), "s"), std::nullopt);
}

TEST(Params, ExplicitTargets) {
  using Ids = std::vector<catalog::model::PhotoId>;
  struct Case {
    const char* params;
    std::optional<Ids> ids;    // when accepted; none = fall back to the selection
    const char* refused_key;   // when refused
  };
  const Case cases[] = {
      {R"({})", std::nullopt, nullptr},
      {R"({"ids": null})", std::nullopt, nullptr},
      {R"({"ids": null, "id": null})", std::nullopt, nullptr},
      {R"({"ids": null, "id": 5})", Ids{5}, nullptr},
      {R"({"ids": [], "id": 5})", Ids{}, nullptr},
      {R"({"ids": [3, 1, 3]})", Ids{3, 1, 3}, nullptr},
      {R"({"ids": [18446744073709551615]})", Ids{18446744073709551615ull}, nullptr},
      {R"({"ids": [1, 2.0]})", std::nullopt, "ids"},
      {R"({"ids": [3.0]})", std::nullopt, "ids"},
      {R"({"ids": [-1]})", std::nullopt, "ids"},
      {R"({"ids": ["1"]})", std::nullopt, "ids"},
      {R"({"ids": "1"})", std::nullopt, "ids"},
      {R"({"ids": {"a": 1}})", std::nullopt, "ids"},
      {R"({"ids": [18446744073709551616]})", std::nullopt, "ids"},
      {R"({"id": -1})", std::nullopt, "id"},
      {R"({"id": 1.5})", std::nullopt, "id"},
      {R"({"id": [1]})", std::nullopt, "id"},
      {R"({"id": true})", std::nullopt, "id"},
      {R"([1, 2])", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    auto r = explicit_targets(parsed(c.params));
    if (c.refused_key) {
      ASSERT_FALSE(r.has_value()) << c.params;
      const auto* e = r.error().get<EngineError::InvalidParams>();
      ASSERT_NE(e, nullptr) << c.params;
      EXPECT_EQ(e->id, "") << c.params;
      EXPECT_EQ(e->message, "`" + std::string(c.refused_key) + "` must be photo ids (whole numbers)") << c.params;
    } else {
      ASSERT_TRUE(r.has_value()) << c.params;
      EXPECT_EQ(*r, c.ids) << c.params;
    }
  }
}

}  // namespace
}  // namespace osprane::engine::cmd
