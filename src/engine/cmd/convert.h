// Bringing the catalog in line with a photo's file as it is now: the
// records a reload builds from a fresh probe, shared by reloading changed
// files, rechecking preview-only raws and relinking moved originals.
#pragma once

#include <optional>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/op.h"
#include "engine/files.h"

namespace osprane::engine::cmd::convert {

// setContent with the probe's file facts, or none when they and the
// preview stamp already agree with the photo.
std::optional<catalog::Op> content_op(catalog::model::PhotoId id, const catalog::model::Photo& photo,
                                      const files::ProbeInfo& probe);

// setEmbeddedLens when the lens data changed, then setDevelop "Lens
// Corrections" when an untouched photo sees lens data for the first time.
std::vector<catalog::Op> lens_ops(catalog::model::PhotoId id, const catalog::model::Photo& photo,
                                  const files::ProbeInfo& probe);

// Appends the records of photo `id` and of its virtual copies to `records`
// and the ids that got any to `reloaded`; nothing for an unknown id.
void reload_ops(const catalog::Catalog& catalog, catalog::model::PhotoId id, const files::ProbeInfo& probe,
                std::vector<catalog::Op>& records, std::vector<catalog::model::PhotoId>& reloaded);

}  // namespace osprane::engine::cmd::convert
