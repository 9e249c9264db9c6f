#include "engine/cmd/table.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "base/contract.h"
#include "engine/cmd/internal/rows.h"

namespace osprane::engine::cmd {

bool CommandSpec::bypasses_rule(const json::Value& params) const {
  if (!ids_bypass) return false;
  for (std::string_view key : {std::string_view("ids"), std::string_view("id")}) {
    const json::Value* v = params.find(key);
    if (v != nullptr && !v->is_null()) return true;
  }
  return false;
}

std::optional<std::string> CommandSpec::disabled_reason(const AvailabilityContext& context) const {
  if (auto reason = availability(context)) return std::string(*reason);
  if (run == nullptr) return not_built_reason(*this);
  return std::nullopt;
}

std::string not_built_reason(const CommandSpec& spec) {
  return "not in this build yet (subsystem " + std::to_string(spec.subsystem) + ")";
}

namespace {

std::vector<CommandSpec>& table_storage() {
  static std::vector<CommandSpec> rows;
  return rows;
}

}  // namespace

std::span<const CommandSpec> command_specs() {
  static std::once_flag built;
  std::call_once(built, [] {
    std::span<const CommandSpec> source = internal::static_rows();
    std::vector<CommandSpec> rows(source.begin(), source.end());
    Binder binder(rows);
    bind_handlers(binder);
    table_storage() = std::move(rows);
  });
  return table_storage();
}

const CommandSpec* find_command(std::string_view id) {
  for (const CommandSpec& spec : command_specs()) {
    if (spec.id.size() == id.size() && std::memcmp(spec.id.data(), id.data(), id.size()) == 0) return &spec;
  }
  return nullptr;
}

void Binder::bind(std::string_view id, Handler handler) {
  base::require(handler != nullptr, "a command handler must not be null");
  for (CommandSpec& spec : rows_) {
    if (spec.id != id) continue;
    base::require(spec.run == nullptr, "command handler bound twice: " + std::string(id));
    spec.run = handler;
    return;
  }
  base::contract_fail("no command row to bind: " + std::string(id));
}

CommandInfo command_info(const CommandSpec& spec, const AvailabilityContext& context) {
  CommandInfo info{spec.id, spec.label, spec.menu, spec.shortcut, spec.params, true, spec.disabled_reason(context)};
  info.enabled = !info.disabled_reason.has_value();
  return info;
}

json::Value to_json(const CommandInfo& info) {
  json::Value out = json::Value::object();
  out.insert("id", json::Value(info.id));
  out.insert("label", json::Value(info.label));
  json::Value menu = json::Value::array();
  for (std::string_view item : info.menu) menu.push_back(json::Value(item));
  out.insert("menu", std::move(menu));
  out.insert("shortcut", info.shortcut ? json::Value(*info.shortcut) : json::Value(nullptr));
  out.insert("params", json::Value(info.params));
  out.insert("enabled", json::Value(info.enabled));
  if (info.disabled_reason) out.insert("disabled_reason", json::Value(*info.disabled_reason));
  return out;
}

}  // namespace osprane::engine::cmd
