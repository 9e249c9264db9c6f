// Export options from outside JSON (command parameters, presets from any
// library's prefs.json): the strict check, the lenient reader and the
// writer must never crash, and what the writer produces must read back as
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/export/options.h"
#include "engine/export/validate.h"
#include "json/value.h"

using namespace osprane;
using engine::exporting::ExportOptions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const json::Value& params = *parsed;

  const bool valid = engine::exporting::validate("app.export", params).has_value();
  (void)engine::exporting::validate_watermark("app.export", params);
  (void)ExportOptions::has_size_param(params);
  const json::Value known = engine::exporting::known_keys_only(params);
  // Dropping unknown keys never turns valid parameters into invalid ones.
  if (valid && !engine::exporting::validate("app.export", known).has_value()) std::abort();

  const ExportOptions options = ExportOptions::from_json(params);
  if (options.resize && !(options.resize->value > 0.0f)) std::abort();
  // Validated options never lead out of the destination folder.
  if (valid && engine::exporting::subfolder_escape(options.subfolder)) std::abort();

  const json::Value written = options.to_json();
  if (!(ExportOptions::from_json(written) == options)) std::abort();
  // The writer's output passes the strict check too, unless it carries what
  // the check refuses on purpose.
  if (valid && !engine::exporting::validate("app.export", written).has_value()) std::abort();

  (void)engine::exporting::resized_size(options.resize, 6000, 4000);
  (void)engine::exporting::resized_size(options.resize, 1, 70000);
  return 0;
}
