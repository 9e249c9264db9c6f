// Folder paths of any bytes: the folder key is its own key, containment
// agrees with the keys, and placing a folder on its disk never fails hard.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/folder_key.h"
#include "catalog/folders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A NUL splits the input into a path and a second path for the pair tests.
  const std::size_t cut = bytes.find('\0');
  const std::string_view path = bytes.substr(0, cut);
  const std::string_view other = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);

  namespace query = osprane::catalog::query;
  namespace folders = osprane::catalog::folders;
  const std::string key = query::folder_key(path);
  if (query::folder_key(key) != key) std::abort();
  if (!key.empty() && !query::key_within(key, key)) std::abort();
  if (query::folder_within(path, other) != query::key_within(key, query::folder_key(other))) std::abort();
  if (const auto rest = query::folder_rest(path, other); rest && !query::folder_within(path, other)) std::abort();

  if (const auto placed = folders::place(path)) {
    if (placed->rest.size() > folders::kPlacedLevels) std::abort();
    if (placed->path.empty()) std::abort();
  }
  (void)folders::folder_label(path);
  (void)folders::is_disk_root(path);
  (void)folders::is_startup_disk(path);
  if (const auto record = folders::record_key(path); record && *record != key) std::abort();
  return 0;
}
