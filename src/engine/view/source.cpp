#include "engine/view/source.h"

#include <array>
#include <string_view>
#include <utility>

#include "catalog/catalog.h"
#include "catalog/dates.h"
#include "catalog/stacks.h"
#include "json/record.h"
#include "json/error.h"
#include "json/value.h"
#include "json/writer.h"

namespace osprane::engine::view {

namespace {

using Kind = LibrarySource::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 8> kTags = {{
    {Kind::All, "all"},
    {Kind::RecentlyAdded, "recentlyAdded"},
    {Kind::Album, "album"},
    {Kind::RecentlyDeleted, "recentlyDeleted"},
    {Kind::Picks, "picks"},
    {Kind::Folder, "folder"},
    {Kind::Missing, "missing"},
    {Kind::LibraryFolder, "libraryFolder"},
}};

constexpr std::int64_t kRecentWindowSeconds = 30 * 24 * 60 * 60;

}  // namespace

std::string_view kind_tag(Kind kind) {
  for (const auto& [k, tag] : kTags) {
    if (k == kind) return tag;
  }
  return "all";
}

std::optional<Kind> kind_from_tag(std::string_view tag) {
  for (const auto& [k, t] : kTags) {
    if (t == tag) return k;
  }
  return std::nullopt;
}

std::string LibrarySource::label(const catalog::Catalog& catalog) const {
  switch (kind) {
    case Kind::All: return "All Photos";
    case Kind::RecentlyAdded: return "Recently Added";
    case Kind::Album: {
      const auto* a = catalog.album(album);
      return a ? a->name : "Album";
    }
    case Kind::RecentlyDeleted: return "Recently Deleted";
    case Kind::Picks: return "Picks";
    case Kind::Folder: return "Folder";
    case Kind::Missing: return "Missing Photos";
    case Kind::LibraryFolder: return "Folder";
  }
  return "All Photos";
}

std::string recent_window_start(const catalog::Catalog& catalog) {
  const std::string* latest = nullptr;
  for (const auto& [id, p] : catalog.photos()) {
    if (p->deleted || p->local) continue;
    if (!latest || p->imported > *latest) latest = &p->imported;
  }
  if (!latest) return {};
  if (auto seconds = catalog::stacks::iso_seconds(*latest)) {
    return catalog::dates::civil(*seconds - kRecentWindowSeconds);
  }
  const std::string& text = *latest;
  // The date part, unless the text is too short or byte 10 falls inside a
  // multi-byte character.
  if (text.size() >= 10 && (text.size() == 10 || (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80)) {
    return text.substr(0, 10);
  }
  return {};
}

catalog::query::Filter LibrarySource::to_filter(const catalog::query::Filter& base,
                                                const catalog::Catalog& catalog) const {
  catalog::query::Filter f = base;
  switch (kind) {
    case Kind::Album: f.album = album; break;
    case Kind::RecentlyDeleted: f.deleted = true; break;
    case Kind::Picks: f.flag = catalog::model::Flag::Pick; break;
    case Kind::RecentlyAdded: f.imported_from = recent_window_start(catalog); break;
    default: break;
  }
  return f;
}

std::string LibrarySource::key_text() const {
  std::string out(kind_tag(kind));
  if (kind == Kind::Album) {
    out += ':';
    out += std::to_string(album);
  }
  return out;
}

}  // namespace osprane::engine::view

namespace osprane::json {

template <>
struct DescribedCodec<engine::view::LibrarySource> {
  using S = engine::view::LibrarySource;

  static Status read(const Content& c, S& out) {
    const Content* kind = nullptr;
    const Content* id = nullptr;
    if (const auto* arr = c.if_array()) {
      if (arr->size() != 2) return std::unexpected(custom_error("a source array holds a kind and an id"));
      kind = &(*arr)[0];
      id = &(*arr)[1];
    } else if (const auto* obj = c.if_object()) {
      for (const auto& [k, v] : *obj) {
        if (k == "kind") {
          if (kind) return std::unexpected(duplicate_field("kind"));
          kind = &v;
        } else if (k == "id") {
          if (id) return std::unexpected(duplicate_field("id"));
          id = &v;
        }
      }
    } else {
      return std::unexpected(custom_error("invalid type: " + describe(c) + ", expected a library source"));
    }
    if (!kind) return std::unexpected(missing_field("kind"));
    const std::string* tag = kind->if_string();
    if (!tag) return std::unexpected(custom_error("invalid type: " + describe(*kind) + ", expected a source kind"));
    auto k = engine::view::kind_from_tag(*tag);
    if (!k) return std::unexpected(custom_error("unknown source kind `" + *tag + "`"));
    S s;
    s.kind = *k;
    if (*k == S::Kind::Album) {
      if (!id || id->is_null()) return std::unexpected(missing_field("id"));
      const std::uint64_t* n = id->if_u64();
      if (!n) return std::unexpected(custom_error("invalid type: " + describe(*id) + ", expected an album id"));
      s.album = *n;
    } else if (id && !id->is_null()) {
      return std::unexpected(custom_error("source `" + *tag + "` takes no id"));
    }
    out = s;
    return {};
  }
  static Status read(const Value& v, S& out) { return read(to_content(v), out); }
  static Status read(TextReader& r, S& out) {
    Content c;
    if (Status s = json::read(r, c); !s) return s;
    Status s = read(c, out);
    if (!s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  static void write(Writer& w, const S& v) {
    w.begin_object();
    w.key("kind");
    w.string(engine::view::kind_tag(v.kind));
    if (v.kind == S::Kind::Album) {
      w.key("id");
      w.u64(v.album);
    }
    w.end_object();
  }
  static void debug(std::string& out, const S& v) { out += v.key_text(); }
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::view::LibrarySource);
