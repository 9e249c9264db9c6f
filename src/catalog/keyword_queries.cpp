// The catalog's read-only keyword queries: the keyword tree, path lookup,
// the keyword-list text, import, export and suggestions.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/keyword_edits.h"
#include "catalog/keyword_list.h"

namespace osprane::catalog {

namespace {

bool counted(const Photo& photo) { return !photo.deleted && !photo.local; }

std::size_t path_levels(std::string_view clean_path) {
  return static_cast<std::size_t>(std::count(clean_path.begin(), clean_path.end(), '|')) + 1;
}

// The first `n` non-empty levels of `path`, each trimmed, joined with "|".
std::string first_levels(std::string_view path, std::size_t n) {
  std::string out;
  std::size_t taken = 0;
  std::size_t start = 0;
  while (start <= path.size() && taken < n) {
    std::size_t bar = path.find('|', start);
    if (bar == std::string_view::npos) bar = path.size();
    const std::string_view level = base::trim_white_space(path.substr(start, bar - start));
    if (!level.empty()) {
      if (!out.empty()) out += '|';
      out.append(level);
      ++taken;
    }
    start = bar + 1;
  }
  return out;
}

// Builds the keyword tree from keyword texts; levels are found by their
// lower-cased path, and each distinct text is split only once.
class TreeBuilder {
 public:
  void feed(const std::string& text, std::uint64_t serial) {
    auto memo = chains_.find(text);
    if (memo == chains_.end()) memo = chains_.emplace(text, chain(text)).first;
    if (serial == 0) return;
    for (std::size_t index : memo->second) {
      Level& level = levels_[index];
      if (level.serial == serial) continue;
      level.serial = serial;
      ++level.count;
    }
  }

  std::vector<keywords::KeywordNode> nodes() { return build(roots_); }

 private:
  struct Level {
    std::string name;
    std::string lower_name;
    std::string path;
    std::uint64_t count = 0;
    std::uint64_t serial = 0;
    std::vector<std::size_t> children;
  };

  std::vector<std::size_t> chain(std::string_view text) {
    std::vector<std::size_t> out;
    std::string display;
    std::string lower;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t bar = text.find('|', start);
      if (bar == std::string_view::npos) bar = text.size();
      const std::string_view piece = base::trim_white_space(text.substr(start, bar - start));
      start = bar + 1;
      if (piece.empty()) continue;
      const std::string lower_piece = base::to_lower(piece);
      if (!display.empty()) {
        display += '|';
        lower += '|';
      }
      display.append(piece);
      lower += lower_piece;
      auto found = by_path_.find(lower);
      if (found == by_path_.end()) {
        const std::size_t index = levels_.size();
        levels_.push_back({std::string(piece), lower_piece, display, 0, 0, {}});
        (out.empty() ? roots_ : levels_[out.back()].children).push_back(index);
        found = by_path_.emplace(lower, index).first;
      }
      out.push_back(found->second);
    }
    return out;
  }

  std::vector<keywords::KeywordNode> build(std::vector<std::size_t> siblings) {
    std::stable_sort(siblings.begin(), siblings.end(), [this](std::size_t a, std::size_t b) {
      return levels_[a].lower_name < levels_[b].lower_name;
    });
    std::vector<keywords::KeywordNode> out;
    out.reserve(siblings.size());
    for (std::size_t index : siblings) {
      keywords::KeywordNode node;
      node.name = levels_[index].name;
      node.path = levels_[index].path;
      node.count = levels_[index].count;
      node.children = build(levels_[index].children);
      out.push_back(std::move(node));
    }
    return out;
  }

  std::vector<Level> levels_;
  std::vector<std::size_t> roots_;
  std::unordered_map<std::string, std::size_t> by_path_;
  std::unordered_map<std::string, std::vector<std::size_t>> chains_;
};

// Appends `text` unless it is empty or repeats one already there, case ignored.
void add_once(std::vector<std::string>& list, std::string text) {
  if (text.empty()) return;
  if (std::any_of(list.begin(), list.end(), [&](const std::string& t) { return keywords::same(t, text); })) return;
  list.push_back(std::move(text));
}

std::string_view last_level(std::string_view clean_path) {
  const std::size_t bar = clean_path.rfind('|');
  return bar == std::string_view::npos ? clean_path : clean_path.substr(bar + 1);
}

}  // namespace

