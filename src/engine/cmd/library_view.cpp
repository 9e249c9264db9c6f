// What the library view shows: its source, the filter bar's filter, the
// sort with its shuffle seed, holding photos that stop matching, and the
// grid's date headers. View state only: no catalog change, no undo step.
#include <string>

#include "base/text.h"
#include "catalog/dates.h"
#include "catalog/folder_key.h"
#include "catalog/folders.h"
#include "develop/presets.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/library_view.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

using catalog::query::Filter;
using catalog::query::Sort;
using catalog::query::SortKey;
using Kind = view::LibrarySource::Kind;

// The largest shuffle seed: every seed is a whole number a double holds.
constexpr std::uint64_t kMaxSeed = (std::uint64_t{1} << 53) - 1;
constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;

json::Value count_reply(Session& session) {
  json::Value out = json::Value::object();
  out.insert("count", static_cast<std::uint64_t>(session.visible().size()));
  return out;
}

// The seed of `seed`, or none when absent or null; an error for anything
// else than a whole number within 0..2^53-1.
std::expected<std::optional<std::uint64_t>, EngineError> read_seed(const json::Value& params) {
  const json::Value* seed = params.find("seed");
  if (!seed || seed->is_null()) return std::nullopt;
  const std::uint64_t* n = seed->if_u64();
  if (!n || *n > kMaxSeed) return std::unexpected(bad("", "seed must be an integer from 0 to 2^53 - 1"));
  return *n;
}

CommandResult source_command(Session& session, const json::Value& params) {
  view::LibrarySource next;
  const json::Value* kind_value = params.find("kind");
  const std::string* kind_text = kind_value ? kind_value->if_string() : nullptr;
  if (kind_text) {
    auto kind = view::kind_from_tag(*kind_text);
    if (!kind || *kind == Kind::Folder) return std::unexpected(bad("", "unknown source `" + *kind_text + "`"));
    next.kind = *kind;
  }
  std::optional<std::string> folder_path;
  if (next.kind == Kind::Album) {
    const json::Value* id = params.find("id");
    const std::uint64_t* album_id = id ? id->if_u64() : nullptr;
    if (!album_id) return std::unexpected(bad("", "missing album `id`"));
    const auto* album = session.catalog.album(*album_id);
    if (!album || album->folder) return std::unexpected(bad("", "no such album"));
    next.album = *album_id;
  } else if (next.kind == Kind::LibraryFolder) {
    auto path = str_param(params, "path");
    const std::string trimmed = path ? std::string(base::trim_white_space(*path)) : std::string();
    if (trimmed.empty() || catalog::query::folder_key(trimmed).empty()) {
      return std::unexpected(bad("", "libraryFolder needs the `path` of a folder from library.folders"));
    }
    if (catalog::folders::is_startup_disk(trimmed)) {
      return std::unexpected(bad("", "the startup disk's path covers every disk: choose a folder in it"));
    }
    Filter only_folder;
    only_folder.library_folder = trimmed;
    const auto photos = session.catalog.query(only_folder, Sort{});
    if (photos.empty()) return std::unexpected(bad("", trimmed + ": no photo in the library was imported from it"));
    if (covers_other_disks(session, trimmed, photos)) {
      return std::unexpected(bad("", trimmed + " holds other disks as well: choose a disk or a folder on one"));
    }
    folder_path = trimmed;
  }
  session.source = next;
  if (folder_path) {
    session.library_folder = std::move(folder_path);
    session.filter.library_folder.reset();
  }
  session.keep_active_in_view();
  return count_reply(session);
}

CommandResult filter_command(Session& session, const json::Value& params) {
  auto merged = merge_filter(session.filter, params, "");
  if (!merged) return std::unexpected(std::move(merged.error()));
  if (merged->library_folder && base::trim_white_space(*merged->library_folder).empty()) {
    merged->library_folder.reset();
  }
  if (merged->library_folder && session.source.kind == Kind::LibraryFolder) {
    return std::unexpected(bad("", "a folder is already shown (library.source): show another source first"));
  }
  const json::Value* rules = params.is_object() ? params.find("ruleSet") : nullptr;
  if (rules && !rules->is_null() && merged->rule_set) {
    auto problems = merged->rule_set->check(session.catalog);
    if (!problems.empty()) {
      std::string text;
      for (const auto& p : problems) {
        if (!text.empty()) text += "; ";
        text += p.display();
      }
      return std::unexpected(bad("", std::move(text)));
    }
  }
  session.filter = std::move(*merged);
  return count_reply(session);
}

CommandResult clear_filter_command(Session& session, const json::Value&) {
  session.filter = Filter{};
  return count_reply(session);
}

