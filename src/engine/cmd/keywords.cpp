// The keyword hierarchy commands and the library's recently used keywords.
// Handlers ask the catalog's keyword operations for change records and
// commit them as one undo step; an operation that changes nothing makes no
// step.
#include "engine/cmd/keywords.h"

#include <algorithm>

#include "base/text.h"
#include "catalog/keyword_list.h"
#include "catalog/keywords.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
namespace kw = catalog::keywords;
namespace ops = catalog::ops;

bool same_recent(std::string_view a, std::string_view b) {
  return kw::same(base::trim_white_space(a), base::trim_white_space(b));
}

// The last level of a path: the text after its last "|".
std::string leaf_of(std::string_view path) {
  const auto bar = path.rfind('|');
  return std::string(bar == std::string_view::npos ? path : path.substr(bar + 1));
}

json::Value counts_json(KeywordChanges counts) {
  json::Value out = json::Value::object();
  out.insert("changed", static_cast<std::uint64_t>(counts.changed));
  out.insert("listed", static_cast<std::uint64_t>(counts.listed));
  return out;
}

// Commits the record under the label when it changes anything; its counts,
// or zeros when nothing was committed.
std::expected<KeywordChanges, EngineError> commit_counted(Session& session, std::string_view label, Op op) {
  const KeywordChanges counts = keyword_changes(op);
  if (counts.total() == 0) return KeywordChanges{};
  if (auto committed = session.commit(label, std::move(op)); !committed) return std::unexpected(committed.error());
  return counts;
}

// The browsing filter follows a keyword that moved from `from` to `to`.
void follow_filter(Session& session, std::string_view from, std::string_view to) {
  if (!session.filter.keyword) return;
  if (!kw::is_under(*session.filter.keyword, from)) return;
  session.filter.keyword = kw::reparent(*session.filter.keyword, from, to);
}

std::optional<std::string> text_param(const json::Value& params, std::string_view key) {
  return str_param(params, key);
}

json::Value info_json(const kw::KeywordInfo& info) {
  json::Value out = json::Value::object();
  json::Value synonyms = json::Value::array();
  for (const std::string& s : info.synonyms) synonyms.push_back(s);
  out.insert("synonyms", std::move(synonyms));
  out.insert("includeOnExport", info.include_on_export);
  out.insert("exportContaining", info.export_containing);
  out.insert("exportSynonyms", info.export_synonyms);
  out.insert("person", info.person);
  if (info.new_keywords_inside) out.insert("newKeywordsInside", true);
  return out;
}

// ---- Handlers ----

CommandResult keyword_list_command(Session& session, const json::Value&) {
  json::Value out = json::Value::array();
  for (const kw::KeywordNode& node : session.catalog.keyword_tree()) out.push_back(json::to_value(node));
  return out;
}

CommandResult keyword_suggest_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<std::string> context;
  for (catalog::model::PhotoId id : *targets) {
    if (auto photo = session.catalog.photo(id)) {
      context.insert(context.end(), photo->meta.keywords.begin(), photo->meta.keywords.end());
    }
  }
  std::size_t limit = 12;
  if (const json::Value* given = params.find("limit")) {
    if (const std::uint64_t* n = given->if_u64()) limit = static_cast<std::size_t>(std::min<std::uint64_t>(*n, 1u << 30));
  }
  const std::string prefix = text_param(params, "prefix").value_or("");
  json::Value out = json::Value::array();
  if (limit == 0) return out;
  for (std::string& path : session.catalog.keyword_suggestions(context, prefix, limit)) out.push_back(std::move(path));
  return out;
}

CommandResult keyword_info_command(Session& session, const json::Value& params) {
  auto path = named_keyword(session, params);
  if (!path) return std::unexpected(std::move(path.error()));
  const auto entry = session.catalog.keyword_info(*path);
  std::uint64_t count = 0;
  for (const auto& [id, photo] : session.catalog.photos()) {
    if (photo->deleted || photo->local) continue;
    const auto& keywords = photo->meta.keywords;
    if (std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return kw::is_under(k, *path); })) {
      ++count;
    }
  }
  json::Value out = info_json(entry.value_or(kw::KeywordInfo{}));
  out.insert("count", count);
  out.insert("listed", entry.has_value());
  out.insert("path", *path);
  return out;
}

