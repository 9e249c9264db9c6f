// The whole photo library in memory. It changes only by applying change
// records (apply), each returning its inverse; everything else reads it.
// One owner thread changes it; copies share the immutable photo records.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "catalog/change_facets.h"
#include "catalog/date_groups.h"
#include "catalog/error.h"
#include "catalog/folders.h"
#include "catalog/index.h"
#include "catalog/keyword_list.h"
#include "catalog/keywords.h"
#include "catalog/model/album.h"
#include "catalog/model/photo.h"
#include "catalog/op.h"
#include "catalog/photo_table.h"
#include "catalog/query.h"
#include "catalog/sort.h"
#include "json/declare.h"
#include "json/error.h"

namespace osprane::json {
struct WriteOptions;
}

namespace osprane::catalog {

using model::Album;
using model::AlbumId;
using model::ColorLabel;
using model::Photo;
using model::PhotoId;
using model::PhotoPtr;
using model::Stack;
using model::StackId;

// The stored fields, in the order the snapshot writes them.
struct CatalogData {
  PhotoTable photos;
  std::map<AlbumId, Album> albums;
  std::uint64_t next_photo = 0;
  std::uint64_t next_album = 0;
  std::map<StackId, Stack> stacks;
  std::uint64_t next_stack = 0;
  std::map<ColorLabel, std::string> label_names;
  std::map<std::string, std::string, base::ByteLess> browsed;
  std::map<std::string, keywords::ListedKeyword, base::ByteLess> keyword_list;
  std::map<std::string, folders::FolderRecord, base::ByteLess> folder_records;
};

namespace keywords {
// An import's one batch of setKeyword records and what it did.
struct KeywordImport {
  Op batch;
  std::size_t added = 0;
  std::size_t updated = 0;
};
}  // namespace keywords

class Catalog {
 public:
  Catalog() = default;
  // A copy shares the photo records (and the blocks of the photo table),
  // copies everything else, and starts
  // with its derived tables unbuilt.
  Catalog(const Catalog&) = default;
  Catalog& operator=(const Catalog&) = default;
  Catalog(Catalog&&) = default;
  Catalog& operator=(Catalog&&) = default;
  explicit Catalog(CatalogData data) : data_(std::move(data)) {}

  const CatalogData& data() const { return data_; }
  const PhotoTable& photos() const { return data_.photos; }
  const std::map<AlbumId, Album>& albums() const { return data_.albums; }
  const std::map<StackId, Stack>& stacks() const { return data_.stacks; }

  // ---- identifiers and lookups ----
  PhotoId alloc_photo_id() { return alloc(data_.next_photo); }
  AlbumId alloc_album_id() { return alloc(data_.next_album); }
  StackId alloc_stack_id() { return alloc(data_.next_stack); }
  PhotoPtr photo(PhotoId id) const;
  const Album* album(AlbumId id) const;
  const Stack* stack(StackId id) const;
  // Photos that albums (lists and covers), stacks and virtual copies name.
  std::set<PhotoId> referenced() const;

  // ---- change ----
  CatalogResult<Op> apply(Op op);
  std::uint64_t version() const { return version_; }
  // Counts versions from 0 again, as after opening a library; the change
  // queries answer nothing until the next apply starts them afresh.
  void restart_version(std::uint64_t start = 0) { version_ = start; }
  // Photos touched after `since`, ascending; nothing when the catalog
  // cannot tell (then treat every photo as changed).
  std::optional<std::vector<PhotoId>> touched_since(std::uint64_t since) const;
  std::optional<Aspects> aspects_since(std::uint64_t since) const;
  // Repairs a catalog read from a snapshot; one message per mend.
  std::vector<std::string> repair();

  // ---- stacks ----
  std::optional<StackId> stack_id_of(PhotoId photo) const;
  const Stack* stack_of(PhotoId photo) const;
  std::unordered_map<PhotoId, std::pair<StackId, std::size_t>> stack_index() const;
  std::optional<Op> group_ops(PhotoId top, std::span<const PhotoId> photos, bool collapsed);
  std::optional<Op> stack_with_ops(PhotoId top, std::span<const PhotoId> photos) {
    return group_ops(top, photos, true);
  }
  std::optional<Op> set_top_ops(PhotoId photo) const;
  std::optional<Op> move_in_stack_ops(PhotoId photo, std::int64_t step) const;
  std::optional<Op> split_stack_ops(PhotoId photo);
  std::vector<Op> ungroup_ops(std::span<const PhotoId> photos) const;
  std::vector<Op> remove_from_stacks_ops(std::span<const PhotoId> photos) const;
  std::vector<Op> set_collapsed_ops(std::span<const StackId> ids, bool collapsed) const;
  CatalogResult<void> validate_stack(StackId id, std::span<const PhotoId> photos) const;
  std::vector<PhotoId> arrange_stacks(std::span<const PhotoId> list) const;
  std::vector<std::vector<PhotoId>> auto_stack_groups(std::span<const PhotoId> photos, double gap) const;

