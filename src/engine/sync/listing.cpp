#include "engine/sync/listing.h"

#include <array>

#include "base/text.h"

namespace osprane::engine::sync {

namespace {

std::string listing_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The folder's text without trailing separators, so "/a/b/" and "/a/b"
// name one folder.
std::string listing_folder_text(const std::string& native) {
  std::string text = native;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 128 || c == ':' || c == '~') return false;
  }
  return name.back() != ' ' && name.back() != '.';
}

bool reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = listing_ascii_lower(stem);
  static constexpr std::array<std::string_view, 7> kWhole = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
  for (const auto word : kWhole) {
    if (lower == word) return true;
  }
  if (lower.size() < 4) return false;
  const std::string_view head = std::string_view(lower).substr(0, 3);
  if (head != "com" && head != "lpt") return false;
  const std::string_view tail = std::string_view(lower).substr(3);
  if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

void Listing::record(const std::filesystem::path& folder, const std::vector<std::pair<std::string, Seen>>& entries,
                     bool complete) {
  Listed listed;
  listed.plain = complete;
  for (const auto& [name, kind] : entries) {
    if (!base::is_valid_utf8(name)) {
      listed.plain = false;
      continue;
    }
    for (const char c : name) {
      if (static_cast<unsigned char>(c) >= 128) {
        listed.plain = false;
        break;
      }
    }
    listed.names.insert_or_assign(name, kind);
    listed.lower_names.insert(listing_ascii_lower(name));
  }
  if (!listed.plain) listed.lower_names.clear();
  folders_.insert_or_assign(listing_folder_text(folder.native()), std::move(listed));
}

Seen Listing::kind(const std::filesystem::path& path) const {
  const std::string& whole = path.native();
  if (!path.has_filename()) return Seen::Unknown;
  const std::string name = path.filename().native();
  if (name == "." || name == "..") return Seen::Unknown;
  if (!base::is_valid_utf8(whole) || !whole.ends_with(name)) return Seen::Unknown;
  if (reserved_device_name(name)) return Seen::Unknown;
  const auto folder = folders_.find(listing_folder_text(path.parent_path().native()));
  if (folder == folders_.end()) return Seen::Unknown;
  const Listed& listed = folder->second;
  if (const auto it = listed.names.find(name); it != listed.names.end()) return it->second;
  if (listed.plain && plain_name(name)) {
    return listed.lower_names.contains(listing_ascii_lower(name)) ? Seen::Unknown : Seen::Absent;
  }
  return Seen::Unknown;
}

}  // namespace osprane::engine::sync
