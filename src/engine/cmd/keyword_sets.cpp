// Keyword sets: named lists of up to nine keywords for one-key tagging,
// with the recently used keywords as one more set that is never stored.
// The sets are preferences of the library: changed in memory, then saved
// at once, with no undo step.
#include <algorithm>

#include "base/text.h"
#include "catalog/keyword_list.h"
#include "catalog/keywords.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/keywords.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

namespace kw = catalog::keywords;
using engine::keywords::KeywordSet;

bool same_set_name(std::string_view a, std::string_view b) {
  return kw::same(base::trim_white_space(a), base::trim_white_space(b));
}

bool same_slot_keyword(std::string_view a, std::string_view b) { return kw::same(kw::clean(a), kw::clean(b)); }

std::vector<KeywordSet>::iterator find_set(Session& session, std::string_view name) {
  return std::find_if(session.keyword_sets.begin(), session.keyword_sets.end(),
                      [&](const KeywordSet& set) { return same_set_name(set.name, name); });
}

json::Value texts_json(std::span<const std::string> texts) {
  json::Value out = json::Value::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}

CommandResult saved_sets(Session& session) {
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  return keyword_sets_json(session);
}

CommandResult keyword_sets_command(Session& session, const json::Value&) { return keyword_sets_json(session); }

CommandResult keyword_use_set_command(Session& session, const json::Value& params) {
  const std::string name(base::trim_white_space(str_param(params, "name").value_or(std::string(kRecentKeywordsSet))));
  if (name.empty() || same_set_name(name, kRecentKeywordsSet)) {
    session.keyword_set.reset();
  } else {
    auto set = find_set(session, name);
    if (set == session.keyword_sets.end()) return std::unexpected(bad("", "no keyword set `" + name + "`"));
    session.keyword_set = set->name;
  }
  return saved_sets(session);
}

CommandResult keyword_save_set_command(Session& session, const json::Value& params) {
  const auto given = str_param(params, "name");
  const std::string name(base::trim_white_space(given.value_or("")));
  if (name.empty() || same_set_name(name, kRecentKeywordsSet)) {
    return std::unexpected(bad("", "missing or reserved `name`"));
  }
  const std::string replace(base::trim_white_space(str_param(params, "replace").value_or("")));
  auto replaced = session.keyword_sets.end();
  if (!replace.empty()) {
    replaced = find_set(session, replace);
    if (replaced == session.keyword_sets.end()) return std::unexpected(bad("", "no keyword set `" + replace + "`"));
  }
  std::vector<std::string> keywords;
  if (params.find("keywords")) {
    keywords = slots(strs(params, "keywords"));
  } else if (replaced != session.keyword_sets.end()) {
    keywords = replaced->keywords;
  } else {
    keywords = current_keywords(session);
  }
  const std::string taken = "there is a keyword set “" + name + "” already";
  if (replaced != session.keyword_sets.end()) {
    for (auto it = session.keyword_sets.begin(); it != session.keyword_sets.end(); ++it) {
      if (it != replaced && same_set_name(it->name, name)) return std::unexpected(bad("", taken));
    }
    *replaced = KeywordSet{name, std::move(keywords)};
  } else {
    const json::Value* is_new = params.find("new");
    const bool must_be_new = is_new && is_new->if_bool() && *is_new->if_bool();
    auto existing = find_set(session, name);
    if (existing != session.keyword_sets.end()) {
      if (must_be_new) return std::unexpected(bad("", taken));
      *existing = KeywordSet{name, std::move(keywords)};
    } else {
      session.keyword_sets.push_back(KeywordSet{name, std::move(keywords)});
    }
  }
  session.keyword_set = name;
  return saved_sets(session);
}

CommandResult keyword_delete_set_command(Session& session, const json::Value& params) {
  const auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad("", "missing `name`"));
  const std::size_t removed =
      std::erase_if(session.keyword_sets, [&](const KeywordSet& set) { return same_set_name(set.name, *name); });
  if (removed == 0) return std::unexpected(bad("", "no keyword set `" + *name + "`"));
  if (session.keyword_set && same_set_name(*session.keyword_set, *name)) session.keyword_set.reset();
  return saved_sets(session);
}

