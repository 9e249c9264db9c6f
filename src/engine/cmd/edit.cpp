// Undo and redo as commands.
#include "engine/cmd/internal/modules.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

CommandResult undo_command(Session& session, const json::Value&) {
  // A drag in progress becomes its own step first, so undo takes back the
  // drag rather than the step before it.
  if (auto ended = session.end_interaction(); !ended) return std::unexpected(std::move(ended.error()));
  auto label = session.undo_step();
  if (!label) return std::unexpected(std::move(label.error()));
  json::Value out = json::Value::object();
  out.insert("undone", std::move(*label));
  return out;
}

CommandResult redo_command(Session& session, const json::Value&) {
  auto label = session.redo_step();
  if (!label) return std::unexpected(std::move(label.error()));
  json::Value out = json::Value::object();
  out.insert("redone", std::move(*label));
  return out;
}

}  // namespace

void bind_edit(Binder& binder) {
  binder.bind("edit.undo", undo_command);
  binder.bind("edit.redo", redo_command);
}

}  // namespace osprane::engine::cmd
