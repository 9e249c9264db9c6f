#include "engine/session.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "base/log.h"
#include "catalog/dates.h"
#include "develop/presets.h"
#include "engine/camera_profiles/camera_profiles.h"
#include "engine/cmd/params.h"
#include "engine/cmd/table.h"
#include "engine/guard.h"
#include "engine/files.h"
#include "engine/media.h"
#include "engine/presets/builtin.h"

namespace osprane::engine {

std::atomic<std::uint64_t> LIBRARY_GEN{0};
// Starts at 1, so that no preset list ever carries the 0 of a session
// field never stamped.
std::atomic<std::uint64_t> PRESET_GENERATION{1};
std::atomic<std::uint64_t> VISIBLE_GEN{0};

namespace {

using catalog::Op;
namespace ops = catalog::ops;
using develop::settings::DevelopSettings;
using develop::settings::SharedSettings;

std::string fixed_clock() { return std::string(kFixedClock); }

std::string system_clock_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return catalog::dates::civil(seconds < 0 ? 0 : seconds);
}

}  // namespace

// ---- Construction ----------------------------------------------------------

Session::Session() {
  library_gen = LIBRARY_GEN.fetch_add(1);
  clock = fixed_clock;
  presets = presets::builtin();
  presets_generation = PRESET_GENERATION.fetch_add(1);
  media = std::make_shared<media::MediaCache>();
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

Session Session::with_fs(Session session) {
  session.file_access = true;
  // Photo files are decoded, probed and previewed from disk.
  auto hooks = files::fs_hooks();
  session.media->set_loader(std::move(hooks.loader));
  session.media->set_prober(std::move(hooks.prober));
  session.media->set_pair_loader(files::fs_pair_loader());
  session.media->set_preview_loader(files::fs_preview_loader());
  // Raws get their starting look from the camera looks on disk, so cached
  // thumbnails are keyed by that set of looks.
  session.camera_look_key = camera_profiles::cache_key();
  return session;
}

Session Session::with_system_clock(Session session) {
  session.clock = system_clock_text;
  return session;
}

// ---- Reading ---------------------------------------------------------------

std::optional<PhotoId> Session::active() const {
  if (selection.active && catalog.photo(*selection.active)) return selection.active;
  return std::nullopt;
}

std::vector<PhotoId> Session::selected() const {
  if (!selection.ids.empty()) return selection.ids;
  if (selection.active) return {*selection.active};
  return {};
}

std::expected<std::vector<PhotoId>, EngineError> Session::targets(const json::Value& params) const {
  auto given = cmd::explicit_targets(params);
  if (!given) return std::unexpected(std::move(given.error()));
  if (*given) return std::move(**given);
  return selected();
}

std::optional<PhotoId> single_photo(const Op& op, std::size_t depth) {
  return std::visit(
      [depth](const auto& record) -> std::optional<PhotoId> {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ops::SetRating> || std::is_same_v<T, ops::SetFlag> ||
                      std::is_same_v<T, ops::SetLabel> || std::is_same_v<T, ops::SetDevelop> ||
                      std::is_same_v<T, ops::SetMeta> || std::is_same_v<T, ops::SetVersions> ||
                      std::is_same_v<T, ops::SetHistory> || std::is_same_v<T, ops::PushHistory> ||
                      std::is_same_v<T, ops::SetHistoryCursor>) {
          return record.id;
        } else if constexpr (std::is_same_v<T, ops::Batch>) {
          if (depth >= 8 || record.ops.empty()) return std::nullopt;
          std::optional<PhotoId> photo;
          for (const Op& inner : record.ops) {
            auto p = single_photo(inner, depth + 1);
            if (!p || (photo && *photo != *p)) return std::nullopt;
            photo = p;
          }
          return photo;
        } else {
          return std::nullopt;
        }
      },
      static_cast<const catalog::OpVariant&>(op));
}

// ---- Dispatch ----------------------------------------------------------------

