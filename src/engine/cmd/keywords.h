// The keyword commands: the hierarchy (list, suggest, info, create, edit,
// move, rename, delete, merge, purge, default parent), keyword sets with
// the recently used keywords, and keyword-list files.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/error.h"
#include "catalog/keywords.h"
#include "catalog/op.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

inline constexpr std::size_t kRecentKeywords = 9;
// The name the recently used keywords go by among the keyword sets; no
// saved set can take it.
inline constexpr std::string_view kRecentKeywordsSet = "Recent Keywords";
// The largest keyword-list file or text keyword.import reads.
inline constexpr std::size_t kKeywordListLimit = 16 * 1024 * 1024;

// Puts the cleaned keywords first, in the order given, dropping earlier
// entries that match them, and keeps at most nine.
void note_recent_keywords(std::vector<std::string>& recent, std::span<const std::string> keywords);

// Records the keywords in the session's recent list and saves the
// preferences (a failed save is ignored: the next one writes the list).
void note_recent(Session& session, std::span<const std::string> keywords);

// ---- Shared by the keyword command handlers ----

// The `keyword` parameter resolved to an existing keyword as stored;
// "missing `keyword`" or "no keyword “{cleaned}”".
std::expected<std::string, EngineError> named_keyword(const Session& session, const json::Value& params);

// One text or a list of texts (other elements skipped); anything else is
// an empty list. Nothing trimmed.
std::vector<std::string> strs(const json::Value& params, std::string_view key);

// A keyword operation's refusal as the command's error; the suffix follows
// "already" in the keyword-exists message.
EngineError refused(const catalog::CatalogError& error, std::string_view suffix);

// The options the parameters ask for, starting from `base`.
catalog::keywords::KeywordInfo info_from(const json::Value& params, const catalog::keywords::KeywordInfo& base);

// How many photos (setMeta) and keyword-list entries (any other record)
// a keyword operation's record touches.
struct KeywordChanges {
  std::size_t changed = 0;
  std::size_t listed = 0;
  std::size_t total() const { return changed + listed; }
};
KeywordChanges keyword_changes(const catalog::Op& op);

// ---- Keyword sets ----

// Up to nine slots: each entry cleaned, a repeat or an empty entry an empty
// slot, empty slots at the end dropped.
std::vector<std::string> slots(std::span<const std::string> keywords);
// The first nine keywords of the current set.
std::vector<std::string> current_keywords(const Session& session);
// {"current", "keywords", "sets"}.
json::Value keyword_sets_json(const Session& session);

// ---- Keyword-list files ----

// The text of a keyword list from `path` or `text`, with the size and
// encoding checks; refusals are keyword.import's.
std::expected<std::string, EngineError> read_keyword_list(const json::Value& params);

}  // namespace osprane::engine::cmd
