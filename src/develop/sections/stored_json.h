// The written form of settings documents that are stored and read back
// (catalog files, sidecars, presets). A NaN or infinite number is written
// as null in the plain form, which no number field reads back, so one bad
// number would make a whole stored document unreadable. The stored form
// writes such a number as its field's value in the record's default (an
// optional number as absent, a list element as 0) and reports it. Finite
// records give the same bytes in both forms, so hashes taken over the plain
// form are unaffected.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/writer.h"

namespace osprane::develop::settings {

// Writer options for stored documents. `on_replaced` is told the key of
// each number replaced.
json::WriteOptions stored_write_options(std::function<void(std::string_view key)> on_replaced = {});

template <class T>
std::string to_stored_text(const T& record, std::function<void(std::string_view key)> on_replaced = {}) {
  const json::WriteOptions options = stored_write_options(std::move(on_replaced));
  return json::to_text(record, options);
}

}  // namespace osprane::develop::settings
