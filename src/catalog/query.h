// The browse filter: which photos a view, a query or a smart album shows.
// Plain data with 25 criteria; the default filter asks nothing but that a
// photo be neither deleted nor Local. Matching lives beside the queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/model/enums.h"
#include "catalog/model/ids.h"
#include "catalog/rules.h"
#include "json/declare.h"

namespace osprane::catalog::query {

enum class RatingOp : std::uint8_t { AtLeast, Exactly, AtMost };

struct Filter {
  std::string text;
  std::uint8_t rating = 0;
  RatingOp rating_op = RatingOp::AtLeast;
  std::optional<model::Flag> flag;
  std::optional<model::ColorLabel> label;
  std::vector<model::PhotoId> only;
  std::vector<model::ColorLabel> labels;
  std::optional<model::MediaKind> kind;
  std::optional<bool> edited;
  std::optional<model::AlbumId> album;
  bool deleted = false;
  std::optional<std::string> date;
  std::optional<std::string> library_folder;
  std::optional<std::string> keyword;
  std::optional<std::string> person;
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> imported;
  std::optional<std::string> imported_from;
  std::optional<std::string> merged;
  std::optional<std::string> folder;
  bool subfolders = false;
  std::optional<rules::RuleSet> rule_set;

  friend bool operator==(const Filter&, const Filter&) = default;
};

}  // namespace osprane::catalog::query

OSPRANE_JSON_DECLARE(osprane::catalog::query::RatingOp);
OSPRANE_JSON_DECLARE(osprane::catalog::query::Filter);
