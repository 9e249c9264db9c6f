// Smart-album rules: a mode and an ordered list of rules, each a field test
// (field key, operator id, JSON value) or a nested group. Reading neither
// validates nor folds anything. The JSON readers bound the depth, but sets
// built in code are not bounded, so destroying, copying, comparing and
// upgrading walk the tree with an explicit stack, never one frame per level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "catalog/model/ids.h"
#include "json/declare.h"
#include "json/value.h"

namespace osprane::catalog {
class Catalog;
namespace model {
struct Photo;
}
}  // namespace osprane::catalog

namespace osprane::catalog::rules {

enum class Match : std::uint8_t { All, Any, None };

struct Rule;
struct Problem;

// Every walk over a rule set (evaluation, description, validation, the
// album list) keeps its own stack of groups, so a set built in code may nest
// as deep as memory allows without one stack frame per level.
struct RuleSet {
  Match mode = Match::All;
  std::vector<Rule> rules;

  // Album rules with an operator other than "is" or "isNot" become "isNot",
  // at every depth.
  void upgrade();
  // Whether the photo passes: rules in order, short-circuit, groups nested
  // with their own mode. No rules: true for all and none, false for any.
  bool matches(const model::Photo& photo, const Catalog& catalog) const;
  // The album ids the "album" rules name, in the order met, repeats kept.
  std::vector<model::AlbumId> albums_tested() const;
  // One line of plain English; the catalog, when given, names albums.
  std::string describe_in(const Catalog* catalog) const;
  std::string describe_with(const Catalog* catalog) const { return describe_in(catalog); }
  // The rules that cannot work as written, in rule order, depth first.
  // `album`, when given, is the album that would carry the set: a rule
  // making that album include itself is a problem too.
  std::vector<Problem> check(const Catalog& catalog) const;
  std::vector<Problem> check_for(const Catalog& catalog, std::optional<model::AlbumId> album) const;
  friend bool operator==(const RuleSet&, const RuleSet&);
};

// Stable numbers: translations are keyed by them.
enum class ProblemCode : std::uint8_t {
  NoSuchField = 0,
  NoSuchOperator = 1,
  NotYesOrNo = 2,
  NotANumber = 3,
  NotAShutterTime = 4,
  NotADate = 5,
  DatesReversed = 6,
  NeedsTwoValues = 7,
  NeedsPositiveCount = 8,
  NoSuchUnit = 9,
  NotAChoice = 10,
  LookForIsEmpty = 11,
  LookForIsNotEmpty = 12,
  LookForAreEmpty = 13,
  LookForAreNotEmpty = 14,
  NeedsText = 15,
  NoRatingMatches = 16,
  NeedsAlbum = 17,
  NoSuchAlbum = 18,
  IncludesItself = 19,
  AlbumIsFolder = 20,
  EmptyGroup = 21,
};

// One rule that cannot work as written. `path` holds the rule's 0-based
// index in the top set, then in each group down to it (empty only for a
// problem of a filter itself); `field` is the key as written, none for an
// empty group.
struct Problem {
  std::vector<std::size_t> path;
  std::string message;
  std::optional<std::string> field;
  ProblemCode code = ProblemCode::NoSuchField;

  // "rule 2.1: message" (1-based), or the message alone for an empty path.
  std::string display() const;
  friend bool operator==(const Problem&, const Problem&) = default;
};

std::vector<std::string> display_all(const std::vector<Problem>& problems);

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

  // A field rule's test, or a group's set evaluated as RuleSet::matches.
  bool matches(const model::Photo& photo, const Catalog& catalog) const;
};

// Whether smart album `album` holds `photo`, `test` running the album's
// filter on it. Answers are remembered per thread for one outermost
// question (nested questions arise when smart albums test other albums);
// an album whose test is already running on this thread, or a question
// nested 32 albums deep, answers false instead of recursing.
bool smart_album_holds(model::AlbumId album, model::PhotoId photo, base::FunctionRef<bool()> test);

inline constexpr std::size_t kSmartAlbumDepth = 32;

// The number of smart-album evaluations running on this thread, and the
// number of answers remembered; both 0 between questions.
std::size_t smart_albums_evaluating();
std::size_t smart_answers_held();

}  // namespace osprane::catalog::rules

OSPRANE_JSON_DECLARE(osprane::catalog::rules::Match);
OSPRANE_JSON_DECLARE(osprane::catalog::rules::Rule);
OSPRANE_JSON_DECLARE(osprane::catalog::rules::RuleSet);
