#include "catalog/date_groups.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::catalog::query {
namespace {

TEST(DateGroupsTest, NewestFirstAtEveryLevel) {
  YearMap years;
  years["2023"].first["2023-07"] = 1;
  years["2023"].second["2023-07-04"] = 1;
  years["2024"].first = {{"2024-03", 3}, {"2024-05", 2}};
  years["2024"].second = {{"2024-03-01", 2}, {"2024-03-09", 1}, {"2024-05-20", 2}};
  const auto groups = build_date_groups(years);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].year, "2024");
  EXPECT_EQ(groups[0].count, 5u);
  EXPECT_EQ(groups[0].months, (std::vector<std::pair<std::string, std::uint64_t>>{{"2024-05", 2}, {"2024-03", 3}}));
  EXPECT_EQ(groups[0].days, (std::vector<std::pair<std::string, std::uint64_t>>{
                                {"2024-05-20", 2}, {"2024-03-09", 1}, {"2024-03-01", 2}}));
  EXPECT_EQ(groups[1].year, "2023");
  EXPECT_TRUE(build_date_groups({}).empty());
  EXPECT_EQ(json::to_text(groups[1]), R"({"year":"2023","count":1,"months":[["2023-07",1]],"days":[["2023-07-04",1]]})");
}

TEST(DateGroupsTest, PeopleOrder) {
  std::vector<Person> people = {{"bee", 5, 1, {}}, {"Apple", 5, 2, {}}, {"yak", 7, 3, {}}};
  sort_people(people);
  EXPECT_EQ(people[0].name, "yak");
  EXPECT_EQ(people[1].name, "Apple");
  EXPECT_EQ(people[2].name, "bee");
  std::vector<Person> accents = {{"\u00c9clair", 1, 1, {}}, {"Zulu", 1, 2, {}}};
  sort_people(accents);
  EXPECT_EQ(accents[0].name, "Zulu");
  std::vector<Person> none;
  sort_people(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace osprane::catalog::query
