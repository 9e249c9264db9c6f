// The culling marks and the per-photo edits of the grid: star ratings,
// pick flags and colour labels, quarter turns and mirroring, face boxes,
// and moving photos to Recently Deleted, back, or out of the catalog. Each
// command is one undo step (or none when nothing changes).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "catalog/model/enums.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/library_marks.h"
#include "engine/cmd/library_select.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "geom/orientation.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
using catalog::model::ColorLabel;
using catalog::model::Flag;
namespace ops = catalog::ops;
using geom::Orientation;

json::Value marks_changed_reply(std::size_t n) {
  json::Value out = json::Value::object();
  out.insert("changed", static_cast<std::uint64_t>(n));
  return out;
}

bool marks_wants_advance(const json::Value& params) {
  const json::Value* advance = params.find("advance");
  return advance && advance->if_bool() && *advance->if_bool();
}

// Commits the records as one batch under the label; nothing when empty.
std::expected<void, EngineError> marks_commit_records(Session& session, std::string_view label, std::vector<Op> records) {
  if (records.empty()) return {};
  return session.commit(label, Op(ops::Batch{std::move(records)}));
}

// ---- Ratings, flags and labels ----

CommandResult marks_set_marks(Session& session, const json::Value& params, std::string_view label,
                        const std::function<Op(PhotoId)>& record, bool reads_advance) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<Op> records;
  records.reserve(targets->size());
  for (PhotoId id : *targets) records.push_back(record(id));
  const std::size_t n = records.size();
  if (auto done = marks_commit_records(session, label, std::move(records)); !done) return std::unexpected(done.error());
  if (reads_advance && marks_wants_advance(params)) (void)step(session, 1);
  return marks_changed_reply(n);
}

CommandResult marks_rate_command(Session& session, const json::Value& params) {
  auto rating = read_rating(params);
  if (!rating) return std::unexpected(std::move(rating.error()));
  const std::uint8_t stars = *rating;
  return marks_set_marks(session, params, "Set Rating", [stars](PhotoId id) { return Op(ops::SetRating{id, stars}); }, true);
}

CommandResult marks_flag_command(Session& session, const json::Value& params) {
  const json::Value* value = params.find("flag");
  const std::string* text = value ? value->if_string() : nullptr;
  std::optional<Flag> flag = text && !text->empty() ? catalog::model::parse_flag(*text) : std::nullopt;
  if (!flag) return std::unexpected(bad("", "flag must be pick|reject|none"));
  const Flag chosen = *flag;
  return marks_set_marks(session, params, "Set Flag", [chosen](PhotoId id) { return Op(ops::SetFlag{id, chosen}); }, true);
}

CommandResult marks_fixed_flag(Session& session, const json::Value& params, Flag flag, std::string_view label) {
  return marks_set_marks(session, params, label, [flag](PhotoId id) { return Op(ops::SetFlag{id, flag}); }, false);
}

CommandResult marks_pick_command(Session& session, const json::Value& params) {
  return marks_fixed_flag(session, params, Flag::Pick, "Flag as Pick");
}
CommandResult marks_reject_command(Session& session, const json::Value& params) {
  return marks_fixed_flag(session, params, Flag::Reject, "Flag as Reject");
}
CommandResult marks_unflag_command(Session& session, const json::Value& params) {
  return marks_fixed_flag(session, params, Flag::None, "Unflag");
}

CommandResult marks_label_command(Session& session, const json::Value& params) {
  auto label = read_label(params);
  if (!label) return std::unexpected(std::move(label.error()));
  const std::optional<ColorLabel> chosen = *label;
  return marks_set_marks(session, params, "Set Color Label",
                   [chosen](PhotoId id) { return Op(ops::SetLabel{id, chosen}); }, false);
}

// The step shape: each photo's new value from its current one, a record only
// where it changes.
CommandResult marks_step_marks(Session& session, const json::Value& params, std::string_view label,
                         const std::function<std::optional<Op>(const catalog::model::Photo&)>& record) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<Op> records;
  for (PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    if (!photo) return std::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id)));
    if (auto op = record(*photo)) records.push_back(std::move(*op));
  }
  const std::size_t n = records.size();
  if (auto done = marks_commit_records(session, label, std::move(records)); !done) return std::unexpected(done.error());
  if (marks_wants_advance(params)) (void)step(session, 1);
  return marks_changed_reply(n);
}

