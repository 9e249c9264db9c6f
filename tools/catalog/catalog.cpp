// Developer tool over catalog libraries and change records.
//   catalog append [--snapshot-after N] LIB < OPS
//   catalog dump LIB
//   catalog hold LIB
//   catalog open LIB
#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

struct Subcommand {
  std::string_view name;
  int (*run)(std::span<const std::string_view>);
  std::string_view usage;
};

constexpr Subcommand kSubcommands[] = {
    {"append", osprane::tools::catalog::append_command, "append [--snapshot-after N] LIB < OPS"},
    {"dump", osprane::tools::catalog::dump_command, "dump LIB"},
    {"hold", osprane::tools::catalog::hold_command, "hold LIB"},
    {"open", osprane::tools::catalog::open_command, "open LIB   (prints the photo count and the opening time)"},
};

int usage() {
  std::fputs("usage:\n", stderr);
  for (const Subcommand& s : kSubcommands) std::fprintf(stderr, "  catalog %.*s\n", int(s.usage.size()), s.usage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view name = argv[1];
  std::vector<std::string_view> args(argv + 2, argv + argc);
  for (const Subcommand& s : kSubcommands) {
    if (s.name == name) return s.run(args);
  }
  return usage();
}
