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

// The library subcommand of that name, or nothing.
using Command = int (*)(std::span<const std::string_view>);
Command find_library_command(std::string_view name);
// Their usage lines, for the tool's usage text.
extern const char* const kLibraryUsage;

}  // namespace osprane::tools::catalog
