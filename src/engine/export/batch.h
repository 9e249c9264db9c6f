// An export batch in two phases. Preparation runs on the caller's thread
// with the session: it resolves each photo's name, folder, render job or
// source file and its memory cost. Running needs no session: photos render
// on up to three "export-{n}" workers plus the calling thread under the
// export memory gate, and placement writes them on the calling thread in
// batch order, so names never depend on which render finished first.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/export/encode.h"
#include "engine/export/options.h"
#include "engine/export/placement.h"
#include "engine/media.h"
#include "engine/originals/original_guard.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::exporting {

struct RenderWork {
  media::RenderJob job;
  std::optional<media::RenderJob> hdr_job;  // an HDR JPEG's second render, for its gain map
  MaybeMetadata metadata;
  ExportOptions options;  // the effective options (HDR off for a photo without HDR)
};

// An original copied as it is (no compression) or a raw file turned into
// a DNG.
struct SourceWork {
  std::string path;
  std::string xmp;  // the sidecar packet of a copied original
  std::string file_name;
  std::optional<std::uint32_t> long_side;  // lossy DNG only
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool remove_location = false;
  std::optional<DngCompression> compression;
  std::uint8_t quality = 90;
};

struct PreparedExport {
  std::string name;
  std::optional<std::string> original_folder;
  std::variant<std::unique_ptr<RenderWork>, SourceWork> work;
  std::shared_ptr<const originals::OriginalGuard> guard;
  catalog::model::PhotoId photo = 0;
  std::uint64_t cost = 0;

  // Renders or reads the photo and encodes it; no gate, no panic guard.
  std::expected<Exported, std::string> run() &&;
};

// Called on the calling thread before each photo with its 0-based
// position and name; false stops the batch.
using Progress = std::function<bool(std::size_t position, std::string_view name)>;

std::expected<PreparedExport, std::string> prepare_guarded(
    Session& session, catalog::model::PhotoId photo, const ExportOptions& options, std::uint64_t position,
    const std::shared_ptr<const originals::OriginalGuard>& guard);

// All or nothing: the first photo that cannot be prepared fails the batch.
std::expected<std::vector<PreparedExport>, std::string> prepare_batch(Session& session,
                                                                      std::span<const catalog::model::PhotoId> photos,
                                                                      const ExportOptions& options);

// One photo's run under the export gate and the panic guard.
std::expected<Exported, std::string> run_gated(PreparedExport prepared);

// The number of rendering threads (the caller included) for a batch.
std::size_t worker_count(std::size_t photos, std::size_t parallelism);

// One JSON record per photo in batch order, or the error that ended the
// batch (with fail_fast, the first failure; also a placement error).
std::expected<std::vector<json::Value>, std::string> run_batch(std::vector<PreparedExport> prepared,
                                                               const ExportOptions& options,
                                                               const Destination& destination, WriteFile write,
                                                               PathExists exists, bool fail_fast,
                                                               const Progress& progress);

// prepare_batch, then run_batch failing fast, never stopped.
std::expected<std::vector<json::Value>, std::string> export_batch(Session& session,
                                                                  std::span<const catalog::model::PhotoId> photos,
                                                                  const ExportOptions& options,
                                                                  const Destination& destination, WriteFile write,
                                                                  PathExists exists);

// The write callback of exports to disk: replaces when asked, else creates
// the file only where nothing is.
WriteFile disk_writer();

}  // namespace osprane::engine::exporting
