#include "catalog/photo_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/id_map.h"

namespace osprane::catalog {
namespace {

using model::Photo;
using model::PhotoId;
using model::PhotoPtr;
using model::Source;
using Reference = std::map<std::uint64_t, PhotoPtr>;

PhotoPtr record(PhotoId id) {
  return PhotoPtr::make(Photo::make(id, Source::file("/p/" + std::to_string(id) + ".jpg"), "x.jpg", "JPEG", 4, 3,
                                    "2026-01-01T00:00:00"));
}

void expect_same(const PhotoTable& table, const Reference& reference) {
  ASSERT_EQ(table.size(), reference.size());
  EXPECT_EQ(table.empty(), reference.empty());
  auto it = table.begin();
  for (const auto& [id, photo] : reference) {
    ASSERT_EQ(it->first, id);
    EXPECT_TRUE(it->second == photo);
    EXPECT_TRUE(table.find(id) == it);
    ++it;
  }
  EXPECT_TRUE(it == table.end());
  if (!reference.empty()) {
    EXPECT_EQ(table.rbegin()->first, reference.rbegin()->first);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(table.rbegin(), table.rend())), reference.size());
  }
}

// Appends, inserts before, between and after blocks, removals that empty
// blocks, and replacements, each checked against an ordered map.
TEST(PhotoTable, KeepsTheOrderAndContentsOfAnOrderedMap) {
  struct Case {
    const char* name;
    std::vector<PhotoId> ids;
  };
  std::vector<Case> cases{{"ascending", {}}, {"descending", {}}, {"random", {}}, {"sparse", {}}};
  for (PhotoId id = 1; id <= 3000; ++id) cases[0].ids.push_back(id);
  for (PhotoId id = 3000; id >= 1; --id) cases[1].ids.push_back(id);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) cases[2].ids.push_back(1 + rng() % 5000);
  for (int i = 0; i < 3000; ++i) cases[3].ids.push_back(rng() % 4 == 0 ? rng() : 1 + rng() % 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoTable table;
    Reference reference;
    for (PhotoId id : c.ids) {
      const bool added = table.emplace(id, record(id));
      EXPECT_EQ(added, reference.emplace(id, table.at(id)).second);
    }
    expect_same(table, reference);
    for (std::size_t i = 0; i < c.ids.size(); i += 3) {
      const PhotoId id = c.ids[i];
      const PhotoPtr gone = table.take(id);
      EXPECT_EQ(static_cast<bool>(gone), reference.erase(id) == 1);
    }
    for (std::size_t i = 1; i < c.ids.size(); i += 5) {
      const PhotoPtr fresh = record(c.ids[i] + 1);
      table.insert_or_assign(c.ids[i] + 1, fresh);
      reference.insert_or_assign(c.ids[i] + 1, fresh);
    }
    expect_same(table, reference);
    EXPECT_FALSE(table.take(0));
    EXPECT_EQ(table.find_mut(0), nullptr);
  }
}

// A copy shares the blocks; a change on either side leaves the other as it
// was, and a shared record is copied before it is changed.
TEST(PhotoTable, CopiesAreIndependent) {
  PhotoTable table;
  for (PhotoId id = 1; id <= 2000; ++id) table.emplace(id, record(id));
  const PhotoTable copy = table;
  table.find_mut(700)->make_exclusive().rating = 4;
  table.take(5);
  table.emplace(5000, record(5000));
  EXPECT_EQ(copy.size(), 2000u);
  EXPECT_EQ(copy.at(700)->rating, 0);
  EXPECT_EQ(table.at(700)->rating, 4);
  EXPECT_TRUE(copy.contains(5));
  EXPECT_FALSE(copy.contains(5000));
  EXPECT_TRUE(table.at(699) == copy.at(699));
  EXPECT_FALSE(table.at(700) == copy.at(700));
}

// The JSON form is that of an identifier-keyed map of records, both ways.
TEST(PhotoTable, JsonFormIsTheMapForm) {
  PhotoTable table;
  Reference reference;
  for (PhotoId id : {PhotoId{30}, PhotoId{2}, PhotoId{100}, PhotoId{18446744073709551615u}}) {
    table.emplace(id, record(id));
    reference.emplace(id, table.at(id));
  }
  const std::string text = json::to_text(table);
  EXPECT_EQ(text, json::to_text(reference));
  auto back = json::from_text<PhotoTable>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::to_text(*back), text);
  auto value = json::from_text<json::Value>(text);
  ASSERT_TRUE(value);
  PhotoTable from_value;
  ASSERT_TRUE(json::read(*value, from_value));
  EXPECT_EQ(json::to_text(from_value), text);
  // A repeated key keeps the later record; a bad key is refused as in a map.
  auto repeated = json::from_text<PhotoTable>(R"({"2":)" + json::to_text(*table.at(2)) + R"(,"2":)" +
                                              json::to_text(*table.at(30)) + "}");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->size(), 1u);
  EXPECT_EQ(repeated->at(2)->id, 30u);
  EXPECT_FALSE(json::from_text<PhotoTable>(R"({"02":{}})"));
  EXPECT_EQ(json::from_text<PhotoTable>(R"({"02":{}})").error().display(),
            json::from_text<Reference>(R"({"02":{}})").error().display());
}

}  // namespace
}  // namespace osprane::catalog
