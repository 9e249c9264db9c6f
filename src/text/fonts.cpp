#include "text/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace osprane::text {

namespace {

// A font larger than this is not a font we ship for (the largest CJK
// collection is about 20 MB); refusing it bounds the read.
constexpr std::uint64_t MAX_FONT_FILE_BYTES = 64ull << 20;

// The family of table entries 1 and 2: the interface's first choice of
// Gothic face.
constexpr std::string_view PREFERRED_GOTHIC = "BIZ UDPGothic";

struct FontRole {
  std::string_view family;
  std::array<std::string_view, 2> styles;  // fontconfig style names to try
  std::string_view style;                  // the table's style name
  std::array<std::string_view, 2> scripts;
};

// Debian packages: fonts-morisawa-bizud-mincho, fonts-morisawa-bizud-gothic,
// fonts-ipafont-mincho, fonts-noto-cjk, fonts-noto-core.
constexpr std::array<FontRole, 7> ROLES = {{
    {"BIZ UDMincho", {"Regular", "Regular"}, "Regular", {"Jpan", "Latn"}},
    {PREFERRED_GOTHIC, {"Regular", "Regular"}, "Regular", {"Jpan", "Latn"}},
    {PREFERRED_GOTHIC, {"Bold", "Bold"}, "Bold", {"Jpan", "Latn"}},
    {"IPAMincho", {"Regular", "Regular"}, "Regular", {"Jpan", "Latn"}},
    {"Noto Sans CJK SC", {"Regular", "Regular"}, "Regular", {"Hans", "Latn"}},
    {"Noto Sans Arabic", {"Regular", "Regular"}, "Regular", {"Arab", ""}},
    {"Noto Sans Thai", {"Regular", "Regular"}, "Regular", {"Thai", ""}},
}};

// fonts-inter.
constexpr FontRole PRIMARY = {"Inter", {"Semi Bold", "SemiBold"}, "SemiBold", {"Latn", ""}};

struct FoundFile {
  std::string path;
  std::uint32_t index = 0;
};

// The file of an installed face with exactly this family and style.
std::optional<FoundFile> fc_find(FcConfig* config, std::string_view family, std::string_view style) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return std::nullopt;
  const std::string fam(family);
  const std::string sty(style);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fam.c_str()));
  FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(sty.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, static_cast<char*>(nullptr));
  FcFontSet* set = objects != nullptr ? FcFontList(config, pattern, objects) : nullptr;
  std::optional<FoundFile> found;
  if (set != nullptr) {
    // Several files can answer (a packaged copy and a local one): take the
    // first path in name order so the choice does not depend on the cache.
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr) continue;
      if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      FoundFile candidate{reinterpret_cast<const char*>(file), static_cast<std::uint32_t>(std::max(index, 0))};
      if (!found || candidate.path < found->path) found = std::move(candidate);
    }
    FcFontSetDestroy(set);
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

std::optional<BuiltinFont> load_role(FcConfig* config, const FontRole& role) {
  for (std::string_view style : role.styles) {
    auto file = fc_find(config, role.family, style);
    if (!file) continue;
    auto data = font_file(file->path);
    if (data.empty()) continue;
    BuiltinFont font;
    font.name = std::string(role.family);
    font.style = std::string(role.style);
    for (std::string_view s : role.scripts) {
      if (!s.empty()) font.scripts.emplace_back(s);
    }
    font.data = data;
    font.face_index = file->index;
    return font;
  }
  return std::nullopt;
}

struct Table {
  std::vector<BuiltinFont> entries;
  BuiltinFont primary;
};

const Table& table() {
  static const Table loaded = [] {
    Table t;
    t.primary.name = std::string(PRIMARY.family);
    t.primary.style = std::string(PRIMARY.style);
    t.primary.scripts = {"Latn"};
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return t;
    for (const FontRole& role : ROLES) {
      if (auto font = load_role(config, role)) t.entries.push_back(std::move(*font));
    }
    if (auto primary = load_role(config, PRIMARY)) t.primary = std::move(*primary);
    FcConfigDestroy(config);
    return t;
  }();
  return loaded;
}

bool has_script(const BuiltinFont& font, std::string_view tag) {
  return std::ranges::find(font.scripts, tag) != font.scripts.end();
}

bool contains_mincho(const BuiltinFont& font) { return font.name.find("Mincho") != std::string::npos; }

}  // namespace

std::span<const std::uint8_t> font_file(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const std::vector<std::uint8_t>>> files;
  std::lock_guard lock(mutex);
  if (auto it = files.find(path); it != files.end()) return *it->second;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto end = in.tellg();
  if (end <= 0 || static_cast<std::uint64_t>(end) > MAX_FONT_FILE_BYTES) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
  auto [it, inserted] = files.emplace(path, std::make_unique<const std::vector<std::uint8_t>>(std::move(bytes)));
  return *it->second;
}

std::span<const BuiltinFont> builtin_fonts() { return table().entries; }

const BuiltinFont& primary_font() { return table().primary; }

namespace fonts {

bool is_cjk_script(std::string_view tag) {
  static constexpr std::array<std::string_view, 10> CJK = {"Hans", "Hant", "Jpan", "Kore", "Hang",
                                                           "Hani", "Bopo", "Yiii", "Nshu", "Tang"};
  return std::ranges::find(CJK, tag) != CJK.end();
}

bool is_cjk(const BuiltinFont& font) { return std::ranges::any_of(font.scripts, is_cjk_script); }

std::vector<const BuiltinFont*> cjk(std::span<const BuiltinFont> table) {
  std::vector<const BuiltinFont*> out;
  for (const auto& font : table) {
    if (is_cjk(font)) out.push_back(&font);
  }
  return out;
}

std::vector<const BuiltinFont*> cjk_fallback(std::span<const BuiltinFont> table, std::string_view script,
                                             std::string_view style) {
  auto out = cjk(table);
  auto key = [&](const BuiltinFont* f) {
    const bool serves = has_script(*f, script) || (script == "Hant" && has_script(*f, "Hans"));
    return std::array<bool, 5>{!serves, f->scripts.size() != 1, f->name != PREFERRED_GOTHIC, f->style != style,
                               contains_mincho(*f)};
  };
  std::ranges::stable_sort(out, [&](const BuiltinFont* a, const BuiltinFont* b) { return key(a) < key(b); });
  return out;
}

std::vector<const BuiltinFont*> ui_fallback(std::span<const BuiltinFont> table, std::string_view script,
                                            std::string_view style) {
  auto out = cjk_fallback(table, script, style);
  std::vector<const BuiltinFont*> others;
  for (const auto& font : table) {
    if (is_cjk(font) || font.scripts.empty()) continue;
    if (std::ranges::any_of(font.scripts, [](const std::string& s) { return s != "Latn"; })) others.push_back(&font);
  }
  std::ranges::stable_sort(others, [&](const BuiltinFont* a, const BuiltinFont* b) {
    return (a->style != style) < (b->style != style);
  });
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

}  // namespace fonts
}  // namespace osprane::text