CommandResult sort_command(Session& session, const json::Value& params) {
  Sort next = session.sort;
  if (const json::Value* key = params.find("key")) {
    auto read = json::from_value<SortKey>(*key);
    if (!read) return std::unexpected(bad("", read.error().display()));
    next.key = *read;
  }
  if (const json::Value* group = params.find("group"); group && group->is_string()) {
    auto parsed = catalog::dates::parse_group_by(*group->if_string());
    if (!parsed) return std::unexpected(bad("", "group must be auto|none|day|month|year"));
    next.group = *parsed;
  }
  auto seed = read_seed(params);
  if (!seed) return std::unexpected(std::move(seed.error()));
  if (*seed) {
    next.seed = **seed;
  } else if (next.key == SortKey::Random && session.sort.key != SortKey::Random) {
    next.seed = next_shuffle_seed(session.sort.seed, session.clock());
  }
  if (const bool* ascending = params.find("ascending") ? params.find("ascending")->if_bool() : nullptr) {
    next.ascending = *ascending;
  }
  session.sort = next;
  return json::Value();
}

CommandResult refresh_command(Session& session, const json::Value&) {
  session.query_cache.reset();
  session.visible_key.reset();
  return json::Value();
}

CommandResult hold_view_command(Session& session, const json::Value& params) {
  bool wanted = !session.hold_view;
  if (const json::Value* on = params.find("on"); on && !on->is_null()) {
    const bool* flag = on->if_bool();
    if (!flag) return std::unexpected(bad("", "on must be true or false"));
    wanted = *flag;
  }
  if (wanted != session.hold_view) {
    session.hold_view = wanted;
    session.query_cache.reset();
    session.visible_key.reset();
    if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  }
  json::Value out = json::Value::object();
  out.insert("hold", session.hold_view);
  return out;
}

CommandResult shuffle_command(Session& session, const json::Value& params) {
  auto seed = read_seed(params);
  if (!seed) return std::unexpected(std::move(seed.error()));
  session.sort.seed = *seed ? **seed : next_shuffle_seed(session.sort.seed, session.clock());
  session.sort.key = SortKey::Random;
  return json::Value();
}

CommandResult groups_command(Session& session, const json::Value& params) {
  catalog::dates::GroupBy by = session.sort.group;
  if (const json::Value* value = params.find("by"); value && value->is_string()) {
    auto parsed = catalog::dates::parse_group_by(*value->if_string());
    if (!parsed) return std::unexpected(bad("", "by must be auto|none|day|month|year"));
    by = *parsed;
  }
  json::Value out = json::Value::array();
  const SortKey key = session.sort.key;
  if (by == catalog::dates::GroupBy::None ||
      (key != SortKey::CaptureDate && key != SortKey::ImportDate && key != SortKey::EditDate)) {
    return out;
  }
  std::vector<std::string> keys;
  for (PhotoId id : session.visible()) {
    auto photo = session.catalog.photo(id);
    std::string_view date;
    if (photo) {
      if (key == SortKey::CaptureDate) date = photo->captured ? std::string_view(*photo->captured) : "";
      if (key == SortKey::ImportDate) date = photo->imported;
      if (key == SortKey::EditDate) date = photo->edited ? std::string_view(*photo->edited) : "";
    }
    keys.push_back(catalog::dates::date_key(date, by));
  }
  for (const auto& run : catalog::dates::runs_of(keys)) out.push_back(json::to_value(run));
  return out;
}

}  // namespace

std::uint64_t splitmix_mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t next_shuffle_seed(std::uint64_t current, std::string_view now) {
  std::uint64_t h = 0;
  for (unsigned char b : now) h = splitmix_mix((h ^ b) + kGamma);
  const std::uint64_t s = splitmix_mix(current + kGamma + 1);
  return (s ^ h) & kMaxSeed;
}

std::expected<Filter, EngineError> merge_filter(const Filter& current, const json::Value& partial,
                                                std::string_view id) {
  json::Value document = json::to_value(current);
  develop::presets::deep_merge(document, partial);
  auto merged = json::from_value<Filter>(document);
  if (!merged) return std::unexpected(bad(id, merged.error().display()));
  if (merged->rule_set) merged->rule_set->upgrade();
  return std::move(*merged);
}

bool covers_other_disks(const Session& session, std::string_view folder, std::span<const PhotoId> photos) {
  const std::string folder_key = catalog::query::folder_key(folder);
  for (PhotoId id : photos) {
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    auto volume = catalog::folders::volume_of(*photo);
    if (!volume || *volume == "/") continue;
    if (!catalog::query::key_within(folder_key, *volume)) return true;
  }
  return false;
}

void bind_library_view(Binder& binder) {
  binder.bind("library.source", source_command);
  binder.bind("library.filter", filter_command);
  binder.bind("library.clearFilter", clear_filter_command);
  binder.bind("library.sort", sort_command);
  binder.bind("library.refresh", refresh_command);
  binder.bind("library.holdView", hold_view_command);
  binder.bind("library.shuffle", shuffle_command);
  binder.bind("library.groups", groups_command);
}

}  // namespace osprane::engine::cmd
