#include "catalog/internal/stored_form.h"

#include <string>

#include "base/format.h"
#include "base/log.h"

namespace osprane::catalog::internal {

const json::WriteOptions& stored_form() {
  static const json::WriteOptions options = [] {
    json::WriteOptions o;
    o.sanitise_non_finite = true;
    o.on_sanitised = [](std::string_view key) {
      base::log_warn("osprane_catalog", base::format("catalog: a number that is not finite in `{}` was stored as its default", key));
    };
    return o;
  }();
  return options;
}

}  // namespace osprane::catalog::internal
