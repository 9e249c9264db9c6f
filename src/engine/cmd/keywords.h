// The recently used keywords of the open library: at most nine, most recent
// first, each once (letter case and white space around levels ignored).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

inline constexpr std::size_t kRecentKeywords = 9;

// Puts the cleaned keywords first, in the order given, dropping earlier
// entries that match them, and keeps at most nine.
void note_recent_keywords(std::vector<std::string>& recent, std::span<const std::string> keywords);

// Records the keywords in the session's recent list.
void note_recent(Session& session, std::span<const std::string> keywords);

}  // namespace osprane::engine::cmd
