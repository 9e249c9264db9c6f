// The organising commands on the demo library with fuzzed selections and
// parameters. Each input line picks a command, a selection of demo photos
// and the JSON parameters. After every step the catalog needs no repair;
// undoing every step leaves no photo, album or stack the demo library did
// not start with.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "engine/session.h"
#include "json/value.h"

namespace {

constexpr std::array<std::string_view, 64> kCommands = {
    "photo.rate",           "photo.decreaseRating", "photo.increaseRating", "photo.flag",
    "photo.cycleFlag",      "photo.increaseFlag",   "photo.decreaseFlag",   "photo.pick",
    "photo.reject",         "photo.unflag",         "photo.label",          "photo.rotateLeft",
    "photo.rotateRight",    "photo.flipHorizontal", "photo.flipVertical",   "photo.removeRegion",
    "photo.setRegion",      "photo.delete",         "photo.restore",        "library.emptyRecentlyDeleted",
    "photo.deletePermanently", "album.create",      "album.createSmart",    "album.ruleFields",
    "album.setRules",       "album.rename",         "album.delete",         "album.move",
    "album.reorder",        "album.sort",           "album.addPhotos",      "album.removePhotos",
    "album.setCover",       "album.toggleTarget",   "album.setTarget",      "album.clearQuick",
    "photo.setMeta",        "photo.copyMetadata",   "photo.pasteMetadata",  "photo.inspect",
    "photo.allMetadata",    "develop.get",          "develop.controls",     "history.list",
    "albums.list",          "photo.virtualCopy",    "stack.group",          "stack.ungroup",
    "stack.remove",         "stack.setTop",         "stack.moveUp",         "stack.moveDown",
    "stack.split",          "stack.toggle",         "stack.expandAll",      "stack.collapseAll",
    "stack.auto",           "library.filter",       "library.source",       "library.select",
    "catalog.query",        "edit.undo",            "edit.redo",            "photo.rate",
};

struct Ids {
  std::set<std::uint64_t> photos, albums, stacks;
};

Ids ids_of(const osprane::catalog::Catalog& catalog) {
  Ids out;
  for (const auto& [id, photo] : catalog.photos()) out.photos.insert(id);
  for (const auto& [id, album] : catalog.albums()) out.albums.insert(id);
  for (const auto& [id, stack] : catalog.stacks()) out.stacks.insert(id);
  return out;
}

bool within(const std::set<std::uint64_t>& now, const std::set<std::uint64_t>& start) {
  for (auto id : now) {
    if (!start.contains(id)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using osprane::engine::Session;
  namespace json = osprane::json;
  static const Session demo_template = Session::with_demo();
  static const Ids start = ids_of(demo_template.catalog);
  static const std::vector<std::uint64_t> photos(start.photos.begin(), start.photos.end());
  Session session;
  session.catalog = demo_template.catalog;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  int steps = 0;
  while (rest.size() >= 2 && steps++ < 12) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < 2) continue;
    const std::string_view command = kCommands[static_cast<std::uint8_t>(line[0]) % kCommands.size()];
    // A selection of up to eight demo photos (or an unknown id) from the
    // bits of the second byte; the lowest set bit's photo is active.
    const auto pick = static_cast<std::uint8_t>(line[1]);
    session.selection = {};
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if (!(pick & (1u << bit))) continue;
      const std::uint64_t id = bit == 7 ? 999'999 : photos[(bit * 3) % photos.size()];
      session.selection.ids.push_back(id);
      if (!session.selection.active) session.selection.active = id;
    }
    auto params = json::parse(line.substr(2));
    const json::Value args = params ? std::move(*params) : json::Value::object();
    (void)session.execute(command, args);
    if (session.depth != 0) std::abort();
    osprane::catalog::Catalog copy = session.catalog;
    if (!copy.repair().empty()) std::abort();
  }
  while (!session.undo.empty()) {
    if (!session.undo_step()) break;
  }
  if (!session.undo.empty()) return 0;
  const Ids now = ids_of(session.catalog);
  if (!within(now.photos, start.photos) || !within(now.albums, start.albums) || !within(now.stacks, start.stacks)) {
    std::abort();
  }
  return 0;
}
