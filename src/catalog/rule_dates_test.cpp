#include "catalog/rule_dates.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::catalog::rules {
namespace {

json::Value parse(std::string_view text) { return *json::from_text<json::Value>(text); }

TEST(RuleDatesTest, NumbersFromRuleValues) {
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"2.8", 2.8},          {"\"f/2.8\"", 2.8},   {"\" f/f/4 \"", 4.0}, {"\"35mm\"", 35.0},
      {"\"35 mmmm\"", 35.0}, {"\"-1e3\"", -1000.0}, {"\"INF\"", HUGE_VAL}, {"-3", -3.0},
      {"\"F/2\"", std::nullopt}, {"\"abc\"", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(number(parse(text)), expected) << text;
  EXPECT_TRUE(std::isnan(*number(parse("\"NaN\""))));
}

TEST(RuleDatesTest, RuleDatesAndTheirShapes) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"2024", "2024"},
      {" 2024-05 ", "2024-05"},
      {"2024-05-01 10", "2024-05-01T10"},
      {"2024-05-01T10:20", "2024-05-01T10:20"},
      {"2024-05-01T10:20:30.123+02:00", "2024-05-01T10:20:30.123+02:00"},
      {"2024-05-01T10:20:30z", "2024-05-01T10:20:30z"},
      {"2024-05-01T10:20:30+99:99", "2024-05-01T10:20:30+99:99"},
      {"2023-02-30", std::nullopt},
      {"2024-13", std::nullopt},
      {"2024-05-01T24", std::nullopt},
      {"2024-05-01T10:60", std::nullopt},
      {"2024-05-01T10:20:30.", std::nullopt},
      {"2024-05-01T10:20:30.1234567890", std::nullopt},
      {"2024-05-01T10:20:30+0200", std::nullopt},
      {"2024-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rule_date(text), expected) << text;
}

TEST(RuleDatesTest, UnitSeconds) {
  EXPECT_EQ(unit_secs(json::Value()), 86400.0);
  EXPECT_EQ(unit_secs(parse("\" Weeks \"")), 604800.0);
  EXPECT_EQ(unit_secs(parse("\"HOUR\"")), 3600.0);
  EXPECT_EQ(unit_secs(parse("\"months\"")), 2629800.0);
  EXPECT_EQ(unit_secs(parse("\"year\"")), 31557600.0);
  EXPECT_EQ(unit_secs(parse("\"fortnight\"")), std::nullopt);
  EXPECT_EQ(unit_secs(parse("\"dayss\"")), std::nullopt);
  EXPECT_EQ(unit_secs(parse("1")), std::nullopt);
}

struct DateCase {
  std::string_view op;
  std::string_view value;
  std::optional<std::string_view> date;
  bool matches;
};

TEST(RuleDatesTest, DateOperators) {
  const NowScope fixed("2024-05-10T12:00:00");
  const DateCase cases[] = {
      {"is", "\"2024-05\"", "2024-05-31T23:59:59", true},
      {"after", "\"2024-05\"", "2024-05-31T23:59:59", false},
      {"after", "\"2024-05\"", "2024-06-01T00:00:00", true},
      {"between", "[\"2024-05-01\", \"2024-05-03\"]", "2024-05-03T18:00:00", true},
      {"between", "[\"2024-05-01\", \"2024-05-03\"]", "2024-05-04T00:00:00", false},
      {"between", "[\"\", \"2024-05-03\"]", "1999-01-01T00:00:00", true},
      {"between", "[\"2024-05-01\"]", "2024-05-02T00:00:00", false},
      {"before", "\"2024\"", "2023-12-31T23:59:59", true},
      {"before", "\"2024\"", "2024-01-01T00:00:00", false},
      {"is", "\"2024-05-01 10\"", "2024-05-01T10:59:00", true},
      {"is", "\"2023-02-30\"", "2023-03-02T00:00:00", false},
      {"is", "\"2024-13\"", "2024-12-01T00:00:00", false},
      {"is", "\"\"", "2024-12-01T00:00:00", false},
      {"is", "2024", "2024-12-01T00:00:00", false},
      {"isEmpty", "null", std::nullopt, true},
      {"isEmpty", "null", "", true},
      {"isEmpty", "null", "2024", false},
      {"notInLast", "7", std::nullopt, true},
      {"is", "\"2024\"", std::nullopt, false},
      {"before", "\"2024\"", std::nullopt, false},
      {"after", "\"2000\"", std::nullopt, false},
      {"inLast", "7", std::nullopt, false},
      {"isNot", "\"2024\"", "2023-01-01T00:00:00", false},
      {"inLast", R"({"n": 7, "unit": "days"})", "2024-05-03T12:00:00", true},
      {"inLast", R"({"n": 7, "unit": "days"})", "2024-05-03T11:59:59", false},
      {"notInLast", R"({"n": 7, "unit": "days"})", "2024-05-03T11:59:59", true},
      {"inLast", "7", "2024-05-03T12:00:00", true},
      {"inLast", "\"7\"", "2024-05-03T11:59:59", false},
      {"inLast", R"({"n": 1, "unit": "Weeks"})", "2024-05-03T12:00:00", true},
      {"inLast", R"({"n": 1, "unit": "Weeks"})", "2024-05-03T11:59:59", false},
      {"inLast", R"({"n": 0})", "2024-05-10T00:00:00", false},
      {"notInLast", R"({"n": 0})", "2024-05-10T00:00:00", false},
      {"inLast", R"({"n": -2})", "2024-05-10T00:00:00", false},
      {"notInLast", R"({"n": -2})", "1990-05-10T00:00:00", false},
      {"inLast", R"({"n": 1, "unit": "fortnight"})", "2024-05-10T00:00:00", false},
      {"notInLast", R"({"n": 1, "unit": "fortnight"})", "1990-05-10T00:00:00", false},
      {"inLast", R"({"unit": "day"})", "2024-05-10T00:00:00", false},
      {"inLast", R"({"n": "nan"})", "2024-05-10T00:00:00", false},
      {"inLast", R"({"n": 100000, "unit": "year"})", "0001-01-01T00:00:00", true},
      {"notInLast", R"({"n": 100000, "unit": "year"})", "0001-01-01T00:00:00", false},
      {"inLast", R"({"n": 2, "unit": "hours"})", "2024-05-10T10:00:00", true},
      {"inLast", R"({"n": 2, "unit": "hours"})", "2024-05-10T09:59:59", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_matches(c.op, parse(c.value), c.date), c.matches)
        << c.op << " " << c.value << " " << c.date.value_or("(absent)");
  }
}

