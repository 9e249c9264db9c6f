// The library's photos counted by year, month and day for the dates
// section, and the order of the people list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "catalog/model/ids.h"
#include "geom/rect.h"
#include "json/declare.h"

namespace osprane::catalog::query {

struct DateGroup {
  std::string year;
  std::uint64_t count = 0;  // the sum of the month counts
  std::vector<std::pair<std::string, std::uint64_t>> months;  // newest first
  std::vector<std::pair<std::string, std::uint64_t>> days;    // newest first, all days of the year
  friend bool operator==(const DateGroup&, const DateGroup&) = default;
};

using CountMap = std::map<std::string, std::uint64_t, base::ByteLess>;
// Year key to (month key counts, day key counts).
using YearMap = std::map<std::string, std::pair<CountMap, CountMap>, base::ByteLess>;

// One group per year, newest year first.
std::vector<DateGroup> build_date_groups(const YearMap& years);

struct Person {
  std::string name;
  std::uint64_t count = 0;
  model::PhotoId cover = 0;
  geom::Rect cover_rect;
  friend bool operator==(const Person&, const Person&) = default;
};

// More photos first; equal counts by lower-cased name in byte order.
void sort_people(std::vector<Person>& people);

}  // namespace osprane::catalog::query

// Written as an object with "year", "count", "months", "days".
OSPRANE_JSON_DECLARE(osprane::catalog::query::DateGroup);