std::vector<std::pair<std::string, std::uint64_t>> Catalog::keywords() const {
  // Texts repeat across photos: count by hash, order once at the end.
  std::unordered_map<std::string_view, std::uint64_t> counts;
  for (const auto& [id, photo] : data_.photos) {
    if (!counted(*photo)) continue;
    for (const std::string& k : photo->meta.keywords) ++counts[k];
  }
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(counts.size());
  for (const auto& [text, count] : counts) out.emplace_back(std::string(text), count);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<keywords::KeywordNode> Catalog::keyword_tree() const {
  TreeBuilder builder;
  for (const auto& [key, entry] : data_.keyword_list) builder.feed(entry.path, 0);
  std::uint64_t serial = 0;
  for (const auto& [id, photo] : data_.photos) {
    if (!counted(*photo)) continue;
    ++serial;
    for (const std::string& k : photo->meta.keywords) builder.feed(k, serial);
  }
  return builder.nodes();
}

std::optional<std::string> Catalog::keyword_path(std::string_view name) const {
  const std::string clean = keywords::clean(name);
  if (clean.empty()) return std::nullopt;
  if (const std::string* listed = listed_path(clean)) return *listed;
  const std::size_t n = path_levels(clean);
  for (const auto& [key, entry] : data_.keyword_list) {
    if (keywords::is_under(entry.path, clean)) return first_levels(entry.path, n);
  }
  for (const auto& [id, photo] : data_.photos) {
    if (!counted(*photo)) continue;
    for (const std::string& k : photo->meta.keywords) {
      // A stored text may be unclean; compare its clean form.
      if (keywords::is_under(keywords::clean(k), clean)) return first_levels(k, n);
    }
  }
  return std::nullopt;
}

std::string Catalog::typed_keyword(std::string_view text) const {
  std::string clean = keywords::clean(text);
  const std::optional<std::string> parent = default_keyword_parent();
  if (!parent || clean.empty() || clean.find('|') != std::string::npos) return clean;
  if (keyword_path(clean)) return clean;
  return *parent + "|" + clean;
}

std::optional<keywords::KeywordInfo> Catalog::keyword_info(std::string_view name) const {
  const auto it = data_.keyword_list.find(base::to_lower(keywords::clean(name)));
  if (it == data_.keyword_list.end()) return std::nullopt;
  return it->second.info;
}

std::optional<std::string> Catalog::default_keyword_parent() const {
  for (const auto& [key, entry] : data_.keyword_list) {
    if (entry.info.new_keywords_inside) return entry.path;
  }
  return std::nullopt;
}

keywords::KeywordListFile Catalog::keyword_list_text() const {
  keywords::KeywordListFile out;
  const std::vector<keywords::KeywordNode> roots = keyword_tree();
  keywords::write(data_.keyword_list, roots, 0, out);
  return out;
}

namespace {

// The lower-cased first levels of one clean path. Lower-casing plain ASCII
// keeps every byte where it was, so each prefix is a slice of the whole
// path lower-cased once; other texts are lower-cased prefix by prefix, as
// a prefix alone reads.
class LowerPrefixes {
 public:
  explicit LowerPrefixes(std::string_view clean)
      : clean_(clean), ascii_(std::all_of(clean.begin(), clean.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x80;
        })) {
    if (ascii_) whole_ = base::to_lower(clean);
  }
  // The first `end` bytes lower-cased; `end` is the whole or stops at a bar.
  std::string_view upto(std::size_t end) {
    if (ascii_) return std::string_view(whole_).substr(0, end);
    scratch_ = base::to_lower(clean_.substr(0, end));
    return scratch_;
  }

 private:
  std::string_view clean_;
  bool ascii_;
  std::string whole_;
  std::string scratch_;
};

// The end of each level of a clean path: every bar, then its size.
template <typename Step>
void each_prefix_end(std::string_view clean, Step&& step) {
  for (std::size_t bar = clean.find('|'); bar != std::string_view::npos; bar = clean.find('|', bar + 1)) step(bar);
  step(clean.size());
}

}  // namespace

