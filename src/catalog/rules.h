// Smart-album rules: a mode and an ordered list of rules, each a field test
// (field key, operator id, JSON value) or a nested group. Reading neither
// validates nor folds anything. The JSON readers bound the depth, but sets
// built in code are not bounded, so destroying, copying, comparing and
// upgrading walk the tree with an explicit stack, never one frame per level.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "catalog/model/ids.h"
#include "json/declare.h"
#include "json/value.h"

namespace osprane::catalog::rules {

enum class Match : std::uint8_t { All, Any, None };

struct Rule;

struct RuleSet {
  Match mode = Match::All;
  std::vector<Rule> rules;

  // Album rules with an operator other than "is" or "isNot" become "isNot",
  // at every depth.
  void upgrade();
  friend bool operator==(const RuleSet&, const RuleSet&);
};

struct GroupRule {
  RuleSet group;
  friend bool operator==(const GroupRule&, const GroupRule&) = default;
};

struct FieldRule {
  std::string field;
  std::string op;
  json::Value value;
  friend bool operator==(const FieldRule&, const FieldRule&) = default;
};

struct Rule : std::variant<GroupRule, FieldRule> {
  using variant::variant;
  Rule(const Rule& other);
  Rule(Rule&&) = default;
  Rule& operator=(const Rule& other);
  Rule& operator=(Rule&&) = default;
  ~Rule();
};

// Whether smart album `album` holds `photo`, `test` running the album's
// filter on it. Answers are remembered per thread for one outermost
// question (nested questions arise when smart albums test other albums);
// an album whose test is already running on this thread, or a question
// nested 32 albums deep, answers false instead of recursing.
bool smart_album_holds(model::AlbumId album, model::PhotoId photo, base::FunctionRef<bool()> test);

inline constexpr std::size_t kSmartAlbumDepth = 32;

}  // namespace osprane::catalog::rules

OSPRANE_JSON_DECLARE(osprane::catalog::rules::Match);
OSPRANE_JSON_DECLARE(osprane::catalog::rules::Rule);
OSPRANE_JSON_DECLARE(osprane::catalog::rules::RuleSet);