CommandResult marks_change_rating(Session& session, const json::Value& params, int delta, std::string_view label) {
  return marks_step_marks(session, params, label, [delta](const catalog::model::Photo& photo) -> std::optional<Op> {
    const int next = std::clamp(static_cast<int>(photo.rating) + delta, 0, 5);
    if (next == photo.rating) return std::nullopt;
    return Op(ops::SetRating{photo.id, static_cast<std::uint8_t>(next)});
  });
}

CommandResult marks_decrease_rating_command(Session& session, const json::Value& params) {
  return marks_change_rating(session, params, -1, "Decrease Rating");
}
CommandResult marks_increase_rating_command(Session& session, const json::Value& params) {
  return marks_change_rating(session, params, 1, "Increase Rating");
}

CommandResult marks_change_flag(Session& session, const json::Value& params, std::string_view label, Flag (*next)(Flag)) {
  return marks_step_marks(session, params, label, [next](const catalog::model::Photo& photo) -> std::optional<Op> {
    const Flag flag = next(photo.flag);
    if (flag == photo.flag) return std::nullopt;
    return Op(ops::SetFlag{photo.id, flag});
  });
}

CommandResult marks_cycle_flag_command(Session& session, const json::Value& params) {
  return marks_change_flag(session, params, "Cycle Flag", &cycled_flag);
}
CommandResult marks_increase_flag_command(Session& session, const json::Value& params) {
  return marks_change_flag(session, params, "Increase Flag Status", &raised_flag);
}
CommandResult marks_decrease_flag_command(Session& session, const json::Value& params) {
  return marks_change_flag(session, params, "Decrease Flag Status", &lowered_flag);
}

// ---- Turns and mirroring ----

CommandResult marks_develop_each(Session& session, const json::Value& params, std::string_view undo_label,
                           std::string_view history_label,
                           const std::function<void(develop::settings::DevelopSettings&)>& change) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<Op> records;
  for (PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    develop::settings::DevelopSettings settings = *photo->develop;
    change(settings);
    auto op = session.develop_op(id, develop::settings::share(std::move(settings)), history_label);
    if (op) records.push_back(std::move(*op));
  }
  const std::size_t n = records.size();
  if (auto done = session.commit(undo_label, Op(ops::Batch{std::move(records)})); !done) {
    return std::unexpected(done.error());
  }
  return marks_changed_reply(n);
}

CommandResult marks_rotate(Session& session, const json::Value& params, bool clockwise) {
  return marks_develop_each(session, params, clockwise ? "Rotate Right" : "Rotate Left", "Rotate",
                      [clockwise](develop::settings::DevelopSettings& settings) { turn_settings(settings, clockwise); });
}

CommandResult marks_flip(Session& session, const json::Value& params, bool horizontal) {
  return marks_develop_each(session, params, "Flip", "Flip", [horizontal](develop::settings::DevelopSettings& settings) {
    if (horizontal) {
      settings.crop.flip_h = !settings.crop.flip_h;
    } else {
      settings.crop.flip_v = !settings.crop.flip_v;
    }
  });
}

CommandResult marks_rotate_left_command(Session& session, const json::Value& params) { return marks_rotate(session, params, false); }
CommandResult marks_rotate_right_command(Session& session, const json::Value& params) { return marks_rotate(session, params, true); }
CommandResult marks_flip_horizontal_command(Session& session, const json::Value& params) { return marks_flip(session, params, true); }
CommandResult marks_flip_vertical_command(Session& session, const json::Value& params) { return marks_flip(session, params, false); }

// ---- Face boxes ----

// `id` when it is a whole number, else the active photo.
std::optional<PhotoId> marks_region_photo(const Session& session, const json::Value& params) {
  const json::Value* id = params.find("id");
  if (id && id->if_u64()) return *id->if_u64();
  return session.active();
}

