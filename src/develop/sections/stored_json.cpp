#include "develop/sections/stored_json.h"

#include <utility>

namespace osprane::develop::settings {

json::WriteOptions stored_write_options(std::function<void(std::string_view key)> on_replaced) {
  json::WriteOptions options;
  options.sanitise_non_finite = true;
  options.on_sanitised = std::move(on_replaced);
  return options;
}

}  // namespace osprane::develop::settings
