// The browse filter: which photos a view, a query or a smart album shows.
// Plain data with 25 criteria; the default filter asks nothing but that a
// photo be neither deleted nor Local. Matching lives beside the queries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/model/enums.h"
#include "catalog/model/ids.h"
#include "catalog/rules.h"
#include "json/declare.h"

namespace osprane::catalog {
class Catalog;
}

namespace osprane::catalog::query {

struct Prepared;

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

  // What a pass over many photos computes once: the library folder's key
  // and the set of the `only` ids.
  Prepared prepare() const;
  // Whether the photo of `catalog` passes every criterion; `prepared` comes
  // from prepare() of this filter (or holds less: then the slow forms run).
  bool matches_in(const model::Photo& photo, const Catalog& catalog, const Prepared& prepared) const;
  // The positions of the photos that pass, ascending. The photos are tested
  // on the shared pool, all against the moment "now" has on the calling
  // thread; called inside a smart-album evaluation it runs serially.
  std::vector<std::size_t> matching(std::span<const model::Photo* const> photos, const Catalog& catalog,
                                    const Prepared& prepared) const;
  // Whether the answer can change as the clock moves (relative-date rules).
  bool depends_on_now() const;
  // The filter's album first, then the albums its rules name; repeats kept.
  std::vector<model::AlbumId> albums_tested() const;
  // A short plain-language summary, "all photos" when nothing is asked;
  // the catalog, when given, names albums in rules.
  std::string describe_in(const Catalog* catalog) const;
  std::string describe_with(const Catalog* catalog) const { return describe_in(catalog); }

  friend bool operator==(const Filter&, const Filter&) = default;
};

struct Prepared {
  std::optional<std::string> root;
  std::optional<std::unordered_set<model::PhotoId>> ids;
};

}  // namespace osprane::catalog::query

OSPRANE_JSON_DECLARE(osprane::catalog::query::RatingOp);
OSPRANE_JSON_DECLARE(osprane::catalog::query::Filter);
