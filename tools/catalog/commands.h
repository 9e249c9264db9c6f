// The subcommands of the catalog developer tool, one function each.
#pragma once

#include <span>
#include <string_view>

namespace osprane::tools::catalog {

// Each takes the arguments after the subcommand's name and returns the
// process's exit status.
int append_command(std::span<const std::string_view> args);
int dump_command(std::span<const std::string_view> args);
int hold_command(std::span<const std::string_view> args);
int open_command(std::span<const std::string_view> args);

}  // namespace osprane::tools::catalog