std::expected<std::size_t, EngineError> marks_region_index(const json::Value& params) {
  const json::Value* index = params.find("index");
  const std::uint64_t* n = index ? index->if_u64() : nullptr;
  if (!n) return std::unexpected(bad("", "missing or invalid `index`"));
  return static_cast<std::size_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::size_t>::max()));
}

std::expected<catalog::model::Meta, EngineError> marks_meta_with_region(const Session& session, PhotoId id, std::size_t index) {
  auto photo = session.catalog.photo(id);
  if (!photo) return std::unexpected(bad("", "no such photo"));
  if (index >= photo->meta.regions.size()) return std::unexpected(bad("", "no such region"));
  return photo->meta;
}

CommandResult marks_remove_region_command(Session& session, const json::Value& params) {
  auto id = marks_region_photo(session, params);
  if (!id) return std::unexpected(bad("", "no photo"));
  auto index = marks_region_index(params);
  if (!index) return std::unexpected(std::move(index.error()));
  auto meta = marks_meta_with_region(session, *id, *index);
  if (!meta) return std::unexpected(std::move(meta.error()));
  const auto removed = meta->regions[*index].name;
  meta->regions.erase(meta->regions.begin() + static_cast<std::ptrdiff_t>(*index));
  if (auto done = session.commit("Remove Face Box", Op(ops::SetMeta{*id, std::move(*meta)})); !done) {
    return std::unexpected(done.error());
  }
  session.skip_sidecars_once = true;
  json::Value out = json::Value::object();
  out.insert("removed", removed ? json::Value(*removed) : json::Value());
  return out;
}

CommandResult marks_set_region_command(Session& session, const json::Value& params) {
  auto id = marks_region_photo(session, params);
  if (!id) return std::unexpected(bad("", "no photo"));
  auto index = marks_region_index(params);
  if (!index) return std::unexpected(std::move(index.error()));
  auto box = read_region_box(params);
  if (!box) return std::unexpected(std::move(box.error()));
  auto meta = marks_meta_with_region(session, *id, *index);
  if (!meta) return std::unexpected(std::move(meta.error()));
  meta->regions[*index].rect = *box;
  if (auto done = session.commit("Resize Face Box", Op(ops::SetMeta{*id, std::move(*meta)})); !done) {
    return std::unexpected(done.error());
  }
  session.skip_sidecars_once = true;
  json::Value rect = json::Value::object();
  rect.insert("x0", box->x0);
  rect.insert("y0", box->y0);
  rect.insert("x1", box->x1);
  rect.insert("y1", box->y1);
  json::Value out = json::Value::object();
  out.insert("rect", std::move(rect));
  return out;
}

// ---- Recently Deleted and permanent deletion ----

json::Value marks_deleted_reply(std::size_t n) {
  json::Value out = json::Value::object();
  out.insert("deleted", static_cast<std::uint64_t>(n));
  return out;
}

CommandResult marks_delete_command(Session& session, const json::Value& params) {
  const std::vector<PhotoId> before = session.visible();
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto marked = mark_deleted(session, *targets, "Delete");
  if (!marked) return std::unexpected(std::move(marked.error()));
  select_after_deletion(session, before);
  return marks_changed_reply(*marked);
}

CommandResult marks_restore_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<Op> records;
  records.reserve(targets->size());
  for (PhotoId id : *targets) records.push_back(Op(ops::SetDeleted{id, false}));
  const std::size_t n = records.size();
  if (auto done = marks_commit_records(session, "Restore", std::move(records)); !done) return std::unexpected(done.error());
  return marks_changed_reply(n);
}

CommandResult marks_empty_recently_deleted_command(Session& session, const json::Value&) {
  std::vector<PhotoId> marked;
  for (const auto& [id, photo] : session.catalog.photos()) {
    if (photo->deleted) marked.push_back(id);
  }
  std::sort(marked.begin(), marked.end());
  if (marked.empty()) return marks_deleted_reply(0);
  auto op = session.catalog.delete_photos_permanently_ops(marked);
  if (auto done = session.commit("Empty Recently Deleted", std::move(op)); !done) return std::unexpected(done.error());
  session.selection = view::Selection{};
  return marks_deleted_reply(marked.size());
}

