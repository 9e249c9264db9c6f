// The catalog's questions that group photos by time: capture dates as a
// tree of years, months and days; a view cut into runs of one date; and
// the photos of an HDR batch that belong together.
#pragma once

#include <span>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/date_groups.h"
#include "catalog/dates.h"
#include "catalog/sort.h"

namespace osprane::catalog::query {

// Photos neither deleted nor Local with a capture text of at least 10
// bytes, counted by year, month and day, newest first.
std::vector<DateGroup> date_groups(const Catalog& catalog);
// The runs of consecutive photos of `view` sharing a date key; a stack's
// photos share the key of its first photo met. Nothing for an empty view,
// no grouping, or a sort key that is not a date.
std::vector<dates::DateRun> date_runs(const Catalog& catalog, std::span<const PhotoId> view, SortKey key,
                                      dates::GroupBy group);
// Each stack met with at least two usable members, then the runs of
// unstacked photos shot in quick succession spanning at least half a stop.
std::vector<std::vector<PhotoId>> bracket_sets(const Catalog& catalog, std::span<const PhotoId> chosen);

}  // namespace osprane::catalog::query
