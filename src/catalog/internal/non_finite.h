// Finds a number that is not finite anywhere in a record, by writing it
// through the stored form's sanitiser into a sink that keeps nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace osprane::catalog::internal {

// Keeps only the last bytes written, to name the key of a list element.
struct TailSink {
  std::string tail;
  void put(char c) {
    tail.push_back(c);
    trim();
  }
  void write(std::string_view bytes) {
    tail.append(bytes.size() > 256 ? bytes.substr(bytes.size() - 256) : bytes);
    trim();
  }
  void trim() {
    if (tail.size() > 512) tail.erase(0, tail.size() - 256);
  }
  // The key of the innermost member being written.
  std::string last_key() const {
    const std::size_t colon = tail.rfind("\":");
    if (colon == std::string::npos) return {};
    const std::size_t open = tail.rfind('"', colon == 0 ? 0 : colon - 1);
    if (open == std::string::npos) return {};
    return tail.substr(open + 1, colon - open - 1);
  }
};

// The key of the first number that is not finite, or nothing.
template <class T>
std::optional<std::string> non_finite_key(const T& value) {
  std::optional<std::string> found;
  json::WriteOptions options;
  options.sanitise_non_finite = true;
  TailSink sink;
  options.on_sanitised = [&found, &sink](std::string_view key) {
    if (!found) found = key.empty() ? sink.last_key() : std::string(key);
  };
  json::write_text(sink, value, options);
  return found;
}

}  // namespace osprane::catalog::internal
