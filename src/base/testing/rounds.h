// How many rounds the random-sequence, mutation and kill loops of the tests
// run. `make test` builds everything with the sanitizers and must stay quick
// on a two-core machine, so by default a loop runs its quick count; with
// OSPRANE_LONG_TESTS=1 in the environment it runs the full count (before a
// release, and after changing the code the loop exercises).
#pragma once

#include <cstdlib>
#include <cstring>

namespace osprane::testing {

inline bool long_tests() {
  const char* value = std::getenv("OSPRANE_LONG_TESTS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

inline int rounds(int full, int quick) { return long_tests() ? full : quick; }

}  // namespace osprane::testing