CommandResult marks_delete_permanently_command(Session& session, const json::Value& params) {
  const std::vector<PhotoId> before = session.visible();
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto op = session.catalog.delete_photos_permanently_ops(*targets);
  if (auto done = session.commit("Delete Permanently", std::move(op)); !done) return std::unexpected(done.error());
  select_after_deletion(session, before);
  return marks_deleted_reply(targets->size());
}

}  // namespace

// ---- Shared pieces ----

std::expected<std::uint8_t, EngineError> read_rating(const json::Value& params) {
  auto value = f64_req(params, "rating", "");
  if (!value) return std::unexpected(std::move(value.error()));
  // Truncation toward zero, saturating at the 64-bit limits; NaN counts as 0.
  const double t = std::trunc(*value);
  std::int64_t stars = 0;
  if (t >= 9.2233720368547758e18) {
    stars = std::numeric_limits<std::int64_t>::max();
  } else if (t <= -9.2233720368547758e18) {
    stars = std::numeric_limits<std::int64_t>::min();
  } else if (!std::isnan(t)) {
    stars = static_cast<std::int64_t>(t);
  }
  if (stars < 0 || stars > 5) return std::unexpected(bad("", "rating must be 0..5"));
  return static_cast<std::uint8_t>(stars);
}

std::expected<std::optional<ColorLabel>, EngineError> read_label(const json::Value& params) {
  const json::Value* value = params.find("label");
  const std::string* text = value ? value->if_string() : nullptr;
  if (!text || *text == "none") return std::optional<ColorLabel>{};
  auto label = catalog::model::parse_color_label(*text);
  if (!label) return std::unexpected(bad("", "unknown label"));
  return std::optional<ColorLabel>{*label};
}

Flag cycled_flag(Flag flag) {
  switch (flag) {
    case Flag::None: return Flag::Pick;
    case Flag::Pick: return Flag::Reject;
    case Flag::Reject: return Flag::None;
  }
  return Flag::None;
}

Flag raised_flag(Flag flag) { return flag == Flag::Reject ? Flag::None : Flag::Pick; }

Flag lowered_flag(Flag flag) { return flag == Flag::Pick ? Flag::None : Flag::Reject; }

Orientation turned(Orientation orientation, bool clockwise) {
  static constexpr Orientation kUnmirrored[4] = {Orientation::Normal, Orientation::Rotate90, Orientation::Rotate180,
                                                 Orientation::Rotate270};
  static constexpr Orientation kMirrored[4] = {Orientation::FlipH, Orientation::Transverse, Orientation::FlipV,
                                               Orientation::Transpose};
  for (const auto* cycle : {kUnmirrored, kMirrored}) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (cycle[i] == orientation) return cycle[(i + (clockwise ? 1 : 3)) % 4];
    }
  }
  return orientation;
}

void turn_settings(develop::settings::DevelopSettings& settings, bool clockwise) {
  settings.orientation = turned(settings.orientation, clockwise);
  settings.crop.geometry.rect =
      geom::map_norm_rect(clockwise ? Orientation::Rotate90 : Orientation::Rotate270, settings.crop.geometry.rect);
  if (settings.crop.aspect) std::swap(settings.crop.aspect->first, settings.crop.aspect->second);
}

std::expected<geom::Rect, EngineError> read_region_box(const json::Value& params) {
  const json::Value* rect = params.find("rect");
  if (!rect) return std::unexpected(bad("", "missing `rect`"));
  double v[4] = {};
  static constexpr std::string_view kKeys[4] = {"x0", "y0", "x1", "y1"};
  for (std::size_t i = 0; i < 4; ++i) {
    const json::Value* n = rect->find(kKeys[i]);
    auto number = n ? n->as_f64() : std::nullopt;
    if (!n || !n->is_number() || !number || !std::isfinite(*number)) {
      return std::unexpected(bad("", "`rect." + std::string(kKeys[i]) + "` must be a finite number"));
    }
    v[i] = *number;
  }
  geom::Rect box{std::clamp(std::min(v[0], v[2]), 0.0, 1.0), std::clamp(std::min(v[1], v[3]), 0.0, 1.0),
                 std::clamp(std::max(v[0], v[2]), 0.0, 1.0), std::clamp(std::max(v[1], v[3]), 0.0, 1.0)};
  // Half a percent of the picture each way, with room for the rounding of
  // a difference such as 0.005 - 0.
  constexpr double kSmallest = 0.005 - 1e-12;
  if (box.x1 - box.x0 < kSmallest || box.y1 - box.y0 < kSmallest) {
    return std::unexpected(bad("", "the box would be too small"));
  }
  return box;
}

