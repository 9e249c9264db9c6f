// Copying settings groups of one photo into the session clipboard, pasting
// them onto other photos, pasting from the photo left last, syncing the
// selection to the active photo, and the Auto Sync switch. Pasting always
// merges the copied sections into each target's own settings; sections
// not copied stay as they were.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/cmd/develop_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace develop_cmd {
namespace {
using catalog::Op;
namespace dev_presets = ::osprane::develop::presets;
using dev_presets::SettingsGroup;

json::Value copy_changed(std::size_t n) {
  json::Value out = json::Value::object();
  out.insert("changed", static_cast<std::uint64_t>(n));
  return out;
}

// Merges the patch into every held target and commits one batch under the
// label; the number of records built.
std::expected<std::size_t, EngineError> copy_paste_onto(Session& session, const std::vector<PhotoId>& targets,
                                                        const json::Value& patch, std::string_view label,
                                                        std::string_view id_for_errors) {
  std::vector<Op> records;
  records.reserve(targets.size());
  for (PhotoId id : targets) {
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    // A patch cut from stored settings reads back; should one not, the
    // command fails whole rather than pasting onto some photos.
    auto pasted = dev_presets::apply_partial(*photo->develop, patch, 1.0);
    if (!pasted) return std::unexpected(bad(id_for_errors, pasted.error().display()));
    if (auto record = settings_record(session, id, std::move(*pasted), label)) records.push_back(std::move(*record));
  }
  const std::size_t n = records.size();
  if (auto done = commit_batch(session, label, std::move(records)); !done) return std::unexpected(done.error());
  return n;
}

CommandResult copy_copy(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.copy";
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto groups = groups_param(params, kId);
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (*groups) session.copy_groups = std::move(**groups);
  session.clipboard = dev_presets::extract_groups(*session.develop_of(*photo), session.copy_groups);
  json::Value out = json::Value::object();
  out.insert("groups", dev_presets::write_groups(session.copy_groups));
  return out;
}

CommandResult copy_paste(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.paste";
  constexpr std::string_view kLabel = "Paste Settings";
  auto groups = groups_param(params, kId);
  if (!groups) return std::unexpected(std::move(groups.error()));
  json::Value patch = session.clipboard ? *session.clipboard : json::Value();
  if (*groups) {
    std::vector<SettingsGroup> kept;
    for (SettingsGroup g : **groups) {
      if (std::find(session.copy_groups.begin(), session.copy_groups.end(), g) != session.copy_groups.end()) {
        kept.push_back(g);
      }
    }
    auto full = dev_presets::apply_partial(DevelopSettings::defaults(), patch, 1.0);
    patch = full ? dev_presets::extract_groups(*full, kept) : json::Value::object();
  }
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto n = copy_paste_onto(session, *targets, patch, kLabel, kId);
  if (!n) return std::unexpected(std::move(n.error()));
  return copy_changed(*n);
}

CommandResult copy_paste_previous(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.pastePrevious";
  constexpr std::string_view kLabel = "Paste from Previous";
  const std::optional<PhotoId> previous = session.previous;
  catalog::model::PhotoPtr from;
  if (previous) from = session.catalog.photo(*previous);
  if (!from || from->deleted) return std::unexpected(bad(kId, "no previous photo"));
  auto groups = groups_param(params, kId);
  if (!groups) return std::unexpected(std::move(groups.error()));
  const std::vector<SettingsGroup> chosen = *groups ? std::move(**groups) : session.copy_groups;
  const json::Value patch = dev_presets::extract_groups(*from->develop, chosen);
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::erase(*targets, *previous);
  auto n = copy_paste_onto(session, *targets, patch, kLabel, kId);
  if (!n) return std::unexpected(std::move(n.error()));
  json::Value out = copy_changed(*n);
  out.insert("from", static_cast<std::uint64_t>(*previous));
  return out;
}

CommandResult copy_sync(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.sync";
  constexpr std::string_view kLabel = "Sync Settings";
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto groups = groups_param(params, kId);
  if (!groups) return std::unexpected(std::move(groups.error()));
  const std::vector<SettingsGroup> chosen = *groups ? std::move(**groups) : dev_presets::default_copy();
  const json::Value patch = dev_presets::extract_groups(*session.develop_of(*photo), chosen);
  std::vector<PhotoId> targets = session.selection.ids;
  std::erase(targets, *photo);
  auto n = copy_paste_onto(session, targets, patch, kLabel, kId);
  if (!n) return std::unexpected(std::move(n.error()));
  return copy_changed(*n);
}

CommandResult copy_auto_sync(Session& session, const json::Value& params) {
  const auto on = flag_param(params, "on");
  session.auto_sync = on ? *on : !session.auto_sync;
  json::Value out = json::Value::object();
  out.insert("on", session.auto_sync);
  return out;
}

}  // namespace
}  // namespace develop_cmd

void bind_develop_copy(Binder& binder) {
  binder.bind("develop.copy", develop_cmd::copy_copy);
  binder.bind("develop.pastePrevious", develop_cmd::copy_paste_previous);
  binder.bind("develop.paste", develop_cmd::copy_paste);
  binder.bind("develop.sync", develop_cmd::copy_sync);
  binder.bind("develop.autoSync", develop_cmd::copy_auto_sync);
}

}  // namespace osprane::engine::cmd
