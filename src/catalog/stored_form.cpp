#include "catalog/internal/stored_form.h"

#include <cstdio>
#include <string>

namespace osprane::catalog::internal {

const json::WriteOptions& stored_form() {
  static const json::WriteOptions options = [] {
    json::WriteOptions o;
    o.sanitise_non_finite = true;
    o.on_sanitised = [](std::string_view key) {
      const std::string k(key);
      std::fprintf(stderr, "catalog: a number that is not finite in `%s` was stored as its default\n", k.c_str());
    };
    return o;
  }();
  return options;
}

}  // namespace osprane::catalog::internal
