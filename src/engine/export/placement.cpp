#include "engine/export/placement.h"

#include <unistd.h>

#include "base/format.h"
#include "engine/rename/templates.h"

namespace osprane::engine::exporting {

namespace {

bool place_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Name split at its last "." (no "." means no extension).
std::pair<std::string_view, std::optional<std::string_view>> place_split(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::string file_name_for(const ExportOptions& options, const catalog::model::Photo& photo, std::uint64_t index) {
  std::string_view tmpl = place_blank(options.naming) ? std::string_view("{name}") : std::string_view(options.naming);
  const std::uint64_t start = options.start_number == 0 ? 1 : options.start_number;
  std::string body = rename::expand_tokens(tmpl, photo, index + start - 1, 3);
  for (char& c : body) {
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
  }
  const auto [stem, ext] = place_split(photo.file_name);
  // "." and ".." would name the folder itself or its parent, not a file.
  if (place_blank(body) || body == "." || body == "..") body = std::string(stem);
  if (options.format != ExportFormat::Original) return base::format("{}.{}", body, extension(options.format));
  while (body.ends_with('.')) body.pop_back();
  if (body.empty()) body = std::string(stem);
  if (ext && !ext->empty()) return base::format("{}.{}", body, *ext);
  return body;
}

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  while (folder.ends_with('/')) folder.remove_suffix(1);
  return base::format("{}/{}", folder, name);
}

std::string sidecar_path(std::string_view path, std::string_view extension) {
  auto slash = path.rfind('/');
  std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && dot >= base) path = path.substr(0, dot);
  return base::format("{}.{}", path, extension);
}

Placer::Placer(ExportOptions options, Destination destination, WriteFile write, PathExists exists, bool single,
               bool fail_fast)
    : options_(std::move(options)),
      destination_(std::move(destination)),
      write_(std::move(write)),
      exists_(std::move(exists)),
      single_(single),
      fail_fast_(fail_fast) {}

bool Placer::taken(const std::string& candidate, const Exported& exported) const {
  if (reserved_.contains(candidate) || exists_(candidate)) return true;
  for (const auto& [ext, _] : exported.sidecars) {
    std::string side = sidecar_path(candidate, ext);
    if (reserved_.contains(side) || exists_(side)) return true;
  }
  return false;
}

std::expected<void, std::string> Placer::fail(catalog::model::PhotoId photo, std::string file, std::string error) {
  if (fail_fast_) return std::unexpected(std::move(error));
  json::Value record = json::Value::object();
  record.insert("photo", photo);
  record.insert("file", std::move(file));
  record.insert("error", std::move(error));
  results_.push_back(std::move(record));
  return {};
}

std::expected<void, std::string> Placer::place(catalog::model::PhotoId photo, std::string_view prepared_name,
                                               const std::optional<std::string>& original_folder,
                                               const originals::OriginalGuard& guard,
                                               std::expected<Exported, std::string> outcome) {
  const bool exact = single_ && destination_.file.has_value();
  std::string folder;
  if (!exact) {
    if (options_.destination_mode == DestinationMode::SameAsOriginal) {
      if (!original_folder) {
        return fail(photo, std::string(prepared_name),
                    base::format("{}: the photo has no folder on disk (a demo photo or one in the browser's storage), "
                                "so it can't be exported to the same folder as its original; choose a specific "
                                "folder",
                                prepared_name));
      }
      if (!exists_(*original_folder)) {
        return fail(photo, std::string(prepared_name),
                    base::format("{}: the original's folder is missing ({}); reconnect it or choose a specific folder",
                                prepared_name, *original_folder));
      }
      folder = *original_folder;
    } else {
      folder = destination_.folder;
    }
    if (!options_.subfolder.empty()) {
      // Options that skipped validation must still not leave the folder.
      if (auto escape = subfolder_escape(options_.subfolder)) {
        return fail(photo, std::string(prepared_name), base::format("{}: {}", prepared_name, *escape));
      }
      folder = join_path(folder, options_.subfolder);
    }
  }
  if (!outcome) return fail(photo, std::string(prepared_name), std::move(outcome.error()));
  const Exported& exported = *outcome;

  // Only "overwrite" and an exact one-photo path may replace a file; any
  // other name is created where nothing is, so a file that appears after
  // the check below is never destroyed: "unique" moves on to the next
  // number and "skip" skips.
  const bool replace = exact || options_.conflict == Conflict::Overwrite;
  const auto [stem, ext] = place_split(exported.name);
  std::string first;
  for (std::uint32_t k = 1; k <= 999999; ++k) {
    std::string candidate;
    if (exact) {
      candidate = *destination_.file;
    } else if (k == 1) {
      candidate = join_path(folder, exported.name);
    } else {
      candidate = join_path(folder, ext ? base::format("{}-{}.{}", stem, k, *ext) : base::format("{}-{}", stem, k));
    }
    if (k == 1) first = candidate;
    if (!exact && !replace && taken(candidate, exported)) {
      if (options_.conflict == Conflict::Skip) return skipped(std::move(first));
      continue;
    }
    std::vector<std::string> paths{candidate};
    for (const auto& [side_ext, _] : exported.sidecars) paths.push_back(sidecar_path(candidate, side_ext));
    for (const auto& path : paths) {
      if (auto refused = guard.check(path)) return fail(photo, path, std::move(*refused));
    }
    auto written = write_all(paths, exported, replace);
    if (!written) return fail(photo, std::move(written.error().first), std::move(written.error().second));
    if (!*written) {
      if (options_.conflict == Conflict::Skip) return skipped(std::move(first));
      continue;
    }
    json::Value sidecars = json::Value::array();
    for (std::size_t i = 1; i < paths.size(); ++i) sidecars.push_back(paths[i]);
    for (auto& path : paths) reserved_.insert(std::move(path));
    json::Value record = json::Value::object();
    record.insert("path", candidate);
    record.insert("width", exported.width);
    record.insert("height", exported.height);
    record.insert("bytes", exported.bytes.size());
    record.insert("sidecars", std::move(sidecars));
    if (exported.gpu_fallback) record.insert("gpuFallback", *exported.gpu_fallback);
    results_.push_back(std::move(record));
    return {};
  }
  return fail(photo, std::string(prepared_name), base::format("{}: no free file name", first));
}

std::expected<void, std::string> Placer::skipped(std::string path) {
  json::Value record = json::Value::object();
  record.insert("skipped", std::move(path));
  results_.push_back(std::move(record));
  return {};
}

std::expected<bool, std::pair<std::string, std::string>> Placer::write_all(const std::vector<std::string>& paths, const Exported& exported,
                                                   bool replace) {
  std::vector<std::size_t> created;
  auto undo = [&] {
    // Only files this call created are removed; replaced files stay.
    for (std::size_t i : created) ::unlink(paths[i].c_str());
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::span<const std::uint8_t> bytes = i == 0 ? std::span<const std::uint8_t>(exported.bytes)
                                                 : std::span<const std::uint8_t>(exported.sidecars[i - 1].second);
    auto written = write_(paths[i], bytes, replace);
    if (!written) {
      // The main file stays written when a sidecar fails.
      return std::unexpected(std::pair{paths[i], std::move(written.error())});
    }
    if (!*written) {
      undo();
      return false;
    }
    if (!replace) created.push_back(i);
  }
  return true;
}

}  // namespace osprane::engine::exporting
