#include "json/id_map.h"

#include <charconv>

namespace osprane::json {

std::optional<std::uint64_t> parse_id_key(std::string_view key) {
  if (key.empty() || key.front() < '0' || key.front() > '9') return std::nullopt;
  if (key.size() > 1 && key.front() == '0') return std::nullopt;
  std::uint64_t id = 0;
  const char* end = key.data() + key.size();
  auto [p, ec] = std::from_chars(key.data(), end, id);
  if (ec != std::errc() || p != end) return std::nullopt;
  return id;
}

std::string id_key(std::uint64_t id) { return std::to_string(id); }

Error bad_id_key(std::string_view key) {
  std::string found = "string \"";
  found.append(key);
  found += '"';
  return invalid_value(found, "a number in quotes");
}

std::optional<std::vector<std::uint64_t>> lenient_ids(const Value* value) {
  if (value == nullptr) return std::nullopt;
  const auto* array = value->if_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const Value& e : *array) {
    if (const std::uint64_t* n = e.if_u64()) ids.push_back(*n);
  }
  return ids;
}

}  // namespace osprane::json
