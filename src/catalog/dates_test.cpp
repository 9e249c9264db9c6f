#include "catalog/dates.h"

#include <gtest/gtest.h>

#include "catalog/stacks.h"
#include "json/codec.h"

namespace osprane::catalog::dates {
namespace {

TEST(DatesTest, GroupByParseAndJson) {
  EXPECT_EQ(parse_group_by("Day"), GroupBy::Day);
  EXPECT_EQ(parse_group_by("DAY"), GroupBy::Day);
  EXPECT_EQ(parse_group_by("OFF"), GroupBy::None);
  EXPECT_EQ(parse_group_by("month"), GroupBy::Month);
  EXPECT_EQ(parse_group_by("Auto"), GroupBy::Auto);
  for (std::string_view bad : {" day", "days", "", "yea"}) EXPECT_EQ(parse_group_by(bad), std::nullopt) << bad;
  EXPECT_FALSE(json::from_text<GroupBy>("\"Day\""));
  EXPECT_EQ(json::from_text<GroupBy>("\"year\""), GroupBy::Year);
  EXPECT_EQ(json::to_text(GroupBy::None), "\"none\"");
}

TEST(DatesTest, GroupLabels) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024", "2024"},
      {"2024-03", "March 2024"},
      {"2024-13", "2024-13"},
      {"2024-xx", "2024-xx"},
      {"2024-03-05", "Tuesday, 5 March 2024"},
      {"1970-01-01", "Thursday, 1 January 1970"},
      {"2024-02-30", "Friday, 30 February 2024"},
      {"", "Unknown Date"},
      {"2024-3", "Unknown Date"},
      {"abcd", "abcd"},
  };
  for (auto [key, label] : cases) EXPECT_EQ(group_label(key), label) << key;
}

TEST(DatesTest, Weekdays) {
  EXPECT_EQ(weekday("2024-03-15T10:00:00"), "Friday");
  EXPECT_EQ(weekday("2024-03"), std::nullopt);
  EXPECT_EQ(weekday("1969-12-31"), "Wednesday");
  EXPECT_EQ(weekday("0000-01-01"), "Saturday");
}

TEST(DatesTest, DisplayTimes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-03-15", "March 15, 2024"},
      {"2024-03-15T00:05", "March 15, 2024 at 12:05:00 AM"},
      {"2024-03-15T12:00:00", "March 15, 2024 at 12:00:00 PM"},
      {"2024-03-15T23:59:59", "March 15, 2024 at 11:59:59 PM"},
      {"2024-03-15T15:07:09", "March 15, 2024 at 3:07:09 PM"},
      {"2024-03-15T15", "March 15, 2024"},
      {"0999-03-05T01:02:03", "March 5, 999 at 1:02:03 AM"},
      {"2024-13-15", "2024-13-15"},
      {"abc", "abc"},
  };
  for (auto [text, shown] : cases) EXPECT_EQ(display_time(text), shown) << text;
}

TEST(DatesTest, NormalizeTypedDates) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"2024-03-15", "2024-03-15T00:00:00"},
      {" 2024-03-15 ", "2024-03-15T00:00:00"},
      {"2024-03-15 14:27", "2024-03-15T14:27:00"},
      {"2024-03-15T14:27:09.5Z", "2024-03-15T14:27:09"},
      {"2024-03-15T14", "2024-03-15T00:00:00"},
      {"2024-03-15T10:75", "2024-03-15T11:15:00"},
      {"2024/03/15", std::nullopt},
      {"2024-3-15", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-03-15T24:00", std::nullopt},
      {"2024-03-15Tab:cd", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, iso] : cases) EXPECT_EQ(normalize_iso(text), iso) << text;
}

TEST(DatesTest, CivilFromSeconds) {
  EXPECT_EQ(civil(0), "1970-01-01T00:00:00");
  EXPECT_EQ(civil(-1), "1969-12-31T23:59:59");
  EXPECT_EQ(civil(951782400), "2000-02-29T00:00:00");
  EXPECT_EQ(civil(-62167219200), "0000-01-01T00:00:00");
  EXPECT_EQ(civil(253402300799), "9999-12-31T23:59:59");
  EXPECT_EQ(civil(253402300800), "10000-01-01T00:00:00");
  EXPECT_EQ(civil(-62167219201), "-001-12-31T23:59:59");
  // The extremes of the argument never overflow the arithmetic.
  EXPECT_FALSE(civil(std::numeric_limits<std::int64_t>::min()).empty());
  EXPECT_FALSE(civil(std::numeric_limits<std::int64_t>::max()).empty());
  for (std::int64_t s : {std::int64_t{0}, std::int64_t{-86401}, std::int64_t{1710498600}, std::int64_t{-62167219200},
                         std::int64_t{253402300799}}) {
    EXPECT_EQ(stacks::iso_seconds(civil(s)), s) << s;
  }
}

TEST(DatesTest, ShiftKeepsTheTail) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::tuple<std::string_view, std::int64_t, std::optional<std::string>> cases[] = {
      {"2024-03-15T10:30:00.250+02:00", 3600, "2024-03-15T11:30:00.250+02:00"},
      {"2024-03-15", 3600, "2024-03-15T01:00:00"},
      {"2024-03-15T10:30Z", 0, "2024-03-15T10:30:00"},
      {"0000-01-01T00:00:00", -1, std::nullopt},
      {"9999-12-31T23:59:59", 1, std::nullopt},
      {"0000-01-01T00:00:00", 0, "0000-01-01T00:00:00"},
      {"9999-12-31T23:59:59", 0, "9999-12-31T23:59:59"},
      {"2024-03-15", kMax, std::nullopt},
      {"1969-03-15", std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {"2024-12-31T23:59:59", 1, "2025-01-01T00:00:00"},
      {"2024-02-31", 0, "2024-03-02T00:00:00"},
      {"not a date", 0, std::nullopt},
  };
  for (const auto& [text, delta, shifted] : cases) EXPECT_EQ(shift_iso(text, delta), shifted) << text << " " << delta;
}

TEST(DatesTest, RunsOfKeys) {
  const std::vector<std::string> keys = {"2024-03-15", "2024-03-15", "2024-03-14", "2024-03-15", "", ""};
  const auto runs = runs_of(keys);
  const std::vector<DateRun> expected = {
      {"2024-03-15", "Friday, 15 March 2024", 0, 2},
      {"2024-03-14", "Thursday, 14 March 2024", 2, 1},
      {"2024-03-15", "Friday, 15 March 2024", 3, 1},
      {"", "Unknown Date", 4, 2},
  };
  EXPECT_EQ(runs, expected);
  EXPECT_TRUE(runs_of({}).empty());
  EXPECT_EQ(json::to_text(std::vector<DateRun>{{"2024", "2024", 0, 3}}),
            R"([{"key":"2024","label":"2024","start":0,"count":3}])");
  EXPECT_EQ(date_key("2024-03-15T10:00:00", GroupBy::Month), "2024-03");
  EXPECT_EQ(date_key("2024-03-15T10:00:00", GroupBy::Auto), "2024-03-15");
  EXPECT_EQ(date_key("2024", GroupBy::Day), "");
  EXPECT_EQ(date_key("2024-03-15", GroupBy::None), "");
}

}  // namespace
}  // namespace osprane::catalog::dates
