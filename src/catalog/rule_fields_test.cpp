#include "catalog/rule_fields.h"

#include <gtest/gtest.h>

#include <set>

#include "catalog/catalog.h"

namespace osprane::catalog::rules {
namespace {

TEST(RuleFields, TableShape) {
  EXPECT_EQ(fields().size(), 47u);
  std::set<std::string_view> keys, grouped;
  for (const Field& f : fields()) {
    EXPECT_TRUE(keys.insert(f.key).second) << f.key;
    EXPECT_EQ(f.kind == Kind::Choice, !f.choices.empty()) << f.key;
  }
  std::size_t in_groups = 0;
  for (const FieldGroup& g : field_groups()) {
    for (std::string_view k : g.keys) {
      EXPECT_TRUE(keys.contains(k)) << k;
      EXPECT_TRUE(grouped.insert(k).second) << k;
      ++in_groups;
    }
  }
  EXPECT_EQ(field_groups().size(), 10u);
  EXPECT_EQ(in_groups, 43u);
  EXPECT_EQ(kind_ops(Kind::Text).size(), 8u);
  EXPECT_EQ(kind_ops(Kind::Keywords).size(), 6u);
  EXPECT_EQ(kind_ops(Kind::Number).size(), 7u);
  EXPECT_EQ(kind_ops(Kind::Date).size(), 7u);
  EXPECT_EQ(kind_ops(Kind::Album).size(), 2u);
  EXPECT_EQ(kind_ops(Kind::Bool).size(), 1u);
}

TEST(RuleFields, Lookups) {
  EXPECT_EQ(field_kind("Rating"), std::nullopt);
  EXPECT_EQ(field_label("rating "), std::nullopt);
  EXPECT_EQ(field_label("state"), "State / Province");
  EXPECT_EQ(field_kind("album"), Kind::Album);
  for (const char* k : {"rating", "flag", "label", "text", "nope"}) EXPECT_EQ(field_group(k), std::nullopt) << k;
  EXPECT_EQ(field_group("bestOfGroup"), "Assisted Culling");
  EXPECT_EQ(field_group("copyrightStatus"), "Description");
  EXPECT_EQ(choice_label("label", "none"), "No Label");
  EXPECT_EQ(choice_label("flag", "none"), "Unflagged");
  EXPECT_EQ(choice_label("flag", "Pick"), std::nullopt);
  EXPECT_EQ(choice_label("flag", "pick "), std::nullopt);
  EXPECT_EQ(choice_label("rating", "pick"), std::nullopt);
  EXPECT_EQ(op_phrase(Kind::Keywords, "isNotEmpty"), "aren't empty");
  EXPECT_EQ(op_phrase(Kind::Date, "isEmpty"), "is unknown");
  EXPECT_EQ(op_phrase(Kind::Keywords, "endsWith"), std::nullopt);
  EXPECT_EQ(kind_name(Kind::Bool), "bool");
}

TEST(RuleFields, AlbumNames) {
  CatalogData data;
  data.albums[12].id = 12;
  data.albums[12].name = "Trips";
  const Catalog c(std::move(data));
  EXPECT_EQ(album_name(json::Value(12), &c), "“Trips”");
  EXPECT_EQ(album_name(json::Value("12"), &c), "“Trips”");
  EXPECT_EQ(album_name(json::Value(13), &c), "#13");
  EXPECT_EQ(album_name(json::Value(12), nullptr), "#12");
  EXPECT_EQ(album_name(json::Value("x\"y"), &c), R"("x\"y")");
  EXPECT_EQ(album_name(json::Value(), &c), "null");
}

}  // namespace
}  // namespace osprane::catalog::rules
