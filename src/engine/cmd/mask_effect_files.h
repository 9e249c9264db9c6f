// Mask effects as files: our own .qveffect file, Camera Raw local
// correction presets (.xmp) and Lightroom local adjustment templates
// (.lrtemplate), alone, in folders or in zip bundles; the grouping of what
// was found by folder names and Lightroom's divider presets; the
// mask.importEffects and mask.exportEffects commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/interchange/lua.h"
#include "engine/masks/mask_effect.h"
#include "json/value.h"
#include "meta/xmp.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::mask_effect_files {

using engine::masks::MaskEffect;

// A file is read whole, up to this size.
inline constexpr std::uint64_t kEffectFileLimit = std::uint64_t{64} << 20;
// Folders deeper than this below the chosen one are not searched.
inline constexpr std::size_t kEffectWalkDepth = 8;
// Nested Lua tables deeper than this are kept as null.
inline constexpr int kLuaJsonDepth = 16;
inline constexpr std::string_view kEffectFileFormat = "osprane.maskEffects";
inline constexpr std::uint64_t kEffectFileVersion = 2;

// One effect read from a file, with the labels of the settings it keeps
// but cannot apply.
using Read = std::pair<MaskEffect, std::vector<std::string>>;

// ---- One file ----

// The whole file; the system's message or "too large for a preset file
// ({} MB)".
std::expected<std::string, std::string> read_capped(const std::filesystem::path& path);
// The extension, lower-cased ASCII; "" when none.
std::string ext_of(std::string_view name);
// The file name without its last extension; "Effect" when empty.
std::string stem_of(std::string_view name);

// The .qveffect document of these effects (keys sorted, two-space indent).
std::string to_file(std::span<const MaskEffect> effects);
// A .qveffect file, a bare array of effects or one effect object: the
// normalised effects with a name, or the reason.
std::expected<std::vector<MaskEffect>, std::string> parse_file(std::string_view bytes);

// Nothing when the name's extension is no effect file this reader knows
// (or an .xmp/.lrtemplate holds no local preset); else the effects or the
// reason.
std::optional<std::expected<std::vector<Read>, std::string>> parse_bytes(std::string_view name,
                                                                         std::string_view bytes);

std::optional<json::Value::Object> xmp_local_fields(const meta::xmp::XmpData& xmp);
bool is_local_xmp(std::string_view text);
std::expected<Read, std::string> parse_local_xmp(std::string_view text, std::string_view stem);
bool is_lr_local_template(std::string_view text);
std::expected<Read, std::string> parse_lr_local_template(std::string_view text, std::string_view stem);
json::Value lua_json(const preset_import::Lua& value, int depth);
std::expected<Read, std::string> build(std::string name, const json::Value& values, json::Value::Object extra);
std::string setting_label(std::string_view key);

// ---- Finding and grouping ----

struct FileToRead {
  std::string path;
  std::optional<std::string> group;
  bool explicit_file = false;
};

struct Found {
  MaskEffect effect;
  std::vector<std::string> unmapped;
  std::string file;    // as shown to the user
  std::string source;  // the place whose dividers apply
  std::optional<std::string> folder_group;
  bool keep_group = false;
};

using Failures = std::vector<std::pair<std::string, std::string>>;

// The effect files under `dir` (zip, xmp, qveffect, lrtemplate), sorted,
// eight folder levels deep, each with the group its folder relative to
// `root` names.
void walk(const std::filesystem::path& dir, const std::filesystem::path& root, std::vector<FileToRead>& out);
// Reads one file or zip bundle into `found` and `failed`; whether it held
// anything recognised as mask-effect content.
bool found_in(std::string_view path, std::string_view bytes, const std::optional<std::string>& group,
              std::vector<Found>& found, Failures& failed);
std::optional<std::string> effect_group_from_dir(std::string_view dir);
std::optional<std::string> divider_title(const MaskEffect& effect);
std::optional<std::uint64_t> leading_number(std::string_view name);

struct Divider {
  Found found;
  std::string title;
};
struct Grouped {
  std::vector<Found> effects;
  std::vector<Divider> dividers;
};
Grouped assign_groups(std::vector<Found> found, const std::optional<std::string>& group);

// Groups and stores what was found (unless a dry run); the "imported" and
// "dividers" reply lists.
std::expected<std::pair<json::Value, json::Value>, EngineError> add_found(Session& session, std::vector<Found> found,
                                                                          const std::optional<std::string>& group,
                                                                          bool dry_run);

}  // namespace osprane::engine::cmd::mask_effect_files
