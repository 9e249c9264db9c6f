// catalog replay [--undo-from N] < OPS
//   Applies one change record per line (the change log's "op" form) to an
//   empty catalog, writing "ok" or "error: TEXT" per line to stderr; then
//   undoes the records applied from line N on by their inverses, latest
//   first; prints the catalog's snapshot object.
// catalog fingerprints < SNAPSHOT
//   Prints ID<TAB>FINGERPRINT<TAB>COMPACT for each photo of a catalog object.
// catalog append|dump|hold|open LIB: see library_commands.cpp.
// catalog lower < LINES
//   The lower-casing every search and keyword comparison uses, per line.
// catalog civil|iso-seconds|normalize|weekday|shift < LINES
//   Date texts for outside oracles, one answer per input line, "-" for no
//   value: civil takes seconds since 1970, iso-seconds, normalize and weekday
//   take a date text, shift takes TEXT<TAB>DELTA.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/dates.h"
#include "catalog/stacks.h"
#include "commands.h"
#include "json/codec.h"

namespace {

using osprane::catalog::Catalog;
using osprane::catalog::Op;

int usage() {
  std::fprintf(stderr, "usage: catalog replay [--undo-from N] < OPS\n       catalog fingerprints < SNAPSHOT\n"
               "       catalog civil|iso-seconds|normalize|weekday|shift|lower < LINES\n%s",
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

std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

template <class T>
void print_or_dash(const std::optional<T>& v) {
  if (v) std::cout << *v << '\n';
  else std::cout << "-\n";
}

int civil_lines() {
  for (std::string line; std::getline(std::cin, line);) {
    const auto seconds = integer(line);
    print_or_dash(seconds ? std::optional(osprane::catalog::dates::civil(*seconds)) : std::nullopt);
  }
  return 0;
}

int iso_seconds_lines() {
  for (std::string line; std::getline(std::cin, line);) print_or_dash(osprane::catalog::stacks::iso_seconds(line));
  return 0;
}

int normalize_lines() {
  for (std::string line; std::getline(std::cin, line);) print_or_dash(osprane::catalog::dates::normalize_iso(line));
  return 0;
}

int weekday_lines() {
  for (std::string line; std::getline(std::cin, line);) print_or_dash(osprane::catalog::dates::weekday(line));
  return 0;
}

int lower_lines() {
  for (std::string line; std::getline(std::cin, line);) std::cout << osprane::base::to_lower(line) << '\n';
  return 0;
}

int shift_lines() {
  for (std::string line; std::getline(std::cin, line);) {
    const std::size_t tab = line.rfind('\t');
    const auto delta = tab == std::string::npos ? std::nullopt : integer(std::string_view(line).substr(tab + 1));
    print_or_dash(delta ? osprane::catalog::dates::shift_iso(std::string_view(line).substr(0, tab), *delta)
                        : std::nullopt);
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
  if (argc == 2) {
    if (command == "civil") return civil_lines();
    if (command == "iso-seconds") return iso_seconds_lines();
    if (command == "normalize") return normalize_lines();
    if (command == "weekday") return weekday_lines();
    if (command == "shift") return shift_lines();
    if (command == "lower") return lower_lines();
  }
  if (auto run = osprane::tools::catalog::find_library_command(command)) {
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return run(args);
  }
  return usage();
}
