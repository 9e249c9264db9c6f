// Finds a number that is not finite anywhere in a record, by passing it
// through the stored form's sanitiser to a writer that keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace osprane::catalog::internal {

// Sees the events of a record's stored form and keeps nothing: the first
// pass only asks whether the sanitiser replaces anything at all.
class NullSink : public json::Writer {
 public:
  using Writer::Writer;
  void null() override {}
  void boolean(bool) override {}
  void u64(std::uint64_t) override {}
  void i64(std::int64_t) override {}
  void f64(double) override {}
  void f32(float) override {}
  void string(std::string_view) override {}
  void begin_object() override {}
  void key(std::string_view) override {}
  void end_object() override {}
  void begin_array() override {}
  void end_array() override {}
};

// Keeps only the key of the member being written, for naming the member
// once a non-finite number is known to be there: formatting numbers and
// strings would cost far more than the search itself on large records
// (long mask strokes).
class KeyTracker final : public NullSink {
 public:
  using NullSink::NullSink;
  void key(std::string_view k) override { last_key.assign(k); }

  // The key of the innermost member being written (copied: a codec may
  // hand over a key it made for the call).
  std::string last_key;
};

// The key of the first number that is not finite, or nothing. Records are
// almost always clean, so a pass that tracks no keys answers first; the
// same sanitiser decides in both passes.
template <class T>
std::optional<std::string> non_finite_key(const T& value) {
  bool any = false;
  {
    json::WriteOptions options;
    options.sanitise_non_finite = true;
    options.on_sanitised = [&any](std::string_view) { any = true; };
    options.scan_only = true;
    NullSink sink(options);
    json::write(sink, value);
  }
  if (!any) return std::nullopt;
  std::optional<std::string> found;
  json::WriteOptions options;
  options.sanitise_non_finite = true;
  KeyTracker tracker(options);
  options.on_sanitised = [&found, &tracker](std::string_view key) {
    if (!found) found = key.empty() ? tracker.last_key : std::string(key);
  };
  json::write(tracker, value);
  return found;
}

}  // namespace osprane::catalog::internal