std::expected<std::size_t, EngineError> mark_deleted(Session& session, std::span<const PhotoId> ids,
                                                     std::string_view label) {
  if (ids.empty()) return std::size_t{0};
  std::vector<Op> records;
  records.reserve(ids.size() + 1);
  for (PhotoId id : ids) records.push_back(Op(ops::SetDeleted{id, true}));
  for (auto& op : session.catalog.remove_from_stacks_ops(ids)) records.push_back(std::move(op));
  if (auto done = session.commit(label, Op(ops::Batch{std::move(records)})); !done) {
    return std::unexpected(done.error());
  }
  return ids.size();
}

void select_after_deletion(Session& session, std::span<const PhotoId> before) {
  std::optional<std::size_t> position;
  if (!before.empty() && session.selection.active) {
    auto it = std::find(before.begin(), before.end(), *session.selection.active);
    if (it != before.end()) position = static_cast<std::size_t>(it - before.begin());
  }
  const auto& after = session.visible();
  const std::unordered_set<PhotoId> now(after.begin(), after.end());
  std::vector<PhotoId> kept;
  for (PhotoId id : session.selection.ids) {
    if (now.contains(id)) kept.push_back(id);
  }
  session.selection.ids = std::move(kept);
  if (session.selection.active && now.contains(*session.selection.active)) {
    if (!session.selection.contains(*session.selection.active)) session.selection.ids.push_back(*session.selection.active);
    return;
  }
  if (!session.selection.ids.empty()) {
    session.selection.active = session.selection.ids.front();
    return;
  }
  session.selection.active.reset();
  if (!position) return;
  for (std::size_t i = *position + 1; i < before.size(); ++i) {
    if (now.contains(before[i])) {
      session.selection = view::Selection::single(before[i]);
      return;
    }
  }
  for (std::size_t i = *position; i-- > 0;) {
    if (now.contains(before[i])) {
      session.selection = view::Selection::single(before[i]);
      return;
    }
  }
}

void bind_library_marks(Binder& binder) {
  binder.bind("photo.rate", marks_rate_command);
  binder.bind("photo.decreaseRating", marks_decrease_rating_command);
  binder.bind("photo.increaseRating", marks_increase_rating_command);
  binder.bind("photo.flag", marks_flag_command);
  binder.bind("photo.cycleFlag", marks_cycle_flag_command);
  binder.bind("photo.increaseFlag", marks_increase_flag_command);
  binder.bind("photo.decreaseFlag", marks_decrease_flag_command);
  binder.bind("photo.pick", marks_pick_command);
  binder.bind("photo.reject", marks_reject_command);
  binder.bind("photo.unflag", marks_unflag_command);
  binder.bind("photo.label", marks_label_command);
  binder.bind("photo.rotateLeft", marks_rotate_left_command);
  binder.bind("photo.rotateRight", marks_rotate_right_command);
  binder.bind("photo.flipHorizontal", marks_flip_horizontal_command);
  binder.bind("photo.flipVertical", marks_flip_vertical_command);
  binder.bind("photo.removeRegion", marks_remove_region_command);
  binder.bind("photo.setRegion", marks_set_region_command);
  binder.bind("photo.delete", marks_delete_command);
  binder.bind("photo.restore", marks_restore_command);
  binder.bind("library.emptyRecentlyDeleted", marks_empty_recently_deleted_command);
  binder.bind("photo.deletePermanently", marks_delete_permanently_command);
}

}  // namespace osprane::engine::cmd
