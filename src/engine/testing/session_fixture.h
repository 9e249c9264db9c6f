// Sessions holding a few plain photos, for the engine's tests, fuzz targets
// and benchmarks. Header-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "catalog/mem_store.h"
#include "catalog/model/photo.h"
#include "engine/session.h"

namespace osprane::engine::fixtures {

// A photo record with a file source, imported at a fixed time, captured on
// a day that depends on its id so that capture-date orders are not flat.
inline catalog::model::PhotoPtr plain_photo(catalog::model::PhotoId id) {
  auto photo = catalog::model::Photo::make(id, catalog::model::Source::file("/photos/IMG_" + std::to_string(id) + ".jpg"),
                                           "IMG_" + std::to_string(id) + ".jpg", "jpeg", 6000, 4000,
                                           "2024-03-31T10:00:00");
  const unsigned day = 1 + static_cast<unsigned>(id % 28);
  photo.captured = "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T09:00:00";
  return catalog::model::PhotoPtr::make(std::move(photo));
}

// Adds photos 1..count straight to the catalog: nothing is queued or
// recorded.
inline void add_photos(Session& session, std::uint64_t count) {
  for (std::uint64_t id = 1; id <= count; ++id) {
    auto added = session.catalog.apply(catalog::Op(catalog::ops::AddPhoto{plain_photo(id)}));
    (void)added;
  }
}

// A session with a library over an in-memory folder, holding `count`
// photos written in its first snapshot.
struct MemLibrary {
  std::shared_ptr<catalog::MemFolder> folder = std::make_shared<catalog::MemFolder>();
  Session session;

  explicit MemLibrary(std::uint64_t count = 0) {
    LibraryStores stores{"/mem", std::make_unique<catalog::MemStore>(folder),
                         std::make_unique<catalog::MemStore>(folder), false};
    std::optional<catalog::LibraryLock> no_lock;
    auto opened = session.open_stores(std::move(stores), false, no_lock);
    (void)opened;
    add_photos(session, count);
    if (session.library) (void)session.library->journal.snapshot(session.catalog);
  }
};

}  // namespace osprane::engine::fixtures
