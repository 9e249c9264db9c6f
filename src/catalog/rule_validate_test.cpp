#include "catalog/rule_validate.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"
#include "json/codec.h"

namespace osprane::catalog::rules {
namespace {

Catalog albums_catalog() {
  CatalogData data;
  auto add = [&](AlbumId id, bool folder, std::optional<std::string> rules_json) {
    Album& a = data.albums[id];
    a.id = id;
    a.name = "A" + std::to_string(id);
    a.folder = folder;
    if (rules_json) {
      query::Filter f;
      f.rule_set = *json::from_text<RuleSet>(*rules_json);
      a.smart = f;
    }
  };
  add(7, false, R"({"rules":[]})");
  add(8, false, R"({"rules":[{"field":"album","op":"is","value":9}]})");
  add(9, false, R"({"rules":[{"field":"album","op":"is","value":7}]})");
  add(10, true, std::nullopt);
  add(11, false, std::nullopt);
  data.label_names[model::ColorLabel::Green] = "Client Picks";
  return Catalog(std::move(data));
}

// One rule per row: its JSON, the album the set is checked for, and the
// displayed problem ("" for none) with its code.
TEST(RuleValidate, ProblemTable) {
  const Catalog c = albums_catalog();
  struct Case {
    const char* rule;
    std::optional<AlbumId> album;
    const char* display;
    int code;
  };
  const Case cases[] = {
      {R"({"field":"Rating","op":"is","value":1})", {}, "rule 1: unknown field `Rating`", 0},
      {R"({"field":"keywords","op":"isNot","value":"a"})", {}, "rule 1: `keywords` has no operator `isNot`", 1},
      {R"({"field":"title","op":"isEmpty","value":[1]})", {}, "", -1},
      {R"({"field":"title","op":"contains","value":""})", {}, "rule 1: `title` needs something to look for (or use “is empty”)", 11},
      {R"({"field":"title","op":"contains","value":"  "})", {}, "rule 1: `title` needs something to look for (or use “is empty”)", 11},
      {R"({"field":"title","op":"contains","value":null})", {}, "rule 1: `title` needs something to look for (or use “is empty”)", 11},
      {R"({"field":"title","op":"notContains","value":""})", {}, "rule 1: `title` needs something to look for (or use “isn't empty”)", 12},
      {R"({"field":"title","op":"isNot","value":null})", {}, "rule 1: `title` needs something to look for (or use “isn't empty”)", 12},
      {R"({"field":"person","op":"is","value":""})", {}, "rule 1: `person` needs something to look for (or use “are empty”)", 13},
      {R"({"field":"keywords","op":"notContains","value":null})", {}, "rule 1: `keywords` needs something to look for (or use “aren't empty”)", 14},
      {R"({"field":"title","op":"contains","value":42})", {}, "", -1},
      {R"({"field":"title","op":"is","value":true})", {}, "rule 1: `title` needs text, not true", 15},
      {R"({"field":"title","op":"is","value":{"a":1}})", {}, R"(rule 1: `title` needs text, not {"a":1})", 15},
      {R"({"field":"edited","op":"is","value":"maybe"})", {}, R"(rule 1: `edited` is yes or no, not "maybe")", 2},
      {R"({"field":"edited","op":"is","value":null})", {}, "", -1},
      {R"({"field":"iso","op":"gt","value":"lots"})", {}, R"(rule 1: `iso` needs a number, not "lots")", 3},
      {R"({"field":"iso","op":"gt","value":"inf"})", {}, R"(rule 1: `iso` needs a number, not "inf")", 3},
      {R"({"field":"rating","op":"gt","value":5})", {}, "rule 1: no rating 0–5 is > 5", 16},
      {R"({"field":"rating","op":"gte","value":5})", {}, "", -1},
      {R"({"field":"rating","op":"between","value":[6,9]})", {}, "rule 1: no rating 0–5 is between [6,9]", 16},
      {R"({"field":"rating","op":"between","value":[1]})", {}, "rule 1: `rating` between needs two values, not [1]", 7},
      {R"({"field":"focalLength","op":"is","value":"50mm"})", {}, "", -1},
      {R"({"field":"shutterSpeed","op":"lt","value":"fast"})", {}, R"(rule 1: `shutterSpeed` needs a time like 1/250 or 2, not "fast")", 4},
      {R"({"field":"shutterSpeed","op":"between","value":["1/1000",0]})", {}, "rule 1: `shutterSpeed` needs a time like 1/250 or 2, not 0", 4},
      {R"({"field":"captureDate","op":"is","value":"2023-02-30"})", {}, R"(rule 1: `captureDate` needs a date like 2026, 2026-08 or 2026-08-14, not "2023-02-30")", 5},
      {R"({"field":"captureDate","op":"after","value":2024})", {}, "rule 1: `captureDate` needs a date like 2026, 2026-08 or 2026-08-14, not 2024", 5},
      {R"({"field":"captureDate","op":"between","value":["2024-05-02","2024-05-01"]})", {}, "rule 1: `captureDate`: the first date is after the second", 6},
      {R"({"field":"captureDate","op":"between","value":["2024-05-02","2024-05"]})", {}, "", -1},
      {R"({"field":"captureDate","op":"between","value":"2024"})", {}, R"(rule 1: `captureDate` between needs two dates, not "2024")", 7},
      {R"({"field":"captureDate","op":"inLast","value":0})", {}, "rule 1: `captureDate` needs a number of hours, days, weeks, months or years more than 0", 8},
      {R"({"field":"captureDate","op":"inLast","value":-3})", {}, "rule 1: `captureDate` needs a number of hours, days, weeks, months or years more than 0", 8},
      {R"({"field":"captureDate","op":"inLast","value":null})", {}, "rule 1: `captureDate` needs a number of hours, days, weeks, months or years more than 0", 8},
      {R"({"field":"captureDate","op":"inLast","value":{}})", {}, "rule 1: `captureDate` needs a number of hours, days, weeks, months or years more than 0", 8},
      {R"({"field":"captureDate","op":"inLast","value":{"unit":"days"}})", {}, "rule 1: `captureDate` needs a number of hours, days, weeks, months or years more than 0", 8},
      {R"({"field":"captureDate","op":"notInLast","value":{"n":2,"unit":"fortnight"}})", {}, R"(rule 1: `captureDate`: unknown unit "fortnight" (hours, days, weeks, months or years))", 9},
      {R"({"field":"captureDate","op":"inLast","value":7})", {}, "", -1},
      {R"({"field":"captureDate","op":"inLast","value":{"n":3,"unit":"Weeks"}})", {}, "", -1},
      {R"({"field":"album","op":"is","value":null})", {}, "rule 1: choose an album", 17},
      {R"({"field":"album","op":"is","value":99})", {}, "rule 1: no album 99", 18},
      {R"({"field":"album","op":"is","value":2.5})", {}, "rule 1: no album 2.5", 18},
      {R"({"field":"album","op":"is","value":"x"})", {}, R"(rule 1: no album "x")", 18},
      {R"({"field":"album","op":"is","value":7})", 7, "rule 1: album 7 would make this album include itself", 19},
      {R"({"field":"album","op":"isNot","value":8})", 7, "rule 1: album 8 would make this album include itself", 19},
      {R"({"field":"album","op":"is","value":8})", {}, "", -1},
      {R"({"field":"album","op":"is","value":10})", {}, "rule 1: album 10 is a folder; choose an album in it", 20},
      {R"({"field":"album","op":"is","value":11})", 7, "", -1},
      {R"({"field":"flag","op":"is","value":" PICK "})", {}, "", -1},
      {R"({"field":"flag","op":"is","value":"Picked"})", {}, "", -1},
      {R"({"field":"flag","op":"is","value":"rejected"})", {}, "", -1},
      {R"({"field":"flag","op":"is","value":"unflagged"})", {}, R"(rule 1: `flag` is one of pick, reject, none, not "unflagged")", 10},
      {R"({"field":"flag","op":"is","value":1})", {}, "rule 1: `flag` is one of pick, reject, none, not 1", 10},
      {R"({"field":"label","op":"is","value":" client picks"})", {}, "", -1},
      {R"({"field":"label","op":"is","value":"Blue"})", {}, "", -1},
      {R"({"field":"copyrightStatus","op":"is","value":"public domain"})", {}, "", -1},
      {R"({"field":"aspect","op":"isNot","value":"wide"})", {}, R"(rule 1: `aspect` is one of landscape, portrait, square, not "wide")", 10},
  };
  for (const Case& k : cases) {
    auto set = json::from_text<RuleSet>(std::string(R"({"rules":[)") + k.rule + "]}");
    ASSERT_TRUE(set.has_value()) << k.rule;
    const auto problems = set->check_for(c, k.album);
    if (k.code < 0) {
      EXPECT_TRUE(problems.empty()) << k.rule << " gave " << (problems.empty() ? "" : problems[0].display());
      continue;
    }
    ASSERT_EQ(problems.size(), 1u) << k.rule;
    EXPECT_EQ(problems[0].display(), k.display) << k.rule;
    EXPECT_EQ(static_cast<int>(problems[0].code), k.code) << k.rule;
    EXPECT_EQ(problems[0].field, std::string(json::from_text<json::Value>(k.rule)->find("field")->if_string()->c_str()));
  }
}

TEST(RuleValidate, PathsAndGroups) {
  const Catalog c = albums_catalog();
  EXPECT_TRUE(RuleSet().check(c).empty());
  auto one_empty = json::from_text<RuleSet>(R"({"rules":[{"group":{}}]})");
  const auto empty_problems = one_empty->check(c);
  ASSERT_EQ(empty_problems.size(), 1u);
  EXPECT_EQ(empty_problems[0], (Problem{{0}, "an empty group", std::nullopt, ProblemCode::EmptyGroup}));
  EXPECT_EQ(empty_problems[0].display(), "rule 1: an empty group");
  auto nested = json::from_text<RuleSet>(
      R"({"rules":[{"field":"x","op":"is"},{"group":{"rules":[{"field":"rating","op":"is","value":1},)"
      R"({"group":{"rules":[{"field":"rating","op":"gt","value":9}]}},{"group":{}}]}},{"field":"y","op":"is"}]})");
  EXPECT_EQ(display_all(nested->check(c)),
            (std::vector<std::string>{"rule 1: unknown field `x`", "rule 2.2.1: no rating 0–5 is > 9",
                                      "rule 2.3: an empty group", "rule 3: unknown field `y`"}));
  EXPECT_EQ((Problem{{~std::size_t{0}, 1}, "m", std::nullopt, ProblemCode::EmptyGroup}).display(),
            "rule 18446744073709551615.2: m");
  EXPECT_EQ((Problem{{}, "m", std::nullopt, ProblemCode::EmptyGroup}).display(), "m");
}

}  // namespace
}  // namespace osprane::catalog::rules