CommandResult Session::execute(std::string_view id, const json::Value& params) {
  const cmd::CommandSpec* spec = cmd::find_command(id);
  if (!spec) return std::unexpected(EngineError::unknown_command(id));
  if (!spec->bypasses_rule(params)) {
    if (auto reason = spec->disabled_reason(availability_context())) {
      return std::unexpected(EngineError::unavailable(id, *reason));
    }
  }
  const json::Value effective = params.is_null() ? json::Value::object() : params;
  const std::size_t ops_before = applied_ops.size();
  const std::optional<PhotoId> active_before = active();
  ++depth;
  std::string label = "`" + std::string(id) + "`";
  auto guarded = guard::catch_panic(label, [&] { return spec->run(*this, effective); });
  --depth;
  CommandResult result = guarded ? std::move(*guarded) : std::unexpected(EngineError::message(guarded.error()));
  if (result && spec->journal && depth == 0) {
    journal.emplace_back(std::string(id), effective);
    if (journal.size() > kJournalLimit) {
      journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(kJournalTrim));
    }
  }
  result = finish_outermost(std::move(result), ops_before, active_before);
  if (!result) {
    if (auto* invalid = result.error().get<EngineError::InvalidParams>(); invalid && invalid->id.empty()) {
      invalid->id = std::string(id);
    }
  }
  return result;
}

CommandResult Session::run_command(std::string_view label, const std::function<CommandResult(Session&)>& work) {
  const std::size_t ops_before = applied_ops.size();
  const std::optional<PhotoId> active_before = active();
  ++depth;
  auto guarded = guard::catch_panic("`" + std::string(label) + "`", [&] { return work(*this); });
  --depth;
  CommandResult result = guarded ? std::move(*guarded) : std::unexpected(EngineError::message(guarded.error()));
  return finish_outermost(std::move(result), ops_before, active_before);
}

// The automatic version of a photo the user left, and writing what the
// command queued: the tail only the outermost command runs. The journal
// entry (execute only) comes between the two in the caller.
CommandResult Session::finish_outermost(CommandResult result, std::size_t ops_before,
                                        std::optional<PhotoId> active_before) {
  if (depth != 0) return result;
  if (active_before) {
    const bool left = !selection.active || *selection.active != *active_before ||
                      !catalog.photo(*selection.active);
    if (left) {
      previous = active_before;
      auto_version(*active_before);
    }
  }
  // Reading sidecars sets the flag so that what was just read is not
  // written straight back; it holds for this one command, failed or not.
  const bool skip_sidecars = std::exchange(skip_sidecars_once, false);
  if (result && !skip_sidecars && xmp_auto_write && !interaction && applied_ops.size() > ops_before) {
    auto_write_sidecars_since(ops_before);
  }
  if (depth == 0 && library) {
    const std::size_t queued = applied_ops.size();
    auto persisted = persist();
    if (!persisted && persisted.error().kind() == EngineError::Kind::NotSaved && result && queued > ops_before) {
      result = std::unexpected(std::move(persisted.error()));
    }
  }
  return result;
}

// ---- Commits, undo and redo ------------------------------------------------------

std::expected<Op, EngineError> Session::apply_catalog(Op op) {
  auto inverse = catalog.apply(std::move(op));
  if (!inverse) return std::unexpected(EngineError::catalog(std::move(inverse.error())));
  return std::move(*inverse);
}

std::expected<void, EngineError> Session::apply_system(Op op) {
  Op copy = op.clone();
  auto inverse = catalog.apply(std::move(op));
  if (!inverse) return std::unexpected(EngineError::catalog(std::move(inverse.error())));
  applied_ops.push_back(std::move(copy));
  return {};
}

namespace {

// True unless the op surely leaves the photo alone: the per-photo records
// name theirs, a batch (up to 8 deep) is looked into, any other record may
// touch every photo.
bool may_touch_photo(const Op& op, PhotoId photo, std::size_t depth = 0) {
  if (const auto* batch = std::get_if<ops::Batch>(&static_cast<const catalog::OpVariant&>(op))) {
    if (depth >= 8) return true;
    return std::any_of(batch->ops.begin(), batch->ops.end(),
                       [&](const Op& inner) { return may_touch_photo(inner, photo, depth + 1); });
  }
  const auto one = single_photo(op);
  return !one || *one == photo;
}

}  // namespace

std::expected<void, EngineError> Session::commit(std::string_view label, Op op) {
  // A change that reaches the photo being dragged commits the drag first
  // as its own step: the change's undo record then starts from the drag's
  // end, and undoing both returns to where the drag began.
  if (interaction && may_touch_photo(op, interaction->photo)) {
    if (auto ended = end_interaction(); !ended) return ended;
  }
  Op copy = op.clone();
  auto inverse = apply_catalog(std::move(op));
  if (!inverse) return std::unexpected(std::move(inverse.error()));
  applied_ops.push_back(std::move(copy));
  const bool full = undo.size() >= kUndoLimit;
  undo.push_back(UndoEntry{std::string(label), std::move(*inverse), std::nullopt, {}, {}});
  ++commits;
  if (full) {
    retire_moves(undo.front().moves);
    undo.erase(undo.begin());
  }
  for (UndoEntry& entry : redo) retire_moves(entry.moves);
  redo.clear();
  return {};
}

