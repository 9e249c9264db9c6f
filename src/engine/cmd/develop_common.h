// What every develop command shares: the family's rows, the ways its
// commands choose their photos, the lenient parameter readers, the facts of
// a photo they compute with (upright size, source facts) and the small
// edits several of them make (control pairs, refitting the crop after a
// new straighten angle, committing one batch).
//
// The namespace is develop_cmd rather than develop: inside
// osprane::engine::cmd a nested `develop` would hide the develop-settings
// component for every file batched with this one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/model/ids.h"
#include "catalog/op.h"
#include "develop/presets.h"
#include "develop/settings.h"
#include "engine/cmd/table.h"
#include "engine/error.h"
#include "geom/crop_geometry.h"
#include "json/value.h"
#include "pipeline/request.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::develop_cmd {

using catalog::model::PhotoId;
using develop::settings::DevelopSettings;

// The 52 rows of the develop family, in table order (a view of the
// process-wide table).
std::span<const CommandSpec> specs();

// The availability of develop.updateProcess: none when a considered photo
// (the selection, else the active photo) is on an older process; else
// "no photos selected" or "already on the current process (version 2)".
std::optional<std::string> has_outdated_process(const Session& session);

// ---- Lenient readers ----

// Any JSON number as a double (unsigned, signed and fractional alike).
std::optional<double> number_of(const json::Value* value);
// The number under the key, when it is one.
std::optional<double> number_param(const json::Value& params, std::string_view key);
// A JSON boolean under the key; anything else counts as absent.
std::optional<bool> flag_param(const json::Value& params, std::string_view key);
// A non-negative JSON integer under the key; anything else counts as
// absent.
std::optional<std::uint64_t> whole_param(const json::Value& params, std::string_view key);
// An array whose first two items are numbers.
std::optional<std::pair<double, double>> point_of(const json::Value* value);
// The elements of an array of numbers; none when absent, not an array or
// holding anything but numbers (an empty array gives an empty list).
std::optional<std::vector<double>> numbers(const json::Value* value);
// The value clamped to lo..hi; a NaN gives `fallback`.
double clamp_number(double value, double lo, double hi, double fallback);

// The settings groups of `groups`: none when absent or null; a list of
// known group names in the given order; anything else "invalid `groups`:
// {reason}".
std::expected<std::optional<std::vector<develop::presets::SettingsGroup>>, EngineError> groups_param(
    const json::Value& params, std::string_view id);

// ---- Choosing photos ----

// The active photo (set and held by the catalog), else "no active photo".
std::expected<PhotoId, EngineError> active_photo(const Session& session, std::string_view id);

// Photos named explicitly by `ids` or `id`: none when neither is given
// (the caller falls back to Session::targets); otherwise every candidate
// must be a whole number naming a photo of the catalog ("`ids` must be a
// list of photo ids", "`ids` names no photos", "no such photo {json}").
std::expected<std::optional<std::vector<PhotoId>>, EngineError> named_photos(const Session& session,
                                                                           const json::Value& params,
                                                                           std::string_view id);

// ---- Facts of a photo ----

// A copy of the photo's current settings (the defaults for a photo the
// catalog does not hold).
DevelopSettings settings_copy(const Session& session, PhotoId photo);
// The record's size as displayed after its orientation, each side at least
// 1; 3 × 2 for a photo the catalog does not hold.
std::pair<double, double> upright_size(const Session& session, PhotoId photo);
// The same for given settings (their orientation) of a held photo.
std::pair<double, double> upright_size_with(const Session& session, PhotoId photo, const DevelopSettings& settings);
// The source facts: the record's own, completed by the decoded source when
// the media cache holds it; 6500 K and tint 0 for a photo not held.
pipeline::SourceInfo source_facts(const Session& session, PhotoId photo);

// ---- Shared edits ----

// One control written by develop.set and its kin.
struct ControlPair {
  std::string id;
  double value = 0.0;
};

// Brings the white balance onto the source's temperature scale and, from
// as shot, to the as-shot numbers, ready for a temperature or tint edit.
void prepare_wb_edit(DevelopSettings& settings, const pipeline::SourceInfo& facts);

// Writes the pairs in order, clamped (white balance made custom after a
// temperature or tint, the crop refitted after a straighten angle).
void apply_pairs(DevelopSettings& settings, std::span<const ControlPair> pairs, const pipeline::SourceInfo& facts,
                 std::pair<double, double> size);

// The crop geometry `before` turned to the settings' current angle: kept
// when it still fits, else the largest crop of its aspect inside the photo.
void refit_crop(DevelopSettings& settings, const geom::CropGeometry& before, std::pair<double, double> size);

// Commits the records together as one batch under the label: one undo
// step, also when the list is empty. A drag on one of the photos is
// committed first (Session::commit).
std::expected<void, EngineError> commit_batch(Session& session, std::string_view label,
                                              std::vector<catalog::Op> records);

// The change records that give a held photo new settings with a History
// step; none for a photo the catalog does not hold.
std::optional<catalog::Op> settings_record(const Session& session, PhotoId photo, DevelopSettings settings,
                                           std::string_view label);

// Null on success, the error otherwise.
CommandResult null_or(std::expected<void, EngineError> done);

}  // namespace osprane::engine::cmd::develop_cmd