TEST(RuleDatesTest, UnreadableNowMatchesEveryDatedPhoto) {
  const NowScope fixed("not a date");
  EXPECT_TRUE(date_matches("inLast", parse("7"), "1900-01-01T00:00:00"));
  EXPECT_FALSE(date_matches("notInLast", parse("7"), "1900-01-01T00:00:00"));
  EXPECT_TRUE(date_matches("notInLast", parse("7"), std::nullopt));
}

TEST(RuleDatesTest, DependsOnNowAtAnyDepth) {
  const auto nested = json::from_text<RuleSet>(
      R"({"match": "all", "rules": [{"field": "title", "op": "is", "value": "a"},
          {"group": {"match": "any", "rules": [{"field": "title", "op": "inLast", "value": 1}]}}]})");
  ASSERT_TRUE(nested);
  EXPECT_TRUE(depends_on_now(*nested));
  const auto before = json::from_text<RuleSet>(
      R"({"match": "all", "rules": [{"field": "captureDate", "op": "before", "value": "2024"}]})");
  ASSERT_TRUE(before);
  EXPECT_FALSE(depends_on_now(*before));
  EXPECT_FALSE(depends_on_now(RuleSet{}));
  // Built by hand deeper than any reader allows.
  RuleSet deep;
  for (int i = 0; i < 1000; ++i) {
    RuleSet outer;
    outer.rules.push_back(GroupRule{std::move(deep)});
    deep = std::move(outer);
  }
  EXPECT_FALSE(depends_on_now(deep));
}

TEST(RuleDatesTest, NowIsPerThreadAndRestored) {
  set_now("2030-01-01T00:00:00");
  EXPECT_EQ(now(), "2030-01-01T00:00:00");
  std::string other;
  std::thread([&] { other = now(); }).join();
  EXPECT_NE(other, "2030-01-01T00:00:00");
  EXPECT_EQ(other.size(), 19u);
  try {
    const NowScope scope("1999-01-01T00:00:00");
    EXPECT_EQ(now(), "1999-01-01T00:00:00");
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(now(), "2030-01-01T00:00:00");
  set_now(std::nullopt);
  EXPECT_NE(now(), "2030-01-01T00:00:00");
}

// Capture times are camera wall-clock times: "now" must be the local wall
// clock, not UTC. Auckland is 12 or 13 hours ahead of UTC all year, so the
// difference shows whatever the date.
TEST(RuleDatesTest, ClockIsLocalWallTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Pacific/Auckland", 1);
  tzset();
  set_now(std::nullopt);
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%dT%H", &local);
  const std::string clock = now();
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  if (local.tm_gmtoff == 0) GTEST_SKIP() << "no Pacific/Auckland zone data on this machine";
  // Hour precision: the clock may tick between the two readings.
  EXPECT_EQ(clock.substr(0, 13), expected) << clock;
}

}  // namespace
}  // namespace osprane::catalog::rules
