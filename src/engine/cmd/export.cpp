// The export commands: the preset list, saving and deleting the user's
// presets, the check of an output path against the library's originals,
// and the hand-off to Photos, which this session has no runner for.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/contact_sheet/contact_sheet.h"
#include "engine/export/write.h"
#include "engine/export/export_preset.h"
#include "engine/export/validate.h"
#include "engine/originals/export_services.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

json::Value export_cmd_list(const Session& session) {
  json::Value list = json::Value::array();
  for (const auto& entry : exporting::all_presets(session.export_presets)) list.push_back(entry.to_json());
  return list;
}

CommandResult export_cmd_presets(Session& session, const json::Value&) { return export_cmd_list(session); }

CommandResult export_cmd_save(Session& session, const json::Value& params) {
  constexpr std::string_view id = "export.savePreset";
  const json::Value* name = params.find("name");
  if (!name || !name->if_string() || base::trim_white_space(*name->if_string()).empty())
    return std::unexpected(bad(id, "missing `name`"));
  json::Value options;
  if (const json::Value* given = params.find("params")) {
    if (!given->is_object()) return std::unexpected(bad(id, "`params` must be an object of app.export params"));
    options = *given;
  } else if (session.last_export) {
    options = *session.last_export;
  } else {
    return std::unexpected(bad(id, "no `params` and no previous export to save"));
  }
  if (auto* fields = options.if_object())
    for (const char* key : {"preset", "path", "ids", "dir"}) fields->erase(key);
  if (auto valid = exporting::validate(id, options); !valid) return std::unexpected(std::move(valid.error()));
  if (auto saved = exporting::save_user_preset(session.export_presets, *name->if_string(), std::move(options));
      !saved)
    return std::unexpected(bad(id, std::move(saved.error())));
  if (auto written = session.save_prefs(); !written) return std::unexpected(std::move(written.error()));
  return export_cmd_list(session);
}

CommandResult export_cmd_delete(Session& session, const json::Value& params) {
  constexpr std::string_view id = "export.deletePreset";
  const json::Value* name = params.find("name");
  if (!name || !name->if_string()) return std::unexpected(bad(id, "missing `name`"));
  if (!exporting::delete_user_preset(session.export_presets, *name->if_string()))
    return std::unexpected(bad(id, base::format("no user export preset `{}`", *name->if_string())));
  if (auto written = session.save_prefs(); !written) return std::unexpected(std::move(written.error()));
  return export_cmd_list(session);
}

CommandResult export_cmd_check_target(Session& session, const json::Value& params) {
  constexpr std::string_view id = "export.checkTarget";
  const json::Value* path = params.find("path");
  if (!path || !path->if_string()) return std::unexpected(bad(id, "missing `path`"));
  if (auto refused = originals::check_write_target(session, *path->if_string()))
    return std::unexpected(bad(id, std::move(*refused)));
  json::Value out = json::Value::object();
  out.insert("path", *path->if_string());
  return out;
}

// The sheet is rendered and written on this thread; the target is checked
// again just before the write, as the render may take a while.
CommandResult export_cmd_contact_sheet(Session& session, const json::Value& params) {
  constexpr std::string_view id = "export.contactSheet";
  const json::Value* path = params.find("path");
  if (!path || !path->if_string() || base::trim_white_space(*path->if_string()).empty())
    return std::unexpected(bad(id, "missing path"));
  const std::string& target = *path->if_string();
  if (auto refused = originals::check_write_target(session, target)) return std::unexpected(bad(id, std::move(*refused)));
  auto prepared = contact_sheet::prepare(session, params);
  if (!prepared) return std::unexpected(bad(id, std::move(prepared.error())));
  auto sheet = std::move(*prepared).run([](std::size_t, std::string_view) { return true; });
  if (!sheet) return std::unexpected(bad(id, std::move(sheet.error())));
  if (auto refused = originals::check_write_target(session, target)) return std::unexpected(bad(id, std::move(*refused)));
  if (auto written = exporting::write_with(target, sheet->pdf, false); !written)
    return std::unexpected(bad(id, std::move(written.error())));
  json::Value out = json::Value::object();
  out.insert("path", target);
  out.insert("pages", sheet->pages);
  out.insert("photos", sheet->photos);
  out.insert("bytes", sheet->pdf.size());
  return out;
}

// No session of this build holds a Photos runner.
CommandResult export_cmd_add_to_photos(Session&, const json::Value&) {
  return std::unexpected(bad("export.addToPhotos", std::string(originals::PHOTOS_NOT_CONNECTED)));
}

CommandResult export_cmd_photos_imports(Session&, const json::Value& params) {
  constexpr std::string_view id = "export.photosImports";
  const json::Value* job = params.find("job");
  if (!job || job->is_null()) {
    json::Value out = json::Value::object();
    out.insert("imports", json::Value::array());
    return out;
  }
  const auto* number = job->if_u64();
  if (!number) return std::unexpected(bad(id, "`job` must be an import number"));
  return std::unexpected(bad(id, base::format("no import {} (see export.photosImports)", *number)));
}

}  // namespace

void bind_export(Binder& binder) {
  binder.bind("export.presets", export_cmd_presets);
  binder.bind("export.savePreset", export_cmd_save);
  binder.bind("export.deletePreset", export_cmd_delete);
  binder.bind("export.checkTarget", export_cmd_check_target);
  binder.bind("export.contactSheet", export_cmd_contact_sheet);
  binder.bind("export.addToPhotos", export_cmd_add_to_photos);
  binder.bind("export.photosImports", export_cmd_photos_imports);
}

}  // namespace osprane::engine::cmd