  // ---- albums and names ----
  std::vector<const Album*> album_children(std::optional<AlbumId> parent) const;
  std::map<std::optional<AlbumId>, std::vector<const Album*>> album_children_by_parent() const;
  bool album_children_are_ordered(std::optional<AlbumId> parent) const;
  // The membership table of the albums' own photo lists.
  std::shared_ptr<const index::AlbumLists> album_lists() const;
  // Whether the album's own list holds the photo (the membership of every
  // album that is not smart).
  bool album_list_holds(AlbumId album, PhotoId photo) const;
  // Whether the album holds the photo: a smart album by its filter (never
  // a deleted photo; smart albums naming each other answer through the
  // per-thread memo, a circle reading as "not held"), any other album by
  // its list. No such album: false.
  bool album_contains(AlbumId album, const Photo& photo) const;
  // The photos the album holds that the catalog has and that are not
  // deleted; 0 for a folder and for no album.
  std::size_t album_count(AlbumId album) const;
  // Whether the smart-album references lead from one album to the other.
  bool album_reaches(AlbumId from, AlbumId to) const;
  // The problem of a smart album's own album criterion, if it would make
  // `album` include itself.
  std::optional<rules::Problem> album_filter_problem(const query::Filter& filter, std::optional<AlbumId> album) const;
  // Everything that keeps a smart album's rules from working as written.
  std::vector<rules::Problem> smart_album_problems(AlbumId album) const;
  static CatalogResult<void> validate_rules(const std::map<AlbumId, Album>& albums, const query::Filter& filter);
  std::optional<AlbumId> quick_collection() const;
  std::string label_name(ColorLabel label) const;
  const std::string* custom_label_name(ColorLabel label) const;
  std::optional<ColorLabel> label_from_name(std::string_view text) const;
  const std::string* last_browsed(std::string_view path) const;
  const std::string* listed_path(std::string_view keyword) const;
  Op delete_photos_permanently_ops(std::span<const PhotoId> ids) const;

  // ---- keywords ----
  // Photos deleted or Local count nowhere below. Every distinct keyword
  // text photos carry, as stored, with its number of occurrences; in byte
  // order.
  std::vector<std::pair<std::string, std::uint64_t>> keywords() const;
  // The whole hierarchy, listed keywords and photo keywords together.
  std::vector<keywords::KeywordNode> keyword_tree() const;
  // The keyword's path in the library's own letter case; none when no
  // keyword of that name exists (listed, implied by one below it, or
  // carried by a photo).
  std::optional<std::string> keyword_path(std::string_view name) const;
  bool has_keyword(std::string_view name) const { return keyword_path(name).has_value(); }
  // Where a keyword the user typed is stored: a single level goes inside
  // the default parent unless a top-level keyword of that name exists.
  std::string typed_keyword(std::string_view text) const;
  // The options of the listed entry; none for a keyword only photos carry.
  std::optional<keywords::KeywordInfo> keyword_info(std::string_view name) const;
  std::optional<std::string> default_keyword_parent() const;
  // The hierarchy as keyword-list text, with what it could not carry.
  keywords::KeywordListFile keyword_list_text() const;
  // Merges parsed keyword-list entries into the list; nothing is removed
  // and photos are not touched.
  keywords::KeywordImport import_keywords_ops(std::span<const keywords::ListedKeyword> entries) const;
  // The names and paths that go out with a photo's keywords.
  keywords::ExportKeywords export_keywords(std::span<const std::string> photo_keywords) const;
  // At most `limit` keywords to offer, best first: by the typed text, or
  // without one by how often they share photos with `current`.
  std::vector<std::string> keyword_suggestions(std::span<const std::string> current, std::string_view text,
                                               std::size_t limit) const;
  // The keyword and everything inside it leave the list and every photo.
  CatalogResult<Op> delete_keyword_ops(std::string_view name) const;
  // List entries no counted photo carries, nor any keyword inside them.
  Op purge_unused_keywords_ops() const;
  // Makes the keyword the one default parent; none clears it.
  CatalogResult<Op> set_default_parent_ops(std::optional<std::string_view> name) const;
  // A new listed keyword (its existing levels keep the library's letter
  // case), added to the given photos.
  CatalogResult<Op> create_keyword_ops(std::string_view name, keywords::KeywordInfo info,
                                       std::span<const PhotoId> photos) const;
  // A keyword's own level renamed and its options replaced whole.
  CatalogResult<Op> edit_keyword_ops(std::string_view name, std::string_view new_name,
                                     keywords::KeywordInfo info) const;
  // Every keyword under `from` moves under `to`, merging into what is there.
  CatalogResult<Op> rename_keyword_ops(std::string_view from, std::string_view to) const;
  // The keyword moves below `parent` (absent or empty: the top level);
  // onto an existing keyword only when `merge` is set.
  CatalogResult<Op> move_keyword_ops(std::string_view name, std::optional<std::string_view> parent,
                                     bool merge) const;
  // The sources and everything below them become the target.
  CatalogResult<Op> merge_keywords_ops(std::span<const std::string> sources, std::string_view target) const;
  // The list side of rename and merge: the entries under the sources
  // (clean paths) re-filed under the target, merging into entries there.
  std::vector<Op> list_move_ops(std::span<const std::string> sources, std::string_view target) const;

