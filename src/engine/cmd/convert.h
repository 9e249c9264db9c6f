// Bringing the catalog in line with a photo's file as it is now: the
// records a reload builds from a fresh probe, shared by reloading changed
// files, rechecking preview-only raws and relinking moved originals.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// ---- DNG conversion, duplicates and reloading ----

namespace osprane::engine::cmd::convert {

// Reads an original's bytes in place of the disk (tests, remote
// libraries); the error text is passed on unchanged.
using OriginalReader = std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string& path)>;

// The names a DNG made from a raw may take in its folder, in order:
// "{stem}.dng", then "{stem}-2.dng", "{stem}-3.dng", ...
class DngNames {
 public:
  DngNames(std::filesystem::path folder, std::string stem) : folder_(std::move(folder)), stem_(std::move(stem)) {}
  std::filesystem::path next();
  void skip(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) (void)next();
  }

 private:
  std::filesystem::path folder_;
  std::string stem_;
  std::uint64_t n_ = 1;
};

// The sequence for a raw file: its folder and stem ("photo" without one).
DngNames dng_names(const std::filesystem::path& raw_path);

// Writes the raw's own samples as a lossless DNG beside it (with the
// camera's starting colour and the packet, when not empty), proves that the
// written file decodes to the very same samples, and stores it under the
// first free name; the new path, or why nothing was stored. Touches no
// session state: the import calls it from its workers.
std::expected<std::string, std::string> write_dng_with(const OriginalReader* reader, const std::string& raw_path,
                                                       std::string xmp);

// The names a duplicate of a file may take: "{stem}-copy{ext}", then
// "{stem}-copy-2{ext}", ...; the n-th (from 1) of them.
std::filesystem::path copy_name(const std::filesystem::path& original, std::uint64_t n);

}  // namespace osprane::engine::cmd::convert