keywords::KeywordImport Catalog::import_keywords_ops(std::span<const keywords::ListedKeyword> entries) const {
  keywords::KnownPaths known;
  keywords::learn(keyword_tree(), known);
  known.reserve(known.size() + entries.size());
  keywords::KeywordListMap edited = data_.keyword_list;
  keywords::KeywordImport result;
  std::string resolved;
  for (const keywords::ListedKeyword& entry : entries) {
    const std::string clean = keywords::clean(entry.path);
    if (clean.empty()) continue;
    // Each level takes the letter case of a path already known, else its own.
    resolved.clear();
    LowerPrefixes lower(clean);
    std::size_t start = 0;
    each_prefix_end(clean, [&](std::size_t end) {
      const auto it = known.find(lower.upto(end));
      const std::string_view piece =
          it != known.end() ? last_level(it->second) : std::string_view(clean).substr(start, end - start);
      if (!resolved.empty()) resolved += '|';
      resolved.append(piece);
      start = end + 1;
    });
    const std::string key = base::to_lower(resolved);
    if (known.contains(key)) {
      const auto it = edited.find(key);
      keywords::ListedKeyword next =
          it != edited.end() ? it->second : keywords::ListedKeyword{resolved, keywords::KeywordInfo{}};
      bool grew = false;
      for (const std::string& synonym : entry.info.synonyms) {
        if (std::any_of(next.info.synonyms.begin(), next.info.synonyms.end(),
                        [&](const std::string& s) { return keywords::same(s, synonym); }))
          continue;
        next.info.synonyms.push_back(synonym);
        grew = true;
      }
      if (!grew) continue;
      edited[key] = std::move(next);
      ++result.updated;
      continue;
    }
    keywords::KeywordInfo info = entry.info;
    info.new_keywords_inside = false;
    LowerPrefixes lower_resolved(resolved);
    each_prefix_end(resolved, [&](std::size_t end) {
      const std::string_view lower_prefix = lower_resolved.upto(end);
      if (!known.contains(lower_prefix)) known.emplace(std::string(lower_prefix), resolved.substr(0, end));
    });
    edited.insert_or_assign(key, keywords::ListedKeyword{resolved, std::move(info)});
    ++result.added;
  }
  result.batch = ops::Batch{keywords::list_ops(data_.keyword_list, edited)};
  return result;
}

keywords::ExportKeywords Catalog::export_keywords(std::span<const std::string> photo_keywords) const {
  keywords::ExportKeywords out;
  const auto options = [this](std::string_view path) {
    return keyword_info(path).value_or(keywords::KeywordInfo{});
  };
  const auto add_synonyms = [&out](const keywords::KeywordInfo& info) {
    for (const std::string& s : info.synonyms) add_once(out.flat, std::string(base::trim_white_space(s)));
  };
  for (const std::string& text : photo_keywords) {
    const std::string clean = keywords::clean(text);
    if (clean.empty()) continue;
    const keywords::KeywordInfo info = options(clean);
    if (!info.include_on_export) continue;
    add_once(out.flat, std::string(last_level(clean)));
    if (info.export_synonyms) add_synonyms(info);
    if (info.export_containing) {
      std::string_view above = clean;
      for (std::size_t bar = above.rfind('|'); bar != std::string_view::npos; bar = above.rfind('|')) {
        above = above.substr(0, bar);
        const keywords::KeywordInfo containing = options(above);
        if (!containing.include_on_export) continue;
        add_once(out.flat, std::string(last_level(above)));
        if (containing.export_synonyms) add_synonyms(containing);
      }
    }
    add_once(out.hierarchical, clean);
  }
  return out;
}

std::vector<std::string> Catalog::keyword_suggestions(std::span<const std::string> current, std::string_view text,
                                                      std::size_t limit) const {
  if (limit == 0) return {};
  std::vector<keywords::Candidate> candidates;
  for (auto& [keyword, count] : keywords()) candidates.push_back({std::move(keyword), count});
  std::unordered_set<std::string> carried;
  for (const keywords::Candidate& c : candidates) carried.insert(base::to_lower(c.path));
  for (const auto& [key, entry] : data_.keyword_list) {
    if (!carried.contains(base::to_lower(entry.path))) candidates.push_back({entry.path, 0});
  }
  const std::string typed = base::to_lower(base::trim_white_space(text));
  // Photos share their keyword texts: each distinct text is compared once.
  std::unordered_map<std::string_view, bool> current_memo;
  const auto in_current = [&](const std::string& k) {
    const auto [it, fresh] = current_memo.try_emplace(k, false);
    if (fresh) {
      it->second =
          std::any_of(current.begin(), current.end(), [&](const std::string& c) { return keywords::same(c, k); });
    }
    return it->second;
  };
  std::unordered_map<std::string, std::uint64_t> shared;
  if (typed.empty() && !current.empty()) {
    for (const auto& [id, photo] : data_.photos) {
      if (!counted(*photo)) continue;
      const auto& list = photo->meta.keywords;
      if (std::none_of(list.begin(), list.end(), in_current)) continue;
      for (const std::string& k : list) {
        if (!in_current(k)) ++shared[k];
      }
    }
  }
  return keywords::suggestions(candidates, current, typed, shared, limit);
}

