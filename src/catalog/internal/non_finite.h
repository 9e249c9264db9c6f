// Finds a number that is not finite anywhere in a record, by writing it
// through the stored form's sanitiser into a sink that keeps nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace osprane::catalog::internal {

struct DiscardSink {
  void put(char) {}
  void write(std::string_view) {}
};

// The key of the first number that is not finite, or nothing.
template <class T>
std::optional<std::string> non_finite_key(const T& value) {
  std::optional<std::string> found;
  json::WriteOptions options;
  options.sanitise_non_finite = true;
  options.on_sanitised = [&found](std::string_view key) {
    if (!found) found = std::string(key);
  };
  DiscardSink sink;
  json::write_text(sink, value, options);
  return found;
}

}  // namespace osprane::catalog::internal
