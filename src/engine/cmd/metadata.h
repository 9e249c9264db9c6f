// Metadata presets: named sets of descriptive metadata (rights, creator,
// place, title, caption, keywords) kept with the library and applied to
// photos by command or at import.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "catalog/model/meta.h"
#include "json/value.h"

namespace osprane::engine::metadata {

// Lays a preset's fields over one photo's metadata: texts replace (an
// empty text clears), a valid copyright status replaces, keywords are
// added unless the block has them in any ASCII letter case; values of
// another type and unknown keys are passed over.
void apply_to(catalog::model::Meta& meta, const std::map<std::string, json::Value>& fields);
void apply_to(catalog::model::Meta& meta, const json::Value& fields);

// The block's text for one of the ten text field names of presets; none
// for any other name.
std::string* text_field(catalog::model::Meta& meta, std::string_view name);
const std::string* text_field(const catalog::model::Meta& meta, std::string_view name);

}  // namespace osprane::engine::metadata