CatalogResult<Op> Catalog::delete_keyword_ops(std::string_view name) const {
  const std::string target = keywords::clean(name);
  if (target.empty()) return std::unexpected(CatalogError::invalid("empty keyword"));
  ops::Batch batch{keywords::keyword_ops(*this, [&](const std::string& k) { return keywords::deleted_under(k, target); })};
  keywords::KeywordListMap edited = data_.keyword_list;
  std::erase_if(edited, [&](const auto& entry) { return keywords::is_under(entry.second.path, target); });
  for (Op& op : keywords::list_ops(data_.keyword_list, edited)) batch.ops.push_back(std::move(op));
  return Op(std::move(batch));
}

Op Catalog::purge_unused_keywords_ops() const {
  const std::vector<std::string> used = keywords::used_keywords(*this);
  keywords::KeywordListMap edited = data_.keyword_list;
  std::erase_if(edited, [&](const auto& entry) {
    return std::none_of(used.begin(), used.end(),
                        [&](const std::string& k) { return keywords::is_under(keywords::clean(k), entry.second.path); });
  });
  return ops::Batch{keywords::list_ops(data_.keyword_list, edited)};
}

CatalogResult<Op> Catalog::set_default_parent_ops(std::optional<std::string_view> name) const {
  std::optional<std::string> path;
  if (name) {
    path = keyword_path(*name);
    if (!path) return std::unexpected(CatalogError::invalid("no keyword \u201c" + keywords::clean(*name) + "\u201d"));
  }
  keywords::KeywordListMap edited = data_.keyword_list;
  for (auto& [key, entry] : edited) entry.info.new_keywords_inside = false;
  if (path) {
    auto [it, fresh] = edited.try_emplace(base::to_lower(*path), keywords::ListedKeyword{*path, {}});
    it->second.info.new_keywords_inside = true;
  }
  return Op(ops::Batch{keywords::list_ops(data_.keyword_list, edited)});
}

namespace {

CatalogError no_keyword(std::string_view name) {
  return CatalogError::invalid("no keyword \u201c" + keywords::clean(name) + "\u201d");
}

std::string_view parent_of(std::string_view clean_path) {
  const std::size_t bar = clean_path.rfind('|');
  return bar == std::string_view::npos ? std::string_view() : clean_path.substr(0, bar);
}

void append(std::vector<Op>& to, std::vector<Op> more) {
  for (Op& op : more) to.push_back(std::move(op));
}

}  // namespace

CatalogResult<Op> Catalog::create_keyword_ops(std::string_view name, keywords::KeywordInfo info,
                                              std::span<const PhotoId> photos) const {
  const std::string clean = keywords::clean(name);
  if (clean.empty()) return std::unexpected(CatalogError::invalid("keyword names can't be empty"));
  if (keyword_path(clean)) return std::unexpected(CatalogError::keyword_exists(clean));
  // Levels the library already has keep the spelling it writes them in.
  std::string path;
  for (std::size_t level = 1, n = path_levels(clean); level <= n; ++level) {
    const std::string prefix = first_levels(clean, level);
    const std::optional<std::string> known = keyword_path(prefix);
    if (!path.empty()) path += '|';
    path.append(last_level(known ? std::string_view(*known) : std::string_view(prefix)));
  }
  ops::Batch batch;
  batch.ops.emplace_back(ops::SetKeyword{path, std::move(info)});
  for (const PhotoId id : photos) {
    const auto it = data_.photos.find(id);
    if (it == data_.photos.end()) return std::unexpected(CatalogError::no_such_photo(id));
    model::Meta meta = it->second->meta;
    meta.keywords.push_back(path);
    keywords::dedupe(meta.keywords);
    batch.ops.emplace_back(ops::SetMeta{id, std::move(meta)});
  }
  return Op(std::move(batch));
}

CatalogResult<Op> Catalog::edit_keyword_ops(std::string_view name, std::string_view new_name,
                                            keywords::KeywordInfo info) const {
  const std::optional<std::string> old_path = keyword_path(name);
  if (!old_path) return std::unexpected(no_keyword(name));
  const std::string_view level = base::trim_white_space(new_name);
  if (level.empty() || level.find('|') != std::string_view::npos)
    return std::unexpected(CatalogError::invalid("a keyword's name is one level, without \u201c|\u201d"));
  const std::string_view parent = parent_of(*old_path);
  const std::string new_path = parent.empty() ? std::string(level) : std::string(parent) + "|" + std::string(level);
  ops::Batch batch;
  if (new_path != *old_path) {
    if (!keywords::same(new_path, *old_path) && keyword_path(new_path))
      return std::unexpected(CatalogError::keyword_exists(new_path));
    CatalogResult<Op> renamed = rename_keyword_ops(*old_path, new_path);
    if (!renamed) return renamed;
    batch = std::move(std::get<ops::Batch>(*renamed));
  }
  const std::optional<keywords::KeywordInfo> old_info = keyword_info(*old_path);
  const bool unchanged = old_info ? *old_info == info && new_path == *old_path : info == keywords::KeywordInfo{};
  if (!unchanged) batch.ops.emplace_back(ops::SetKeyword{new_path, std::move(info)});
  return Op(std::move(batch));
}

