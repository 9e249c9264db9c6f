// Copies for outside editors. Each photo goes through the export batch on
// its own (failing fast), written beside its original without ever
// replacing a file, then added through the import command and stacked on
// its original, so the catalog changes only as those commands change it.
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "engine/cmd/edit_external.h"
#include "engine/cmd/params.h"
#include "engine/export/batch.h"
#include "engine/export/write.h"
#include "engine/session.h"
#include "json/format.h"

namespace osprane::engine::cmd::convert {

namespace {

using catalog::model::PhotoId;

constexpr std::string_view kEditId = "photo.editExternal";
constexpr std::string_view kEditLabel = "Edit Copy for External Editor";

pipeline::output::OutputSpace edit_space(const json::Value& params) {
  using pipeline::output::OutputSpace;
  const json::Value* v = params.find("colorSpace");
  const std::string* text = v ? v->if_string() : nullptr;
  if (!text) return OutputSpace::AdobeRgb;
  if (*text == "srgb") return OutputSpace::Srgb;
  if (*text == "displayP3") return OutputSpace::DisplayP3;
  if (*text == "prophoto" || *text == "proPhoto") return OutputSpace::ProPhoto;
  return OutputSpace::AdobeRgb;
}

// A whole non-negative number, from any of the JSON number forms.
std::optional<std::uint64_t> edit_whole(const json::Value& v) {
  if (const auto* u = v.if_u64()) return *u;
  if (const auto* f = v.if_f64()) {
    if (std::isfinite(*f) && *f >= 0 && *f == std::floor(*f) && *f < 1.8e19) return static_cast<std::uint64_t>(*f);
  }
  return std::nullopt;
}

}  // namespace

std::expected<exporting::ExportOptions, std::string> edit_copy_options(const json::Value& params) {
  exporting::ExportOptions o;
  o.format = exporting::ExportFormat::Tiff;
  if (const json::Value* v = params.find("format"); v && v->if_string()) {
    const std::string& f = *v->if_string();
    if (f == "psd") {
      o.format = exporting::ExportFormat::Psd;
    } else if (f != "tif" && f != "tiff") {
      std::string quoted;
      json::append_quoted(quoted, f);
      return std::unexpected(base::format("format {}: use tiff or psd", quoted));
    }
  }
  o.bit_depth = 16;
  if (const json::Value* v = params.find("bitDepth")) {
    if (auto depth = edit_whole(*v)) {
      if (*depth != 8 && *depth != 16) return std::unexpected(base::format("bitDepth {}: use 8 or 16", *depth));
      o.bit_depth = static_cast<std::uint8_t>(*depth);
    }
  }
  o.color_space = edit_space(params);
  o.naming = "{name}-Edit";
  o.destination_mode = exporting::DestinationMode::SpecificFolder;
  o.subfolder.clear();
  o.conflict = exporting::Conflict::Unique;
  o.tiff_compression = codecs::TiffCompression::Deflate;
  o.quality = 90;
  o.ppi = 240;
  o.resize.reset();
  o.limit_kb.reset();
  o.sharpen = exporting::SharpenFor::None;
  o.sharpen_amount = exporting::SharpenAmount::Standard;
  o.dng_compression = exporting::DngCompression::Lossless;
  o.metadata = exporting::MetadataPolicy::All;
  o.remove_location = false;
  o.watermark.reset();
  o.hdr = false;
  o.hdr_transfer = exporting::HdrCurve::Pq;
  o.jxl_lossless = false;
  o.jxl_effort = codecs::JxlEffort::Normal;
  o.jxl_progressive = false;
  o.start_number = 1;
  o.add_to_photos = false;
  o.photos_album.clear();
  return o;
}

CommandResult edit_external(Session& session, const json::Value& params) {
  auto resolved = session.targets(params);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  std::vector<PhotoId> targets;
  for (const PhotoId id : *resolved) {
    if (targets.empty() || targets.back() != id) targets.push_back(id);
  }
  if (targets.empty()) return std::unexpected(bad(kEditId, "no active photo"));
  if (targets.size() > kEditExternalLimit) {
    return std::unexpected(bad(kEditId, base::format("{} photos selected: edit at most {} at a time", targets.size(),
                                                     kEditExternalLimit)));
  }
  auto options = edit_copy_options(params);
  if (!options) return std::unexpected(bad(kEditId, std::move(options.error())));
  const std::string wanted = base::format(".{}", exporting::extension(options->format));

  const std::size_t undo_before = session.undo.size();
  json::Value copies = json::Value::array();
  std::vector<PhotoId> made;
  for (const PhotoId id : targets) {
    const auto photo = session.catalog.photo(id);
    if (!photo) return std::unexpected(bad(kEditId, base::format("no photo {}", id)));
    std::string folder;
    if (const std::string* path = photo->source.path()) {
      folder = base::utf8_lossy(std::filesystem::path(*path).parent_path().native());
    } else {
      const json::Value* dir = params.find("dir");
      if (!dir || !dir->if_string()) {
        return std::unexpected(bad(kEditId, "a generated demo photo has no folder: give `dir`"));
      }
      folder = *dir->if_string();
    }

    // Every file the batch wrote, in order; the copy is the first of the
    // chosen format (a sidecar never is).
    std::vector<std::string> written;
    const exporting::WriteFile disk = exporting::disk_writer();
    exporting::WriteFile record = [&](const std::string& path, std::span<const std::uint8_t> bytes,
                                      bool replace) -> std::expected<bool, std::string> {
      auto done = disk(path, bytes, replace);
      if (done && *done) written.push_back(path);
      return done;
    };
    const PhotoId one[] = {id};
    auto ran = exporting::export_batch(session, one, *options, exporting::Destination{folder, std::nullopt},
                                       std::move(record), exporting::path_exists);
    if (!ran) return std::unexpected(bad(kEditId, std::move(ran.error())));
    const auto copy_path = std::find_if(written.begin(), written.end(),
                                        [&](const std::string& p) { return p.ends_with(wanted); });
    if (copy_path == written.end()) return std::unexpected(bad(kEditId, "nothing was written"));

    json::Value import_params = json::Value::object();
    json::Value paths = json::Value::array();
    paths.push_back(*copy_path);
    import_params.insert("paths", std::move(paths));
    auto imported = session.execute("library.import", import_params);
    if (!imported) return std::unexpected(std::move(imported.error()));
    const json::Value* list = imported->find("imported");
    const json::Value* first = list && list->if_array() && !list->if_array()->empty() ? &list->if_array()->front()
                                                                                       : nullptr;
    const std::uint64_t* copy_id = first ? first->if_u64() : nullptr;
    if (!copy_id) return std::unexpected(bad(kEditId, "the edit copy could not be added"));

    json::Value group = json::Value::object();
    json::Value pair = json::Value::array();
    pair.push_back(*copy_id);
    pair.push_back(id);
    group.insert("ids", std::move(pair));
    group.insert("top", *copy_id);
    group.insert("collapsed", false);
    (void)session.execute("stack.group", group);

    json::Value entry = json::Value::object();
    entry.insert("path", *copy_path);
    entry.insert("id", *copy_id);
    entry.insert("original", id);
    copies.push_back(std::move(entry));
    made.push_back(*copy_id);
  }

  // The imports and stackings of one run are undone together.
  if (session.undo.size() > undo_before) session.merge_undo(session.undo.size() - undo_before, kEditLabel);
  session.selection.ids = made;
  session.selection.active = made.front();
  const json::Value& head = copies.if_array()->front();
  json::Value out = json::Value::object();
  out.insert("path", *head.find("path"));
  out.insert("id", *head.find("id"));
  out.insert("original", *head.find("original"));
  out.insert("copies", std::move(copies));
  return out;
}

}  // namespace osprane::engine::cmd::convert
