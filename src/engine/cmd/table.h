// The command table: every change and query of the engine is one of its 370
// rows, built once per process and then shared, read-only, by every
// session. Menus, shortcuts, the control channel and the command list all
// read it; command modules bind their handlers to its rows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/cmd/rules.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

using CommandResult = std::expected<json::Value, EngineError>;

// A command's handler: the session and the effective parameters (an object
// unless the caller sent something else) in, the result out.
using Handler = CommandResult (*)(Session& session, const json::Value& params);

struct CommandSpec {
  std::optional<std::string_view> shortcut;  // default shortcut, such as "Cmd+Shift+Z"
  std::string_view id;                       // "edit.undo"
  std::string_view label;                    // "Undo"
  std::span<const std::string_view> menu;    // outermost first; empty when in no menu
  std::string_view params;                   // one-line help of parameters and result
  Rule rule = Rule::Always;
  Handler run = nullptr;                     // none until its module is built in
  bool journal = false;                      // successful outermost runs are journaled
  bool ids_bypass = false;                   // a non-null `ids` or `id` skips the rule
  std::uint8_t subsystem = 0;                // the subsystem that owns the command

  // The rule's reason, or none.
  std::optional<std::string_view> availability(const AvailabilityContext& context) const {
    return check(rule, context);
  }
  // Whether these parameters skip the rule: only for rows with ids_bypass,
  // when `ids`, or else `id`, is present and not null.
  bool bypasses_rule(const json::Value& params) const;
  // Why the command cannot run in this session: the rule's reason, then
  // "not in this build yet (subsystem N)" for a row without a handler.
  std::optional<std::string> disabled_reason(const AvailabilityContext& context) const;
};

// "not in this build yet (subsystem N)".
std::string not_built_reason(const CommandSpec& spec);

// The table, in its fixed order; built on first use under a once-only lock
// (which also binds every module's handlers).
std::span<const CommandSpec> command_specs();

// The row with this id (length compared first, then bytes), or nullptr.
const CommandSpec* find_command(std::string_view id);

// Handed to bind_handlers while the table is built. Binding an id that is
// not in the table, or binding a row twice, is a contract failure.
class Binder {
 public:
  explicit Binder(std::span<CommandSpec> rows) : rows_(rows) {}
  void bind(std::string_view id, Handler handler);

 private:
  std::span<CommandSpec> rows_;
};

// Each command module's bind call (defined in cmd/handlers.cpp); runs once,
// while the table is built.
void bind_handlers(Binder& binder);

// One command as published for one session.
struct CommandInfo {
  std::string_view id;
  std::string_view label;
  std::span<const std::string_view> menu;
  std::optional<std::string_view> shortcut;
  std::string_view params;
  bool enabled = true;
  std::optional<std::string> disabled_reason;
};

CommandInfo command_info(const CommandSpec& spec, const AvailabilityContext& context);

// {"disabled_reason"?, "enabled", "id", "label", "menu", "params",
// "shortcut"}; "disabled_reason" only when disabled, "shortcut" null when
// there is none.
json::Value to_json(const CommandInfo& info);

}  // namespace osprane::engine::cmd
