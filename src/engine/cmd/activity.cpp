// activity.list and activity.cancel: the long-running background tasks.
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

CommandResult list_command(Session& session, const json::Value&) {
  json::Value tasks = json::Value::array();
  for (const auto& task : session.activity.list()) tasks.push_back(json::to_value(task));
  json::Value out = json::Value::object();
  out.insert("tasks", std::move(tasks));
  return out;
}

CommandResult cancel_command(Session& session, const json::Value& params) {
  json::Value out = json::Value::object();
  if (const auto* all = params.find("all"); all && all->if_bool() && *all->if_bool()) {
    out.insert("cancelled", static_cast<std::uint64_t>(session.activity.cancel_all()));
    return out;
  }
  const json::Value* id = params.find("id");
  const std::uint64_t* number = id ? id->if_u64() : nullptr;
  if (number == nullptr) return std::unexpected(bad("", "id or all"));
  if (auto cancelled = session.activity.cancel(*number); !cancelled) {
    return std::unexpected(bad("", std::move(cancelled.error())));
  }
  out.insert("cancelled", std::uint64_t{1});
  return out;
}

}  // namespace

void bind_activity(Binder& binder) {
  binder.bind("activity.list", list_command);
  binder.bind("activity.cancel", cancel_command);
}

}  // namespace osprane::engine::cmd
