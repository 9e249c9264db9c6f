// Sequences of mask, spot and red-eye commands on the demo library with
// fuzzed parameters. Each input line picks a row of the mask family (first
// byte), whether the second demo photo becomes the active one (second byte)
// and the JSON parameters (the rest). Every answer must be valid JSON; after
// the steps every undo step is undone: each photo's settings must equal the
// start byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session.h"
#include "json/value.h"

namespace {

using osprane::engine::Session;
namespace json = osprane::json;

constexpr std::array<std::string_view, 32> kMaskRows = {
    "mask.add",         "mask.addComponent",     "mask.brushStroke",     "mask.update",
    "mask.sampleColor", "mask.objectPoint",      "mask.refineDetail",    "segment.prepare",
    "segment.model.status", "segment.model.download", "segment.model.cancel", "mask.refine",
    "mask.adjust",      "mask.select",           "mask.delete",          "mask.deleteAll",
    "mask.rename",      "mask.invert",           "mask.visible",         "mask.duplicate",
    "mask.component",   "mask.move",             "spot.findDust",        "spot.findBlemishes",
    "spot.add",         "spot.select",           "spot.update",          "spot.refreshSource",
    "spot.delete",      "redeye.add",            "redeye.catchlight",    "redeye.delete"};

std::string mask_state(const Session& session) {
  std::string out;
  for (const auto& [id, photo] : session.catalog.photos()) {
    out += std::to_string(id);
    out += photo->develop->to_json_text();
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Session demo_template = Session::with_demo();
  static const std::string start = mask_state(demo_template);
  static const std::vector<std::uint64_t> photos = [] {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, photo] : demo_template.catalog.photos()) ids.push_back(id);
    return ids;
  }();
  Session session;
  session.catalog = demo_template.catalog;
  session.selection = osprane::engine::view::Selection::single(photos.front());

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  int steps = 0;
  while (rest.size() >= 2 && steps++ < 24) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < 2) continue;
    const std::string_view command = kMaskRows[static_cast<std::uint8_t>(line[0]) % kMaskRows.size()];
    const std::uint64_t active = (line[1] & 1) ? photos[1 % photos.size()] : photos.front();
    if (session.selection.active != std::optional<std::uint64_t>(active)) {
      session.selection = osprane::engine::view::Selection::single(active);
    }
    auto params = json::parse(line.substr(2));
    const json::Value args = params ? std::move(*params) : json::Value::object();
    auto answer = session.execute(command, args);
    if (answer && !json::parse(json::print(*answer))) std::abort();
    if (session.depth != 0) std::abort();
  }
  while (!session.undo.empty()) {
    if (!session.undo_step()) std::abort();
  }
  if (mask_state(session) != start) std::abort();
  return 0;
}
