// One batch of an import job decided file by file (duplicate, adoption,
// failure, added in place, or transferred), with its transfers run on up
// to 8 copy workers named "qv-import-copy-{n}".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/model/ids.h"
#include "engine/files.h"
#include "engine/import/job.h"
#include "engine/import/place.h"
#include "engine/sidecar/read.h"

namespace osprane::engine::import {

struct ReadyFile {
  files::ProbeInfo probe;
  // The file as it was found, and where the original now lives.
  std::string source;
  std::string path;
  std::optional<sidecar::SidecarData> sidecar;
  // Moves only: what finish and rollback work on.
  std::optional<import_move::Placed> placed;
};

struct PreparedItem {
  struct Adopted {
    catalog::model::PhotoId id = 0;
  };
  struct Duplicate {
    std::optional<catalog::model::PhotoId> existing;
    std::string path;
    std::optional<std::string> content_hash;
    // "path" or "content".
    std::string reason;
  };
  struct Failed {
    std::string path;
    std::string message;
  };
  struct Kept {
    std::string path;
    std::string message;
  };
  struct Ready {
    std::shared_ptr<ReadyFile> file;
  };
  std::variant<Adopted, Duplicate, Failed, Kept, Ready> value;
};

struct Prepared {
  std::vector<PreparedItem> items;
  std::uint64_t scanned = 0;

  // Ready items the current catalog already has become duplicates (their
  // placements rolled back).
  void revalidate_add(const catalog::Catalog& current);
  // Removes what moves placed; copies stay.
  void rollback();
};

// One file to copy or move.
struct Transfer {
  files::ProbeInfo probe;
  bool move = false;
  std::optional<std::string> name;
  std::string source;
  std::filesystem::path folder;
  std::string folder_key;
  std::string name_key;
  std::optional<sidecar::SidecarData> sidecar;
  bool convert = false;
};

// The collision key of a file name: the stem without "-N" suffixes,
// lower-cased (IMG_0042.CR3 and img_0042-1.cr3 give img_0042).
std::string name_key(std::string_view name);

// One transfer: Ready or Failed.
PreparedItem run_transfer(Transfer transfer, const DngHook& dng);

// The message DNG conversion fails with while this build has none.
inline constexpr std::string_view kNoDngConversion = "DNG conversion is not in this build yet (subsystem 30)";

}  // namespace osprane::engine::import
