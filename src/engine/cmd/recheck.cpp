// Raws kept as preview-only because the decoder could not read them are
// probed again, so that photos a newer engine can read become full raws.
// The catalog changes without an undo step; settings and history stay.
#include <string>
#include <vector>

#include "engine/cmd/convert.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/import/scan.h"
#include "engine/media.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

using catalog::model::PhotoId;

struct RecheckStale {
  std::string path;
  std::string checked_by;
  std::optional<std::string> reason;
  PhotoId id = 0;
};

std::vector<RecheckStale> recheck_stale(const catalog::Catalog& catalog, bool all) {
  std::vector<RecheckStale> out;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->copy_of || !photo->preview_only) continue;
    if (!all && photo->preview_checked == catalog::model::kPreviewStamp) continue;
    const std::string* path = photo->source.path();
    if (path == nullptr || photo->deleted || photo->local) continue;
    out.push_back({*path, photo->preview_checked, photo->preview_only, id});
  }
  return out;
}

CommandResult recheck_command(Session& session, const json::Value& params) {
  const import::ProbeHook hook = import::session_probe_hook(session);
  if (!hook || !*hook) return std::unexpected(bad("", "this session has no file access"));
  const json::Value* all_value = params.find("all");
  const bool all = all_value && all_value->if_bool() && *all_value->if_bool();
  const auto stale = recheck_stale(session.catalog, all);
  std::vector<std::string> paths;
  for (const auto& s : stale) paths.push_back(s.path);
  const auto probes = import::probe_with(hook, paths);
  std::vector<catalog::Op> records;
  std::vector<PhotoId> updated;
  std::vector<PhotoId> cleared;
  for (std::size_t i = 0; i < stale.size() && i < probes.size(); ++i) {
    if (!probes[i]) continue;
    const auto photo = session.catalog.photo(stale[i].id);
    if (!photo || !photo->source.path() || photo->deleted || photo->local) continue;
    if (*photo->source.path() != stale[i].path || photo->preview_only != stale[i].reason ||
        photo->preview_checked != stale[i].checked_by) {
      continue;
    }
    const std::size_t before = updated.size();
    convert::reload_ops(session.catalog, stale[i].id, *probes[i], records, updated);
    if (!probes[i]->preview_only) cleared.insert(cleared.end(), updated.begin() + static_cast<std::ptrdiff_t>(before), updated.end());
  }
  if (!records.empty()) {
    if (auto done = session.apply_system(catalog::Op(catalog::ops::Batch{std::move(records)})); !done) {
      return std::unexpected(done.error());
    }
  }
  if (session.media) {
    for (const PhotoId id : updated) session.media->forget(id);
  }
  const auto ids = [](const std::vector<PhotoId>& list) {
    json::Value out = json::Value::array();
    for (const PhotoId id : list) out.push_back(id);
    return out;
  };
  json::Value out = json::Value::object();
  out.insert("checked", static_cast<std::uint64_t>(stale.size()));
  out.insert("updated", ids(updated));
  out.insert("cleared", ids(cleared));
  return out;
}

}  // namespace

void bind_recheck(Binder& binder) { binder.bind("library.recheckPreviewOnly", recheck_command); }

}  // namespace osprane::engine::cmd