  // ---- queries ----
  // The photos the filter holds, in the sort's order (a total order, so a
  // result has one right order however it was built).
  std::vector<PhotoId> query(const query::Filter& filter, const query::Sort& sort) const;
  std::uint64_t count(const query::Filter& filter) const;
  // A query that also keeps the photos of `keep` that left the filter while
  // they still lie within `scope`.
  std::vector<PhotoId> query_keeping(const query::Filter& filter, const query::Sort& sort,
                                     const std::unordered_set<PhotoId>& keep, const query::Filter& scope) const;
  // `previous`, computed earlier with the same filter, sort and scope,
  // brought up to date from the photos touched since (ascending): touched
  // ones leave and come back only where they still qualify; untouched ones
  // keep their places untested.
  std::vector<PhotoId> follow(std::span<const PhotoId> previous, std::span<const PhotoId> touched,
                              const query::Filter& filter, const query::Sort& sort,
                              const query::Filter* scope = nullptr) const;
  // The people named on face regions of the photos the filter holds (its
  // person criterion left out), most photos first.
  std::vector<query::Person> people_in(const query::Filter& filter) const;
  std::vector<query::Person> people() const { return people_in(query::Filter{}); }

  // ---- JSON ----
  // The catalog object as the snapshot holds it.
  std::string to_snapshot() const;
  // The options every stored form is written with (to_snapshot, change-log
  // records): a number that is not finite is written as its field's default
  // and reported, never as null. A snapshot streamed to a file writes
  // data() with them: json::write_text(sink, catalog.data(), Catalog::stored_options()).
  static const json::WriteOptions& stored_options();
  static json::Result<Catalog> read_json(std::string_view text);

 private:
  struct RecentEntry {
    std::uint64_t version;
    PhotoId id;
    Aspects aspects;
  };
  struct Ring {
    std::deque<RecentEntry> entries;
    std::uint64_t floor = 0;
    std::uint64_t base = 0;
    std::uint64_t synced = 0;
    Aspects current = 0;
  };
  static constexpr std::size_t kRingSize = 8192;

  static std::uint64_t alloc(std::uint64_t& counter);
  std::uint64_t next_version() const;
  void note(PhotoId id, Aspects aspects);
  void note_floor();
  CatalogResult<Photo*> photo_mut(PhotoId id);
  CatalogResult<Op> apply_inner(Op&& op);
  template <class K>
  CatalogResult<Op> apply_kind(K&& record);
  std::shared_ptr<const index::StackIds> stack_ids() const;

  CatalogData data_;
  std::uint64_t version_ = 0;
  Ring ring_;
  index::Indexes indexes_;
  // The develop record most recently found free of non-finite numbers. A
  // settings change pushes its history step with the very same record
  // right after setting it, so the step need not be walked again. Held
  // strongly: a shared record is never changed in place while we hold it.
  model::SharedSettings finite_settings_;
};

}  // namespace osprane::catalog

OSPRANE_JSON_DECLARE(osprane::catalog::CatalogData);
