// Preset files of other editors read into the program's presets: XMP
// presets, Lightroom templates, photos carrying their edits as embedded
// XMP, Luminar looks and collections, and zip bundles of any of these.
// Only the bytes given are read: no file is opened, nothing is kept.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "develop/presets.h"
#include "engine/interchange/crs.h"
#include "engine/interchange/lua.h"
#include "engine/interchange/zip.h"

namespace osprane::engine::preset_import {

inline constexpr std::string_view kDefaultGroup = "Imported Presets";

// One preset read from a file, with the source's settings it left out.
struct Imported {
  develop::presets::Preset preset;
  std::vector<std::string> warnings;
};

// The program's own preset files (.qvpreset, JSON presets), read by the
// preset library; read_presets hands it every file of no foreign kind.
using OwnPresetReader = std::function<std::expected<std::vector<develop::presets::Preset>, std::string>(
    std::string_view path, std::span<const std::uint8_t> bytes)>;

// The presets of one file, in file order, or the text saying why none
// could be read. The path serves only for its extension and stem; `group`
// is the caller's suggestion for presets that name none. Files of no
// foreign kind go to `own` (refused with "not a preset file" without it).
std::expected<std::vector<Imported>, std::string> read_presets(std::string_view path,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::optional<std::string_view> group,
                                                              const OwnPresetReader& own = {});

// One preset from a camera-raw property set, or nothing when the set holds
// no setting the program can use. `photo` marks a photo's own embedded
// edits, whose crop, geometry and as-shot white balance belong to that
// photo alone.
std::optional<Imported> build(const crs::PropertyTable& props, const crs::StructuredTable& values,
                              std::string_view name, std::optional<std::string_view> group, bool photo);

// A preset group named after the nearest folder of the path that says
// more than "Presets", "Lightroom" or a version number.
std::optional<std::string> group_from_dir(std::string_view path);

// The XMP packet inside a photo file ("<x:xmpmeta" to "</x:xmpmeta>").
std::optional<std::string> embedded_xmp(std::span<const std::uint8_t> bytes);

// An id slug: ASCII letters lowered and digits kept, every other run of
// characters one "-", none at either end; "preset" when nothing is left.
std::string slug(std::string_view text);

// ---- Lightroom templates ----

struct TemplateProps {
  std::optional<std::string> name;
  crs::PropertyTable props;
  crs::StructuredTable values;
};

// A localisation key "$$$/path=Default" as its default text.
std::string delocalize(std::string_view text);
// A template's settings table as the property tables of an XMP packet.
std::expected<TemplateProps, std::string> lua_settings_props(const Lua& settings);
// A whole .lrtemplate text: its title and settings.
std::expected<TemplateProps, std::string> lrtemplate_props(std::string_view text);

}  // namespace osprane::engine::preset_import