std::expected<void, EngineError> Session::commit_with_folder(std::string_view label, Op op, FolderMove folder) {
  auto done = commit(label, std::move(op));
  if (!done) return done;
  undo.back().folder = std::move(folder);
  return {};
}

namespace {

std::optional<FolderMove> swapped(const std::optional<FolderMove>& folder) {
  if (!folder) return std::nullopt;
  return FolderMove{folder->to, folder->from};
}

}  // namespace

std::expected<std::string, EngineError> Session::undo_step() {
  if (undo.empty()) return std::unexpected(EngineError::message("nothing to undo"));
  UndoEntry entry = std::move(undo.back());
  undo.pop_back();
  auto reverse = apply_with_files(entry);
  if (!reverse) {
    undo.push_back(std::move(entry));
    return std::unexpected(std::move(reverse.error()));
  }
  show_undone(entry.inverse);
  applied_ops.push_back(entry.inverse.clone());
  redo.push_back(UndoEntry{entry.label, std::move(*reverse), swapped(entry.folder), {}, {}});
  return std::move(entry.label);
}

std::expected<std::string, EngineError> Session::redo_step() {
  if (redo.empty()) return std::unexpected(EngineError::message("nothing to redo"));
  UndoEntry entry = std::move(redo.back());
  redo.pop_back();
  auto reverse = apply_with_files(entry);
  if (!reverse) {
    redo.push_back(std::move(entry));
    return std::unexpected(std::move(reverse.error()));
  }
  show_undone(entry.inverse);
  applied_ops.push_back(entry.inverse.clone());
  undo.push_back(UndoEntry{entry.label, std::move(*reverse), swapped(entry.folder), {}, {}});
  return std::move(entry.label);
}

void Session::merge_undo(std::size_t n, std::string_view label) {
  if (n < 2 || undo.size() < n) return;
  const auto first = undo.end() - static_cast<std::ptrdiff_t>(n);
  for (auto it = first; it != undo.end(); ++it) {
    if (it->folder || !it->ops.empty() || !it->moves.empty()) return;
  }
  ops::Batch batch;
  for (auto it = undo.end(); it != first;) {
    --it;
    batch.ops.push_back(std::move(it->inverse));
  }
  undo.erase(first, undo.end());
  undo.push_back(UndoEntry{std::string(label), Op(std::move(batch)), std::nullopt, {}, {}});
}

void Session::show_undone(const Op& op) {
  auto photo = single_photo(op);
  if (!photo || selection.active == photo) return;
  const auto& list = visible();
  if (std::find(list.begin(), list.end(), *photo) == list.end()) return;
  if (selection.contains(*photo)) {
    selection.active = *photo;
  } else {
    selection = view::Selection::single(*photo);
  }
  selected_mask.reset();
  selected_spot.reset();
}

// ---- Develop ---------------------------------------------------------------

SharedSettings Session::develop_of(PhotoId photo) const {
  auto p = catalog.photo(photo);
  if (!p) return nullptr;
  return p->develop;
}

std::optional<Op> Session::develop_op(PhotoId photo, SharedSettings settings, std::string_view label) const {
  if (!catalog.photo(photo)) return std::nullopt;
  ops::Batch batch;
  batch.ops.push_back(Op(ops::SetDevelop{photo, settings, std::string(label), clock()}));
  batch.ops.push_back(Op(ops::PushHistory{photo, catalog::model::HistoryStep{std::string(label), settings}}));
  return Op(std::move(batch));
}

namespace {

constexpr std::array<std::string_view, 4> kNeverSynced = {"spots", "red_eye", "version", "process"};

}  // namespace