CommandResult keyword_create_command(Session& session, const json::Value& params) {
  const auto name_text = text_param(params, "name");
  const std::string name = name_text ? kw::clean(*name_text) : std::string();
  if (name.empty()) return std::unexpected(bad("", "missing `name`"));
  std::optional<std::string> parent;
  if (const json::Value* given = params.find("parent")) {
    if (const std::string* text = given->if_string()) {
      parent = session.catalog.keyword_path(*text).value_or(kw::clean(*text));
    }
  } else {
    parent = session.catalog.default_keyword_parent();
  }
  const std::string path = parent ? kw::clean(*parent + "|" + name) : name;
  std::vector<catalog::model::PhotoId> photos;
  if (const json::Value* add = params.find("addToSelected"); add && add->if_bool() && *add->if_bool()) {
    auto targets = session.targets(params);
    if (!targets) return std::unexpected(std::move(targets.error()));
    photos = std::move(*targets);
  }
  auto record = session.catalog.create_keyword_ops(path, info_from(params, kw::KeywordInfo{}), photos);
  if (!record) return std::unexpected(refused(record.error(), ""));
  if (auto committed = session.commit("Create Keyword", std::move(*record)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  if (!photos.empty()) {
    const std::string recent[] = {path};
    note_recent(session, recent);
  }
  json::Value out = json::Value::object();
  out.insert("keyword", path);
  return out;
}

CommandResult keyword_edit_command(Session& session, const json::Value& params) {
  auto path = named_keyword(session, params);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string new_name = text_param(params, "name").value_or(leaf_of(*path));
  const kw::KeywordInfo options = info_from(params, session.catalog.keyword_info(*path).value_or(kw::KeywordInfo{}));
  auto record = session.catalog.edit_keyword_ops(*path, new_name, options);
  if (!record) return std::unexpected(refused(record.error(), " (to merge them, use keyword.merge)"));
  const std::string trimmed(base::trim_white_space(new_name));
  const auto bar = path->rfind('|');
  const std::string new_path = bar == std::string::npos ? trimmed : path->substr(0, bar) + "|" + trimmed;
  auto counts = commit_counted(session, "Edit Keyword", std::move(*record));
  if (!counts) return std::unexpected(std::move(counts.error()));
  follow_filter(session, *path, new_path);
  return counts_json(*counts);
}

CommandResult keyword_move_command(Session& session, const json::Value& params) {
  auto path = named_keyword(session, params);
  if (!path) return std::unexpected(std::move(path.error()));
  const json::Value* parent = params.find("parent");
  if (!parent || !(parent->is_string() || parent->is_null())) {
    return std::unexpected(bad("", "`parent` is a keyword, or null for the top level"));
  }
  const std::string leaf = leaf_of(*path);
  std::string new_path = leaf;
  std::optional<std::string_view> parent_text;
  if (const std::string* text = parent->if_string()) {
    parent_text = *text;
    const std::string parent_path = session.catalog.keyword_path(*text).value_or(kw::clean(*text));
    if (!parent_path.empty()) new_path = parent_path + "|" + leaf;
  }
  const json::Value* merge_value = params.find("merge");
  const bool merge = merge_value && merge_value->if_bool() && *merge_value->if_bool();
  auto record = session.catalog.move_keyword_ops(*path, parent_text, merge);
  if (!record) return std::unexpected(refused(record.error(), ": moving would merge the two (merge: true)"));
  auto counts = commit_counted(session, "Move Keyword", std::move(*record));
  if (!counts) return std::unexpected(std::move(counts.error()));
  follow_filter(session, *path, new_path);
  return counts_json(*counts);
}

CommandResult keyword_purge_command(Session& session, const json::Value&) {
  auto counts = commit_counted(session, "Purge Unused Keywords", session.catalog.purge_unused_keywords_ops());
  if (!counts) return std::unexpected(std::move(counts.error()));
  json::Value out = json::Value::object();
  out.insert("purged", static_cast<std::uint64_t>(counts->listed));
  return out;
}

CommandResult keyword_default_parent_command(Session& session, const json::Value& params) {
  std::optional<std::string> keyword;
  if (const json::Value* given = params.find("keyword"); given && !given->is_null()) {
    auto path = named_keyword(session, params);
    if (!path) return std::unexpected(std::move(path.error()));
    keyword = std::move(*path);
  }
  auto record = session.catalog.set_default_parent_ops(keyword ? std::optional<std::string_view>(*keyword)
                                                               : std::nullopt);
  if (!record) return std::unexpected(bad("", record.error().display()));
  auto counts = commit_counted(session, "Put New Keywords Inside", std::move(*record));
  if (!counts) return std::unexpected(std::move(counts.error()));
  json::Value out = json::Value::object();
  out.insert("keyword", optional_text(session.catalog.default_keyword_parent()));
  return out;
}

CommandResult keyword_rename_command(Session& session, const json::Value& params) {
  const auto from = text_param(params, "from");
  if (!from) return std::unexpected(bad("", "missing `from`"));
  const auto to = text_param(params, "to");
  if (!to) return std::unexpected(bad("", "missing `to`"));
  auto record = session.catalog.rename_keyword_ops(*from, *to);
  if (!record) return std::unexpected(bad("", record.error().display()));
  auto counts = commit_counted(session, "Rename Keyword", std::move(*record));
  if (!counts) return std::unexpected(std::move(counts.error()));
  follow_filter(session, kw::clean(*from), kw::clean(*to));
  return counts_json(*counts);
}

CommandResult keyword_delete_command(Session& session, const json::Value& params) {
  const auto keyword = text_param(params, "keyword");
  if (!keyword) return std::unexpected(bad("", "missing `keyword`"));
  auto record = session.catalog.delete_keyword_ops(*keyword);
  if (!record) return std::unexpected(bad("", record.error().display()));
  auto counts = commit_counted(session, "Delete Keyword", std::move(*record));
  if (!counts) return std::unexpected(std::move(counts.error()));
  if (session.filter.keyword && kw::is_under(*session.filter.keyword, kw::clean(*keyword))) {
    session.filter.keyword.reset();
  }
  return counts_json(*counts);
}

CommandResult keyword_merge_command(Session& session, const json::Value& params) {
  const std::vector<std::string> from = strs(params, "from");
  const auto into = text_param(params, "into");
  if (!into) return std::unexpected(bad("", "missing `into`"));
  auto record = session.catalog.merge_keywords_ops(from, *into);
  if (!record) return std::unexpected(bad("", record.error().display()));
  auto counts = commit_counted(session, "Merge Keywords", std::move(*record));
  if (!counts) return std::unexpected(std::move(counts.error()));
  if (session.filter.keyword) {
    std::vector<std::string> cleaned;
    for (const std::string& f : from) cleaned.push_back(kw::clean(f));
    if (auto closest = kw::closest(*session.filter.keyword, cleaned)) {
      session.filter.keyword = kw::reparent(*session.filter.keyword, *closest, kw::clean(*into));
    }
  }
  return counts_json(*counts);
}

}  // namespace

void note_recent_keywords(std::vector<std::string>& recent, std::span<const std::string> keywords) {
  for (auto it = keywords.rbegin(); it != keywords.rend(); ++it) {
    std::string cleaned = kw::clean(*it);
    if (cleaned.empty()) continue;
    std::erase_if(recent, [&](const std::string& entry) { return same_recent(entry, cleaned); });
    recent.insert(recent.begin(), std::move(cleaned));
  }
  if (recent.size() > kRecentKeywords) recent.resize(kRecentKeywords);
}

void note_recent(Session& session, std::span<const std::string> keywords) {
  note_recent_keywords(session.recent_keywords, keywords);
  // A failed save keeps the list in memory; the next successful save of the
  // preferences writes it.
  (void)session.save_prefs();
}

std::expected<std::string, EngineError> named_keyword(const Session& session, const json::Value& params) {
  const auto text = str_param(params, "keyword");
  if (!text) return std::unexpected(bad("", "missing `keyword`"));
  if (auto path = session.catalog.keyword_path(*text)) return *path;
  return std::unexpected(bad("", "no keyword “" + kw::clean(*text) + "”"));
}

std::vector<std::string> strs(const json::Value& params, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* value = params.find(key);
  if (!value) return out;
  if (const std::string* text = value->if_string()) {
    out.push_back(*text);
  } else if (const auto* array = value->if_array()) {
    for (const json::Value& element : *array) {
      if (const std::string* text = element.if_string()) out.push_back(*text);
    }
  }
  return out;
}

EngineError refused(const catalog::CatalogError& error, std::string_view suffix) {
  if (error.kind == catalog::CatalogErrorKind::KeywordExists) {
    return bad("", "there is a keyword “" + error.text + "” already" + std::string(suffix));
  }
  return bad("", error.display());
}

kw::KeywordInfo info_from(const json::Value& params, const kw::KeywordInfo& base) {
  kw::KeywordInfo info = base;
  if (params.find("synonyms")) {
    info.synonyms.clear();
    for (const std::string& s : strs(params, "synonyms")) {
      const std::string_view trimmed = base::trim_white_space(s);
      if (!trimmed.empty()) info.synonyms.emplace_back(trimmed);
    }
  }
  auto flag = [&](std::string_view key, bool& field) {
    if (const json::Value* v = params.find(key); v && v->if_bool()) field = *v->if_bool();
  };
  flag("includeOnExport", info.include_on_export);
  flag("exportContaining", info.export_containing);
  flag("exportSynonyms", info.export_synonyms);
  flag("person", info.person);
  return info;
}

KeywordChanges keyword_changes(const Op& op) {
  KeywordChanges counts;
  auto count_one = [&](const Op& record) {
    if (std::holds_alternative<ops::SetMeta>(record)) {
      ++counts.changed;
    } else if (std::holds_alternative<ops::SetKeyword>(record)) {
      ++counts.listed;
    }
  };
  if (const auto* batch = std::get_if<ops::Batch>(&op)) {
    for (const Op& record : batch->ops) count_one(record);
  } else if (std::holds_alternative<ops::SetMeta>(op)) {
    counts.changed = 1;
  } else {
    counts.listed = 1;
  }
  return counts;
}

void bind_keywords(Binder& binder) {
  binder.bind("keyword.list", keyword_list_command);
  binder.bind("keyword.suggest", keyword_suggest_command);
  binder.bind("keyword.info", keyword_info_command);
  binder.bind("keyword.create", keyword_create_command);
  binder.bind("keyword.edit", keyword_edit_command);
  binder.bind("keyword.move", keyword_move_command);
  binder.bind("keyword.purgeUnused", keyword_purge_command);
  binder.bind("keyword.setDefaultParent", keyword_default_parent_command);
  binder.bind("keyword.rename", keyword_rename_command);
  binder.bind("keyword.delete", keyword_delete_command);
  binder.bind("keyword.merge", keyword_merge_command);
  bind_keyword_sets(binder);
  bind_keyword_files(binder);
}

}  // namespace osprane::engine::cmd
