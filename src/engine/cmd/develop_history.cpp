// Named versions and the edit history of the active photo: making,
// restoring, deleting, renaming and refreshing versions; clearing the
// history and stepping through it. Each successful command is one undo
// step (a restore during a drag on the photo applies live instead).
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

using namespace develop_cmd;  // NOLINT(google-build-using-namespace)
using catalog::Op;
namespace ops = catalog::ops;
using catalog::model::HistoryStep;
using catalog::model::Version;

// The active photo and a valid index into its versions.
struct HistoryVersionAt {
  catalog::model::PhotoPtr photo;
  std::size_t index = 0;
};

std::expected<HistoryVersionAt, EngineError> history_version_at(const Session& session, const json::Value& params,
                                                                std::string_view id) {
  auto active = active_photo(session, id);
  if (!active) return std::unexpected(std::move(active.error()));
  auto index = index_req(params, "index", id);
  if (!index) return std::unexpected(std::move(index.error()));
  auto photo = session.catalog.photo(*active);
  if (*index >= photo->versions.size()) return std::unexpected(bad(id, "no such version"));
  return HistoryVersionAt{std::move(photo), static_cast<std::size_t>(*index)};
}

CommandResult history_set_versions(Session& session, PhotoId photo, std::vector<Version> versions,
                                   std::string_view label) {
  return null_or(session.commit(label, Op(ops::SetVersions{photo, std::move(versions)})));
}

CommandResult history_version_create(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "version.create";
  auto active = active_photo(session, kId);
  if (!active) return std::unexpected(std::move(active.error()));
  auto photo = session.catalog.photo(*active);
  std::vector<Version> versions = photo->versions;
  const std::string name = str_param(params, "name").value_or("Version " + std::to_string(versions.size() + 1));
  versions.push_back(Version{name, session.clock(), photo->develop, false});
  return history_set_versions(session, *active, std::move(versions), "Create Version");
}

CommandResult history_version_restore(Session& session, const json::Value& params) {
  auto at = history_version_at(session, params, "version.restore");
  if (!at) return std::unexpected(std::move(at.error()));
  const Version& version = at->photo->versions[at->index];
  return null_or(session.set_develop(at->photo->id, *version.settings, "Restore " + version.name));
}

CommandResult history_version_delete(Session& session, const json::Value& params) {
  auto at = history_version_at(session, params, "version.delete");
  if (!at) return std::unexpected(std::move(at.error()));
  std::vector<Version> versions = at->photo->versions;
  versions.erase(versions.begin() + static_cast<std::ptrdiff_t>(at->index));
  return history_set_versions(session, at->photo->id, std::move(versions), "Delete Version");
}

CommandResult history_version_rename(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "version.rename";
  auto text = str_param(params, "name");
  const std::string name = text ? std::string(base::trim_white_space(*text)) : std::string();
  if (name.empty()) return std::unexpected(bad(kId, "missing name"));
  auto at = history_version_at(session, params, kId);
  if (!at) return std::unexpected(std::move(at.error()));
  std::vector<Version> versions = at->photo->versions;
  versions[at->index].name = name;
  return history_set_versions(session, at->photo->id, std::move(versions), "Rename Version");
}

CommandResult history_version_update(Session& session, const json::Value& params) {
  auto at = history_version_at(session, params, "version.update");
  if (!at) return std::unexpected(std::move(at.error()));
  std::vector<Version> versions = at->photo->versions;
  versions[at->index].settings = at->photo->develop;
  return history_set_versions(session, at->photo->id, std::move(versions), "Update Version");
}

CommandResult history_clear(Session& session, const json::Value&) {
  auto active = active_photo(session, "history.clear");
  if (!active) return std::unexpected(std::move(active.error()));
  auto photo = session.catalog.photo(*active);
  std::vector<Op> records;
  records.push_back(Op(ops::SetHistory{*active, {HistoryStep{"Cleared History", photo->develop}}}));
  records.push_back(Op(ops::SetHistoryCursor{*active, std::nullopt}));
  return null_or(commit_batch(session, "Clear History", std::move(records)));
}

CommandResult history_go_to(Session& session, std::string_view id, PhotoId photo_id, std::uint64_t index) {
  auto photo = session.catalog.photo(photo_id);
  if (!photo) return std::unexpected(bad(id, "no photo"));
  if (index >= photo->history.size()) return std::unexpected(bad(id, "no such step"));
  const HistoryStep& step = photo->history[static_cast<std::size_t>(index)];
  const std::string label = "History: " + step.label;
  std::optional<std::uint64_t> cursor;
  if (index + 1 < photo->history.size()) cursor = index;
  std::vector<Op> records;
  records.push_back(Op(ops::SetDevelop{photo_id, step.settings, label, session.clock()}));
  records.push_back(Op(ops::SetHistoryCursor{photo_id, cursor}));
  return null_or(commit_batch(session, label, std::move(records)));
}

CommandResult history_restore(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "history.restore";
  auto active = active_photo(session, kId);
  if (!active) return std::unexpected(std::move(active.error()));
  auto number = f64_req(params, "index", kId);
  if (!number) return std::unexpected(std::move(number.error()));
  const double v = *number;
  if (!std::isfinite(v) || v < 0.0) return std::unexpected(bad(kId, "no such step"));
  // Past 2^64 no photo has that many steps; saturating keeps it refused.
  const std::uint64_t index =
      v >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
  return history_go_to(session, kId, *active, index);
}

CommandResult history_previous(Session& session, const json::Value&) {
  constexpr std::string_view kId = "history.previous";
  auto active = active_photo(session, kId);
  if (!active) return std::unexpected(std::move(active.error()));
  auto position = session.catalog.photo(*active)->history_index();
  if (!position || *position == 0) return std::unexpected(bad(kId, "at the first History step"));
  return history_go_to(session, kId, *active, *position - 1);
}

CommandResult history_next(Session& session, const json::Value&) {
  constexpr std::string_view kId = "history.next";
  auto active = active_photo(session, kId);
  if (!active) return std::unexpected(std::move(active.error()));
  auto photo = session.catalog.photo(*active);
  auto position = photo->history_index();
  if (!position || *position + 1 >= photo->history.size()) {
    return std::unexpected(bad(kId, "at the latest History step"));
  }
  return history_go_to(session, kId, *active, *position + 1);
}

}  // namespace

void bind_develop_history(Binder& binder) {
  binder.bind("version.create", history_version_create);
  binder.bind("version.restore", history_version_restore);
  binder.bind("version.delete", history_version_delete);
  binder.bind("version.rename", history_version_rename);
  binder.bind("version.update", history_version_update);
  binder.bind("history.clear", history_clear);
  binder.bind("history.restore", history_restore);
  binder.bind("history.previous", history_previous);
  binder.bind("history.next", history_next);
}

}  // namespace osprane::engine::cmd
