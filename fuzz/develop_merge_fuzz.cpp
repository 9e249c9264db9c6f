// Outside settings documents into develop.merge on a demo photo, alone and
// inside a drag. The command either fails with nothing changed or stores
// settings that write and read back to the same record; undoing restores
// the start byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "develop/settings.h"
#include "engine/session.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = osprane::json;
  using osprane::develop::settings::DevelopSettings;
  using osprane::engine::Session;
  static const Session demo_template = Session::with_demo();
  static const std::uint64_t photo = demo_template.catalog.photos().begin()->first;
  if (size == 0) return 0;
  Session session;
  session.catalog = demo_template.catalog;
  session.selection = osprane::engine::view::Selection::single(photo);
  const std::string start = session.catalog.photo(photo)->develop->to_json_text();

  const bool in_drag = (data[0] & 1) != 0;
  auto document = json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!document) return 0;
  json::Value params = json::Value::object();
  params.insert("settings", std::move(*document));
  if (in_drag && !session.execute("develop.beginInteraction", json::Value::object())) std::abort();
  auto answer = session.execute("develop.merge", params);
  const std::string now = session.catalog.photo(photo)->develop->to_json_text();
  if (!answer && now != start) std::abort();
  if (answer) {
    auto back = DevelopSettings::read_json_text(now);
    if (!back || back->to_json_text() != now) std::abort();
  }
  if (in_drag && !session.execute("develop.endInteraction", json::Value::object())) std::abort();
  while (!session.undo.empty()) {
    if (!session.undo_step()) std::abort();
  }
  if (session.catalog.photo(photo)->develop->to_json_text() != start) std::abort();
  return 0;
}
