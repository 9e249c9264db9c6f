#include "catalog/date_groups.h"

#include <algorithm>

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<catalog::query::DateGroup> {
  using T = catalog::query::DateGroup;
  static constexpr std::string_view name = "DateGroup";
  static constexpr auto fields = std::make_tuple(field("year", &T::year), field("count", &T::count),
                                                 field("months", &T::months), field("days", &T::days));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::catalog::query::DateGroup);

namespace osprane::catalog::query {

std::vector<DateGroup> build_date_groups(const YearMap& years) {
  std::vector<DateGroup> out;
  for (auto y = years.rbegin(); y != years.rend(); ++y) {
    DateGroup g;
    g.year = y->first;
    const auto& [months, days] = y->second;
    for (auto m = months.rbegin(); m != months.rend(); ++m) {
      g.count += m->second;
      g.months.emplace_back(m->first, m->second);
    }
    for (auto d = days.rbegin(); d != days.rend(); ++d) g.days.emplace_back(d->first, d->second);
    out.push_back(std::move(g));
  }
  return out;
}

void sort_people(std::vector<Person>& people) {
  std::vector<std::pair<std::string, Person>> keyed;
  keyed.reserve(people.size());
  for (Person& p : people) keyed.emplace_back(base::to_lower(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    return a.first < b.first;
  });
  people.clear();
  for (auto& [key, p] : keyed) people.push_back(std::move(p));
}

}  // namespace osprane::catalog::query