std::expected<void, EngineError> Session::set_develop(PhotoId photo, DevelopSettings settings, std::string_view label) {
  const std::string now = clock();
  SharedSettings shared = develop::settings::share(std::move(settings));
  if (interaction && interaction->photo == photo) {
    auto applied = catalog.apply(Op(ops::SetDevelop{photo, shared, std::string(label), now}));
    if (!applied) return std::unexpected(EngineError::catalog(std::move(applied.error())));
    return {};
  }
  auto main_op = develop_op(photo, shared, label);
  if (!main_op) return std::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(photo)));
  std::vector<Op> all;
  all.push_back(std::move(*main_op));

  const bool history_label = label.starts_with("History:") || label.starts_with("Restore ");
  if (auto_sync && selection.active == photo && catalog.photo(photo) && selection.ids.size() >= 2 && !history_label) {
    const json::Value old_json = catalog.photo(photo)->develop->to_json();
    const json::Value new_json = shared->to_json();
    auto delta = json_delta(old_json, new_json);
    if (delta && delta->is_object()) {
      auto* members = delta->if_object();
      for (std::string_view key : kNeverSynced) {
        auto it = members->find(key);
        if (it != members->end()) members->erase(it);
      }
      if (members->empty()) delta.reset();
    }
    if (delta) {
      for (PhotoId other : selection.ids) {
        if (other == photo) continue;
        auto p = catalog.photo(other);
        if (!p) continue;
        auto patched = develop::presets::apply_partial(*p->develop, *delta, 1.0);
        if (!patched || *patched == *p->develop) continue;
        all.push_back(*develop_op(other, develop::settings::share(std::move(*patched)), label));
      }
    }
  }
  if (all.size() == 1) return commit(label, std::move(all.front()));
  return commit(label, Op(ops::Batch{std::move(all)}));
}

std::expected<void, EngineError> Session::begin_interaction(std::string_view label) {
  if (interaction) {
    if (auto ended = end_interaction(); !ended) return ended;
  }
  auto photo = active();
  if (!photo) return std::unexpected(EngineError::message("no active photo"));
  auto record = catalog.photo(*photo);
  interaction = Interaction{std::string(label), record->develop, *photo, record->edited};
  return {};
}

std::expected<void, EngineError> Session::end_interaction() {
  if (!interaction) return {};
  Interaction ending = std::move(*interaction);
  interaction.reset();
  auto p = catalog.photo(ending.photo);
  if (!p) return {};
  if (*p->develop == *ending.start) {
    // Equal field by field is not always the same record (a -0 for a 0, an
    // edit time stamped by the live steps): put the start back exactly, so
    // that a drag ending where it began leaves no trace.
    if (p->develop == ending.start && p->edited == ending.start_edited) return {};
    auto restored = catalog.apply(Op(ops::SetDevelop{ending.photo, ending.start, ending.label, ending.start_edited}));
    if (!restored) return std::unexpected(EngineError::catalog(std::move(restored.error())));
    return {};
  }
  SharedSettings final_settings = p->develop;
  auto restored = catalog.apply(Op(ops::SetDevelop{ending.photo, ending.start, ending.label, ending.start_edited}));
  if (!restored) return std::unexpected(EngineError::catalog(std::move(restored.error())));
  return set_develop(ending.photo, *final_settings, ending.label);
}

std::expected<void, EngineError> Session::cancel_interaction() {
  if (!interaction) return {};
  Interaction ending = std::move(*interaction);
  interaction.reset();
  auto restored = catalog.apply(Op(ops::SetDevelop{ending.photo, ending.start, ending.label, ending.start_edited}));
  if (!restored) return std::unexpected(EngineError::catalog(std::move(restored.error())));
  return {};
}

void Session::auto_version(PhotoId photo) {
  auto p = catalog.photo(photo);
  if (!p || !p->is_edited()) return;
  if (!p->versions.empty() && *p->versions.back().settings == *p->develop) return;
  if (interaction) return;
  std::vector<catalog::model::Version> versions = p->versions;
  const std::string now = clock();
  versions.push_back(catalog::model::Version{catalog::dates::display_time(now), now, p->develop, true});
  const auto automatic = std::count_if(versions.begin(), versions.end(), [](const auto& v) { return v.auto_made; });
  if (static_cast<std::size_t>(automatic) > kAutoVersionLimit) {
    auto oldest = std::find_if(versions.begin(), versions.end(), [](const auto& v) { return v.auto_made; });
    versions.erase(oldest);
  }
  (void)apply_system(Op(ops::SetVersions{photo, std::move(versions)}));
}

std::optional<json::Value> json_delta(const json::Value& old, const json::Value& next) {
  const auto* next_members = next.if_object();
  const auto* old_members = old.if_object();
  if (next_members && old_members) {
    json::Value out = json::Value::object();
    bool any = false;
    static const json::Value kNull;
    for (const auto& [key, value] : *next_members) {
      const json::Value* before = old.find(key);
      if (auto d = json_delta(before ? *before : kNull, value)) {
        out.insert(key, std::move(*d));
        any = true;
      }
    }
    if (!any) return std::nullopt;
    return out;
  }
  if (old == next) return std::nullopt;
  return next;
}

}  // namespace osprane::engine
