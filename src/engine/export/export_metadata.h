// What an exported file says about its photo: built from the catalog's
// record alone (never copied from the source file), filtered by the
// metadata policy and the remove-location switch.
#pragma once

#include <optional>

#include "catalog/catalog.h"
#include "catalog/model/photo.h"
#include "engine/export/options.h"
#include "meta/metadata.h"

namespace osprane::engine::exporting {

// The record to write, or none under the policy "none" (then neither EXIF
// nor XMP is written; the ICC profile and resolution still are).
std::optional<meta::Metadata> export_metadata(const catalog::model::Photo& photo, const catalog::Catalog& catalog,
                                              const ExportOptions& options);

}  // namespace osprane::engine::exporting
