// catalog replay [--undo-from N] < OPS
//   Applies one change record per line (the change log's "op" form) to an
//   empty catalog, writing "ok" or "error: TEXT" per line to stderr; then
//   undoes the records applied from line N on by their inverses, latest
//   first; prints the catalog's snapshot object.
// catalog fingerprints < SNAPSHOT
//   Prints ID<TAB>FINGERPRINT<TAB>COMPACT for each photo of a catalog object.
// catalog append|dump|hold|open LIB: see library_commands.cpp.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "commands.h"
#include "json/codec.h"

namespace {

using osprane::catalog::Catalog;
using osprane::catalog::Op;

int usage() {
  std::fprintf(stderr, "usage: catalog replay [--undo-from N] < OPS\n       catalog fingerprints < SNAPSHOT\n%s",
               osprane::tools::catalog::kLibraryUsage);
  return 2;
}

int replay(std::size_t undo_from) {
  Catalog catalog;
  std::vector<Op> inverses;  // of the records applied from line undo_from on
  std::string line;
  std::size_t number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    auto op = Op::read_json(line);
    if (!op) {
      std::fprintf(stderr, "error: %s\n", op.error().display().c_str());
      continue;
    }
    auto inverse = catalog.apply(std::move(*op));
    if (!inverse) {
      std::fprintf(stderr, "error: %s\n", inverse.error().display().c_str());
      continue;
    }
    std::fprintf(stderr, "ok\n");
    if (undo_from != 0 && number >= undo_from) inverses.push_back(std::move(*inverse));
  }
  for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) {
    if (auto undone = catalog.apply(std::move(*it)); !undone) {
      std::fprintf(stderr, "undo error: %s\n", undone.error().display().c_str());
      return 1;
    }
  }
  std::cout << catalog.to_snapshot() << '\n';
  return 0;
}

int fingerprints() {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto catalog = Catalog::read_json(text);
  if (!catalog) {
    std::fprintf(stderr, "error: %s\n", catalog.error().display().c_str());
    return 1;
  }
  for (const auto& [id, photo] : catalog->photos()) {
    std::cout << id << '\t' << photo->fingerprint() << '\t' << osprane::json::to_text(*photo) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "replay") {
    std::size_t undo_from = 0;
    if (argc == 4 && std::string(argv[2]) == "--undo-from") undo_from = std::strtoull(argv[3], nullptr, 10);
    else if (argc != 2) return usage();
    return replay(undo_from);
  }
  if (command == "fingerprints" && argc == 2) return fingerprints();
  if (auto run = osprane::tools::catalog::find_library_command(command)) {
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return run(args);
  }
  return usage();
}
