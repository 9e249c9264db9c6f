#include "engine/cmd/internal/rows.h"

namespace osprane::engine::cmd::internal {

namespace {

constexpr std::string_view kEdit[] = {"Edit"};

constexpr CommandSpec kRows[] = {
    {"Cmd+Z", "edit.undo", "Undo", kEdit, "{}", Rule::CanUndo, nullptr, true, false, 25},
    {"Cmd+Shift+Z", "edit.redo", "Redo", kEdit, "{}", Rule::CanRedo, nullptr, true, false, 25},
};

}  // namespace

std::span<const CommandSpec> static_rows() { return kRows; }

}  // namespace osprane::engine::cmd::internal
