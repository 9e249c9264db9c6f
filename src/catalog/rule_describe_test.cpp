#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"
#include "catalog/query.h"
#include "catalog/rules.h"
#include "json/codec.h"

namespace osprane::catalog {
namespace {

std::string describe(std::string_view json, const Catalog* catalog = nullptr) {
  auto set = json::from_text<rules::RuleSet>(json);
  EXPECT_TRUE(set.has_value()) << json;
  return set ? set->describe_with(catalog) : "";
}

TEST(RuleDescribe, Table) {
  CatalogData data;
  data.albums[12].id = 12;
  data.albums[12].name = "Trips";
  const Catalog with_trips(std::move(data));
  const Catalog empty;
  struct Case {
    const char* json;
    const Catalog* catalog;
    const char* text;
  };
  const Case cases[] = {
      {R"({"rules":[{"field":"rating","op":"gte","value":3},{"field":"captureDate","op":"inLast","value":{"n":7,"unit":"days"}}]})",
       nullptr, "rating is ≥ 3 and capture date is in the last 7 days"},
      {R"({"match":"none","rules":[{"field":"flag","op":"is","value":"pick"},{"field":"label","op":"is","value":"red"}]})",
       nullptr, "none of: pick flag is picked nor color label is red"},
      {R"({"rules":[{"field":"title","op":"contains","value":"beach"},{"group":{"match":"any","rules":[)"
       R"({"field":"keywords","op":"contains","value":"sea"},{"field":"keywords","op":"contains","value":"sun"}]}}]})",
       nullptr, "title contains beach and (keywords contains sea or keywords contains sun)"},
      {R"({"match":"any","rules":[{"field":"rating","op":"between","value":[2,4]},{"field":"aspect","op":"is","value":"square"}]})",
       nullptr, "rating is between 2 – 4 or aspect ratio is square"},
      {R"({"match":"all"})", nullptr, ""},
      {R"({"match":"any"})", nullptr, ""},
      {R"({"match":"none"})", nullptr, "none of: "},
      {R"({"rules":[{"group":{}}]})", nullptr, "()"},
      {R"({"rules":[{"field":"title","op":"isEmpty","value":null}]})", nullptr, "title is empty"},
      {R"({"rules":[{"field":"keywords","op":"isNotEmpty"}]})", nullptr, "keywords aren't empty"},
      {R"({"rules":[{"field":"captureDate","op":"isEmpty"}]})", nullptr, "capture date is unknown"},
      {R"({"rules":[{"field":"flag","op":"is","value":"Pick"}]})", nullptr, "pick flag is Pick"},
      {R"({"rules":[{"field":"label","op":"is","value":"none"}]})", nullptr, "color label is no label"},
      {R"({"rules":[{"field":"edited","op":"is","value":true}]})", nullptr, "has edits is yes"},
      {R"({"rules":[{"field":"edited","op":"is","value":"No"}]})", nullptr, "has edits is no"},
      {R"({"rules":[{"field":"edited","op":"is","value":"maybe"}]})", nullptr, R"(has edits is "maybe")"},
      {R"({"rules":[{"field":"Foo","op":"bar","value":1}]})", nullptr, "foo bar 1"},
      {R"({"rules":[{"field":"rating","op":"near","value":1}]})", nullptr, "rating near 1"},
      {R"({"rules":[{"field":"captureDate","op":"inLast","value":{}}]})", nullptr, "capture date is in the last  days"},
      {R"({"rules":[{"field":"captureDate","op":"between","value":["2024",5,null]}]})", nullptr, "capture date is between 2024 – 5 – null"},
      {R"({"rules":[{"field":"album","op":"is","value":12}]})", &with_trips, "album is “Trips”"},
      {R"({"rules":[{"field":"album","op":"is","value":12}]})", nullptr, "album is 12"},
      {R"({"rules":[{"field":"album","op":"is","value":12}]})", &empty, "album is #12"},
      {R"({"rules":[{"field":"rating","op":"is","value":1},{"group":{"match":"none","rules":[)"
       R"({"field":"rating","op":"is","value":2},{"field":"rating","op":"is","value":3}]}}]})",
       nullptr, "rating is 1 and (none of: rating is 2 nor rating is 3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.json, c.catalog), c.text) << c.json;
}

TEST(FilterDescribe, Table) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"{}", "all photos"},
      {R"({"text":"  ","ruleSet":{"match":"any"}})", "all photos"},
      {R"({"rating":3,"ratingOp":"atMost"})", "rating ≤ 3"},
      {R"({"rating":0,"ratingOp":"exactly"})", "all photos"},
      {R"({"rating":5,"ratingOp":"exactly"})", "rating = 5"},
      {R"({"flag":"pick","labels":["red","blue"],"edited":false})", "flag pick, label red or blue, unedited"},
      {R"({"label":"green","labels":["red"]})", "label green, label red"},
      {R"({"dateFrom":"2024-05"})", "captured from 2024-05"},
      {R"({"dateTo":"2024-05"})", "captured until 2024-05"},
      {R"({"dateFrom":"2024","dateTo":"2025"})", "captured 2024 – 2025"},
      {R"({"text":"  blue   sky "})", "“blue   sky”"},
      {R"({"album":3,"folder":"/x","merged":"any","only":[1],"deleted":true,"importedFrom":"2024"})", "all photos"},
      {R"({"kind":"video","edited":true,"keyword":"A|B","person":"Ann","camera":"X","lens":"L","date":"2024",)"
       R"("libraryFolder":"/p","imported":"2025","ruleSet":{"rules":[{"field":"rating","op":"gte","value":3}]}})",
       "kind video, edited, keyword A|B, person Ann, camera X, lens L, date 2024, folder /p, imported 2025, rating is ≥ 3"},
  };
  for (const Case& c : cases) {
    auto f = json::from_text<query::Filter>(c.json);
    ASSERT_TRUE(f.has_value()) << c.json;
    EXPECT_EQ(f->describe_with(nullptr), c.text) << c.json;
  }
}

}  // namespace
}  // namespace osprane::catalog