CommandResult keyword_toggle_from_set_command(Session& session, const json::Value& params) {
  const json::Value* index_value = params.find("index");
  const std::uint64_t* index = index_value ? index_value->if_u64() : nullptr;
  std::optional<std::size_t> slot;
  if (index && *index >= 1 && *index <= 9) {
    slot = static_cast<std::size_t>(*index);
  } else if (index_value) {
    // A float that holds a whole number (3.0) still names a slot.
    if (const double* f = index_value->if_f64(); f && *f >= 1.0 && *f <= 9.0 && *f == static_cast<double>(static_cast<int>(*f))) {
      slot = static_cast<std::size_t>(*f);
    }
  }
  if (!slot) return std::unexpected(bad("", "`index` must be 1..9"));
  const std::vector<std::string> nine = current_keywords(session);
  json::Value nothing = json::Value::object();
  nothing.insert("changed", std::uint64_t{0});
  if (nine.size() < *slot || nine[*slot - 1].empty()) return nothing;
  const std::string keyword = nine[*slot - 1];

  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  bool remove = !targets->empty();
  for (catalog::model::PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    const bool has = photo && std::any_of(photo->meta.keywords.begin(), photo->meta.keywords.end(),
                                          [&](const std::string& k) { return same_slot_keyword(k, keyword); });
    if (!has) {
      remove = false;
      break;
    }
  }
  const std::vector<std::string> recent_before = session.recent_keywords;
  json::Value ids = json::Value::array();
  for (catalog::model::PhotoId id : *targets) ids.push_back(id);
  json::Value call = json::Value::object();
  call.insert("ids", std::move(ids));
  json::Value list = json::Value::array();
  list.push_back(keyword);
  call.insert(remove ? "removeKeywords" : "addKeywords", std::move(list));
  auto result = session.execute("photo.setMeta", call);
  if (!result) return std::unexpected(std::move(result.error()));
  // With the recent keywords current, tagging from a slot must not reorder
  // the slots under the user's fingers.
  if (!session.keyword_set) session.recent_keywords = recent_before;
  json::Value out = result->is_object() ? std::move(*result) : json::Value::object();
  out.insert("added", !remove);
  out.insert("keyword", keyword);
  return out;
}

}  // namespace

std::vector<std::string> slots(std::span<const std::string> keywords) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < keywords.size() && i < kRecentKeywords; ++i) {
    std::string cleaned = kw::clean(keywords[i]);
    const bool repeat = std::any_of(out.begin(), out.end(), [&](const std::string& earlier) {
      return !earlier.empty() && kw::same(earlier, cleaned);
    });
    out.push_back(repeat ? std::string() : std::move(cleaned));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::vector<std::string> current_keywords(const Session& session) {
  const std::vector<std::string>* source = &session.recent_keywords;
  if (session.keyword_set) {
    for (const KeywordSet& set : session.keyword_sets) {
      if (same_set_name(set.name, *session.keyword_set)) {
        source = &set.keywords;
        break;
      }
    }
  }
  const std::size_t n = std::min(source->size(), kRecentKeywords);
  return std::vector<std::string>(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(n));
}

json::Value keyword_sets_json(const Session& session) {
  json::Value sets = json::Value::array();
  json::Value recent = json::Value::object();
  recent.insert("keywords", texts_json(session.recent_keywords));
  recent.insert("name", std::string(kRecentKeywordsSet));
  sets.push_back(std::move(recent));
  for (const KeywordSet& set : session.keyword_sets) {
    json::Value item = json::Value::object();
    item.insert("keywords", texts_json(set.keywords));
    item.insert("name", set.name);
    sets.push_back(std::move(item));
  }
  json::Value out = json::Value::object();
  out.insert("current", session.keyword_set ? *session.keyword_set : std::string(kRecentKeywordsSet));
  out.insert("keywords", texts_json(current_keywords(session)));
  out.insert("sets", std::move(sets));
  return out;
}

void bind_keyword_sets(Binder& binder) {
  binder.bind("keyword.sets", keyword_sets_command);
  binder.bind("keyword.useSet", keyword_use_set_command);
  binder.bind("keyword.saveSet", keyword_save_set_command);
  binder.bind("keyword.deleteSet", keyword_delete_set_command);
  binder.bind("keyword.toggleFromSet", keyword_toggle_from_set_command);
}

}  // namespace osprane::engine::cmd
