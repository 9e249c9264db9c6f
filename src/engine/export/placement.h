// File names for exported photos and their placement on disk: the
// destination folder, name conflicts against the disk and against the
// batch, the original guard, and one JSON result per photo. Placement runs
// on one thread in batch order, so numbered names never depend on which
// render finished first.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/model/ids.h"
#include "catalog/model/photo.h"
#include "engine/export/options.h"
#include "engine/originals/original_guard.h"
#include "json/value.h"

namespace osprane::engine::exporting {

// The file name for one photo of a batch (index counts from 1): the
// expanded template, made safe, with the output format's extension.
std::string file_name_for(const ExportOptions& options, const catalog::model::Photo& photo, std::uint64_t index);

// "{folder}/{name}" with the folder's trailing slashes removed; the name
// alone for an empty folder.
std::string join_path(std::string_view folder, std::string_view name);

// The path with the extension of its last component replaced (or added).
std::string sidecar_path(std::string_view path, std::string_view extension);

struct Destination {
  std::string folder;               // for "specificFolder"
  std::optional<std::string> file;  // an exact path, honoured for one photo only
};

struct Exported {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sidecars;  // (extension, bytes)
  std::optional<std::string> gpu_fallback;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Writes the file: with `replace` it creates or replaces it; without, it
// creates it only where nothing is and answers false when something took
// the name first (nothing is touched then). An error text on failure.
using WriteFile = std::function<std::expected<bool, std::string>(
    const std::string& path, std::span<const std::uint8_t> bytes, bool replace)>;
using PathExists = std::function<bool(const std::string& path)>;

class Placer {
 public:
  Placer(ExportOptions options, Destination destination, WriteFile write, PathExists exists, bool single,
         bool fail_fast);

  // Places one photo's outcome. Appends exactly one record on success; an
  // error only when fail_fast is set, which ends the batch.
  std::expected<void, std::string> place(catalog::model::PhotoId photo, std::string_view prepared_name,
                                         const std::optional<std::string>& original_folder,
                                         const originals::OriginalGuard& guard,
                                         std::expected<Exported, std::string> outcome);

  const std::vector<json::Value>& results() const { return results_; }
  std::vector<json::Value> take_results() { return std::move(results_); }

 private:
  bool taken(const std::string& candidate, const Exported& exported) const;
  // Writes the main file and its sidecars at the target; false when a name
  // was taken since it was checked (what this call created is removed);
  // else the failing path and its error.
  std::expected<bool, std::pair<std::string, std::string>> write_all(const std::vector<std::string>& paths, const Exported& exported,
                                             bool replace);
  std::expected<void, std::string> skipped(std::string path);
  std::expected<void, std::string> fail(catalog::model::PhotoId photo, std::string file, std::string error);

  ExportOptions options_;
  Destination destination_;
  WriteFile write_;
  PathExists exists_;
  bool single_;
  bool fail_fast_;
  std::set<std::string, std::less<>> reserved_;
  std::vector<json::Value> results_;
};

}  // namespace osprane::engine::exporting
