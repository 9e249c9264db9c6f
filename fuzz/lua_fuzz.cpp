// Lua table text of Lightroom templates: any bytes read or refused, never
// a crash or a deep recursion; a template read on to its property tables.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/interchange/lua.h"
#include "engine/interchange/preset_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = osprane::engine::preset_import::parse_lua(text);
  if (value) (void)osprane::engine::preset_import::lua_settings_props(*value);
  (void)osprane::engine::preset_import::lrtemplate_props(text);
  return 0;
}