CatalogResult<Op> Catalog::rename_keyword_ops(std::string_view from, std::string_view to) const {
  const std::string old_path = keywords::clean(from);
  const std::string new_path = keywords::clean(to);
  if (old_path.empty() || new_path.empty())
    return std::unexpected(CatalogError::invalid("keyword names can't be empty"));
  if (keywords::is_under(new_path, old_path) && !keywords::same(new_path, old_path))
    return std::unexpected(CatalogError::invalid("can't move a keyword below itself"));
  ops::Batch batch{
      keywords::keyword_ops(*this, [&](const std::string& k) { return keywords::renamed(k, old_path, new_path); })};
  append(batch.ops, list_move_ops(std::span(&old_path, 1), new_path));
  return Op(std::move(batch));
}

CatalogResult<Op> Catalog::move_keyword_ops(std::string_view name, std::optional<std::string_view> parent,
                                            bool merge) const {
  const std::optional<std::string> old_path = keyword_path(name);
  if (!old_path) return std::unexpected(no_keyword(name));
  const std::string_view level = last_level(*old_path);
  std::string new_path(level);
  if (const std::string under = parent ? keywords::clean(*parent) : std::string(); !under.empty()) {
    if (keywords::is_under(under, *old_path))
      return std::unexpected(CatalogError::invalid("can't move a keyword inside itself"));
    new_path = keyword_path(under).value_or(under) + "|" + new_path;
  }
  if (keywords::same(new_path, *old_path)) return Op(ops::Batch{});
  if (!merge && keyword_path(new_path)) return std::unexpected(CatalogError::keyword_exists(new_path));
  return rename_keyword_ops(*old_path, new_path);
}

CatalogResult<Op> Catalog::merge_keywords_ops(std::span<const std::string> sources, std::string_view target) const {
  const std::string into = keywords::clean(target);
  const std::vector<std::string> from = keywords::merge_sources(sources, into);
  if (into.empty() || from.empty())
    return std::unexpected(CatalogError::invalid("merge needs keywords and a target"));
  if (std::any_of(from.begin(), from.end(), [&](const std::string& s) { return keywords::is_under(into, s); }))
    return std::unexpected(CatalogError::invalid("can't merge a keyword into one below it"));
  ops::Batch batch{
      keywords::keyword_ops(*this, [&](const std::string& k) { return keywords::merged(k, from, into); })};
  append(batch.ops, list_move_ops(from, into));
  return Op(std::move(batch));
}

std::vector<Op> Catalog::list_move_ops(std::span<const std::string> sources, std::string_view target) const {
  keywords::KeywordListMap edited = data_.keyword_list;
  std::vector<keywords::ListedKeyword> taken;
  for (auto it = edited.begin(); it != edited.end();) {
    const bool under = std::any_of(sources.begin(), sources.end(),
                                   [&](const std::string& s) { return keywords::is_under(it->second.path, s); });
    if (!under) {
      ++it;
      continue;
    }
    taken.push_back(std::move(it->second));
    it = edited.erase(it);
  }
  for (keywords::ListedKeyword& moved : taken) {
    // Non-empty: the entry was taken because it lies under a source.
    const std::optional<std::string> source = keywords::closest(moved.path, sources);
    std::string path = keywords::reparent(moved.path, *source, target);
    std::string key = base::to_lower(path);
    const auto there = edited.find(key);
    if (there == edited.end()) {
      edited.emplace(std::move(key), keywords::ListedKeyword{std::move(path), std::move(moved.info)});
      continue;
    }
    keywords::KeywordInfo& info = there->second.info;
    if (moved.info.new_keywords_inside) info.new_keywords_inside = true;
    for (std::string& synonym : moved.info.synonyms) {
      if (std::none_of(info.synonyms.begin(), info.synonyms.end(),
                       [&](const std::string& s) { return keywords::same(s, synonym); }))
        info.synonyms.push_back(std::move(synonym));
    }
  }
  return keywords::list_ops(data_.keyword_list, edited);
}

}  // namespace osprane::catalog
