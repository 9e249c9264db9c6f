#include "engine/driver.h"

namespace osprane::engine::driver {

std::expected<json::Value, std::string> handle_request(Session& session, const wire::Request& request) {
  if (request.method == "command" || request.method == "engine.execute") {
    const json::Value* name = request.params.find("command");
    if (!name || !name->is_string()) name = request.params.find("id");
    if (!name || !name->is_string()) return std::unexpected(std::string("missing `command`"));
    const json::Value* args = request.params.find("params");
    const json::Value effective = (!args || args->is_null()) ? json::Value::object() : *args;
    auto result = session.execute(*name->if_string(), effective);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
  }
  if (request.method == "engine.commands") return session.commands_json();
  return std::unexpected("unknown method `" + request.method + "`");
}

std::vector<std::string> frame_duties(Session& session) {
  session.persist_if_dirty();
  return session.take_library_warnings();
}

}  // namespace osprane::engine::driver
