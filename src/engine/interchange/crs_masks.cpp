#include "engine/interchange/crs_masks.h"

namespace osprane::engine::crs_masks {

void refit_radials(json::Value& partial, double from_aspect, double to_aspect) {
  // Masks enter a partial document only through the camera-raw mapping,
  // which does not read local corrections yet: there is nothing to refit.
  (void)partial;
  (void)from_aspect;
  (void)to_aspect;
}

meta::xmp::XmpValue from_lua(const preset_import::Lua& value) {
  using meta::xmp::XmpValue;
  if (value.is_nil()) return XmpValue{std::string()};
  if (const bool* b = value.as_bool()) return XmpValue{std::string(*b ? "true" : "false")};
  if (const double* n = value.as_num()) return XmpValue{preset_import::lua_number_text(*n)};
  if (const std::string* s = value.as_str()) return XmpValue{*s};
  const preset_import::Lua::Table& table = *value.as_table();
  if (!table.fields.empty()) {
    XmpValue::Struct members;
    for (const preset_import::LuaField& field : table.fields) {
      members.insert_or_assign("crs:" + field.key, from_lua(field.value));
    }
    return XmpValue{std::move(members)};
  }
  XmpValue::List items;
  items.reserve(table.items.size());
  for (const preset_import::Lua& item : table.items) items.push_back(from_lua(item));
  return XmpValue{std::move(items)};
}

}  // namespace osprane::engine::crs_masks
