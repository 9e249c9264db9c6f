// The library's recently used keywords.
#include "engine/cmd/keywords.h"

#include <algorithm>

#include "base/text.h"
#include "catalog/keyword_list.h"
#include "catalog/keywords.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

bool same_recent(std::string_view a, std::string_view b) {
  return catalog::keywords::same(base::trim_white_space(a), base::trim_white_space(b));
}

}  // namespace

void note_recent_keywords(std::vector<std::string>& recent, std::span<const std::string> keywords) {
  for (auto it = keywords.rbegin(); it != keywords.rend(); ++it) {
    std::string cleaned = catalog::keywords::clean(*it);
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

}  // namespace osprane::engine::cmd
