#include "catalog/dates.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "base/format.h"
#include "base/numbers.h"
#include "base/text.h"
#include "catalog/stacks.h"
#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<catalog::dates::GroupBy> {
  using E = catalog::dates::GroupBy;
  static constexpr std::string_view name = "GroupBy";
  static constexpr std::array variants = {variant(E::Auto, "auto", "Auto"), variant(E::None, "none", "None"),
                                          variant(E::Day, "day", "Day"), variant(E::Month, "month", "Month"),
                                          variant(E::Year, "year", "Year")};
};

template <>
struct Describe<catalog::dates::DateRun> {
  using T = catalog::dates::DateRun;
  static constexpr std::string_view name = "DateRun";
  static constexpr auto fields = std::make_tuple(field("key", &T::key), field("label", &T::label),
                                                 field("start", &T::start), field("count", &T::count));
};

}  // namespace osprane::json

namespace osprane::catalog::dates {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                           "May",     "June",     "July",      "August",
                                                           "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};
constexpr std::int64_t kSecondsPerDay = 86400;

// The unsigned decimal read of a fixed field: an optional "+" and digits,
// nothing else.
std::optional<std::uint32_t> field_number(std::string_view text, std::size_t pos, std::size_t len) {
  if (text.size() < pos + len) return std::nullopt;
  std::string_view f = text.substr(pos, len);
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  if (f.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

std::string_view month_name(std::uint32_t month) { return kMonthNames[month - 1]; }

std::string_view weekday_of(std::int64_t seconds) {
  const std::int64_t days = base::floor_div(seconds, kSecondsPerDay);
  return kWeekdayNames[static_cast<std::size_t>(base::floor_mod<std::int64_t>(days + 3, 7))];
}

}  // namespace

std::optional<GroupBy> parse_group_by(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "auto") return GroupBy::Auto;
  if (lower == "none" || lower == "off") return GroupBy::None;
  if (lower == "day") return GroupBy::Day;
  if (lower == "month") return GroupBy::Month;
  if (lower == "year") return GroupBy::Year;
  return std::nullopt;
}

std::string_view json_name(GroupBy group) { return json::enum_name(group); }

std::size_t key_length(GroupBy group) {
  switch (group) {
    case GroupBy::None: return 0;
    case GroupBy::Month: return 7;
    case GroupBy::Year: return 4;
    case GroupBy::Auto:
    case GroupBy::Day: break;
  }
  return 10;
}

std::string group_label(std::string_view key) {
  switch (key.size()) {
    case 4: return std::string(key);
    case 7: {
      const auto month = field_number(key, 5, 2);
      if (!month || *month < 1 || *month > 12) return std::string(key);
      return base::format("{} {}", month_name(*month), key.substr(0, 4));
    }
    case 10: {
      const auto seconds = stacks::iso_seconds(key);
      const auto month = field_number(key, 5, 2);
      const auto day = field_number(key, 8, 2);
      if (!seconds || !month || !day || *month < 1 || *month > 12) return std::string(key);
      return base::format("{}, {} {} {}", weekday_of(*seconds), *day, month_name(*month), key.substr(0, 4));
    }
    default: return "Unknown Date";
  }
}

std::optional<std::string_view> weekday(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  const auto seconds = stacks::iso_seconds(text.substr(0, 10));
  if (!seconds) return std::nullopt;
  return weekday_of(*seconds);
}

std::string display_time(std::string_view text) {
  const auto year = field_number(text, 0, 4);
  const auto month = field_number(text, 5, 2);
  const auto day = field_number(text, 8, 2);
  if (text.size() < 10 || !year || !month || !day || *month < 1 || *month > 12) return std::string(text);
  std::string date = base::format("{} {}, {}", month_name(*month), *day, *year);
  if (text.size() < 16) return date;
  const auto hour = field_number(text, 11, 2);
  const auto minute = field_number(text, 14, 2);
  if (!hour || !minute) return date;
  std::uint32_t second = 0;
  if (auto s = field_number(text, 17, 2)) second = *s;
  const bool pm = *hour >= 12;
  const std::uint32_t twelve = *hour == 0 ? 12 : (*hour > 12 ? *hour - 12 : *hour);
  char clock[32];
  std::snprintf(clock, sizeof clock, " at %u:%02u:%02u %s", twelve, *minute, second, pm ? "PM" : "AM");
  return date + clock;
}

std::optional<std::string> normalize_iso(std::string_view text) {
  const auto seconds = stacks::iso_seconds(text);
  if (!seconds) return std::nullopt;
  std::string result = civil(*seconds);
  const std::string_view typed = base::trim_white_space(text);
  if (typed.substr(0, 10) != std::string_view(result).substr(0, 10)) return std::nullopt;
  return result;
}

std::string civil(std::int64_t seconds) {
  const std::int64_t days = base::floor_div(seconds, kSecondsPerDay);
  const std::int64_t sod = base::floor_mod(seconds, kSecondsPerDay);
  const std::int64_t z = days + 719468;
  const std::int64_t era = base::floor_div<std::int64_t>(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64,
                year, month, day, sod / 3600, (sod % 3600) / 60, sod % 60);
  return text;
}

std::optional<std::string> shift_iso(std::string_view text, std::int64_t delta) {
  static const std::int64_t kFirst = *stacks::iso_seconds("0000-01-01T00:00:00");
  static const std::int64_t kLast = *stacks::iso_seconds("9999-12-31T23:59:59");
  const auto base_seconds = stacks::iso_seconds(text);
  if (!base_seconds) return std::nullopt;
  const auto target = base::checked_add(*base_seconds, delta);
  if (!target || *target < kFirst || *target > kLast) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(text);
  std::string out = civil(*target);
  if (trimmed.size() > 19) out += trimmed.substr(19);
  return out;
}

std::string date_key(std::string_view text, GroupBy group) {
  const std::size_t n = key_length(group);
  if (n == 0 || text.size() < n) return {};
  return std::string(text.substr(0, n));
}

std::vector<DateRun> runs_of(std::span<const std::string> keys) {
  std::vector<DateRun> runs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!runs.empty() && runs.back().key == keys[i]) {
      ++runs.back().count;
      continue;
    }
    runs.push_back({keys[i], group_label(keys[i]), i, 1});
  }
  return runs;
}

}  // namespace osprane::catalog::dates

OSPRANE_JSON_DEFINE(osprane::catalog::dates::GroupBy);
OSPRANE_JSON_DEFINE(osprane::catalog::dates::DateRun);
