// The develop commands on the demo library with fuzzed parameters. Each
// input line picks a develop row (first byte), a selection of demo photos
// (second byte) and the JSON parameters (the rest). Every answer must be
// valid JSON; after the steps, an open drag is cancelled and every undo
// step undone: each photo's settings and versions must equal the start
// byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/develop_common.h"
#include "engine/session.h"
#include "json/value.h"

namespace {

using osprane::engine::Session;
namespace json = osprane::json;

// The settings and versions of every photo, as stored.
std::string develop_state(const Session& session) {
  std::string out;
  for (const auto& [id, photo] : session.catalog.photos()) {
    out += std::to_string(id);
    out += photo->develop->to_json_text();
    for (const auto& version : photo->versions) {
      out += version.name;
      out += version.settings->to_json_text();
    }
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Session demo_template = Session::with_demo();
  static const std::string start = develop_state(demo_template);
  static const auto rows = osprane::engine::cmd::develop_cmd::specs();
  static const std::vector<std::uint64_t> photos = [] {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, photo] : demo_template.catalog.photos()) ids.push_back(id);
    return ids;
  }();
  Session session;
  session.catalog = demo_template.catalog;
  session.presets.push_back(osprane::develop::presets::Preset{
      "qv.fuzz", "Fuzz", "G", *json::parse(R"({"light":{"exposure":1},"masks":[]})"), false, true});

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  int steps = 0;
  while (rest.size() >= 2 && steps++ < 16) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < 2) continue;
    const std::string_view command = rows[static_cast<std::uint8_t>(line[0]) % rows.size()].id;
    const auto pick = static_cast<std::uint8_t>(line[1]);
    osprane::engine::view::Selection chosen;
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if (!(pick & (1u << bit))) continue;
      const std::uint64_t id = bit == 7 ? 999'999 : photos[(bit * 3) % photos.size()];
      chosen.ids.push_back(id);
      if (!chosen.active) chosen.active = id;
    }
    // Choosing other photos ends a drag, as library.select does.
    if (chosen.ids != session.selection.ids || chosen.active != session.selection.active) {
      if (!session.end_interaction()) std::abort();
      session.selection = std::move(chosen);
    }
    auto params = json::parse(line.substr(2));
    const json::Value args = params ? std::move(*params) : json::Value::object();
    auto answer = session.execute(command, args);
    if (answer && !json::parse(json::print(*answer))) std::abort();
    if (session.depth != 0) std::abort();
  }
  if (!session.cancel_interaction()) std::abort();
  while (!session.undo.empty()) {
    if (!session.undo_step()) std::abort();
  }
  if (develop_state(session) != start) std::abort();
  return 0;
}
