// Test support for the journal: change records, log lines and snapshot
// texts built in memory, and a folder in memory to open them from.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/journal.h"
#include "catalog/mem_store.h"

namespace osprane::catalog::fixture {

inline Op add_photo(std::uint64_t id) {
  return ops::AddPhoto{model::PhotoPtr::make(model::Photo::make(
      id, model::Source::file("/photos/IMG_" + std::to_string(id) + ".CR3"), "IMG_" + std::to_string(id) + ".CR3",
      "cr3", 6000, 4000, "2024-05-01T10:00:00Z"))};
}
inline Op set_rating(std::uint64_t id, std::uint8_t rating) { return ops::SetRating{id, rating}; }
inline Op set_browsed(std::string folder, std::string at) { return ops::SetBrowsed{std::move(folder), std::move(at)}; }

inline std::string snapshot_text(std::uint64_t seq, const Catalog& catalog) {
  StringOutput out;
  Counter sink(out);
  double ms = 0;
  (void)write_snapshot(sink, seq, catalog, ms);
  return out.text;
}

inline std::string line(std::uint64_t seq, const Op& op) { return encode_record(seq, op) + "\n"; }

// The catalog after applying the records in order (failures ignored).
inline Catalog applied(const std::vector<Op>& records) {
  Catalog c;
  for (const Op& op : records) (void)c.apply(op);
  return c;
}

inline std::shared_ptr<MemFolder> folder_with(const std::map<std::string, std::string>& files) {
  return std::make_shared<MemFolder>(files);
}

inline CatalogResult<OpenedLibrary> open_folder(const std::shared_ptr<MemFolder>& folder) {
  return Journal::open(std::make_unique<MemStore>(folder));
}

}  // namespace osprane::catalog::fixture
