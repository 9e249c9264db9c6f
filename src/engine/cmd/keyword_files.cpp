// keyword.export and keyword.import: the keyword list as the tab-indented
// text other photo applications exchange. An export never replaces a
// library original or its sidecar and is written crash-safely; an import
// reads at most 16 MiB of UTF-8 and merges as one undo step.
#include "base/text.h"
#include "catalog/keyword_list.h"
#include "catalog/safe_file.h"
#include "engine/cmd/file_read.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/keywords.h"
#include "engine/cmd/params.h"
#include "engine/originals/export_services.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

namespace kw = catalog::keywords;

// Capture One's keyword importer refuses these in a keyword's own name.
bool capture_one_refuses(std::string_view name) { return name.find_first_of(",;<>") != std::string_view::npos; }

std::string limit_text() { return "larger than " + std::to_string(kKeywordListLimit / (1024 * 1024)) + " MB, not a keyword list"; }

CommandResult keyword_export_command(Session& session, const json::Value& params) {
  kw::KeywordListFile file = session.catalog.keyword_list_text();
  json::Value refuses = json::Value::array();
  for (const std::string& path : file.written) {
    const auto bar = path.rfind('|');
    const std::string_view leaf = bar == std::string::npos ? std::string_view(path) : std::string_view(path).substr(bar + 1);
    if (capture_one_refuses(leaf)) refuses.push_back(std::string(leaf));
  }
  json::Value unwritable = json::Value::array();
  for (const std::string& entry : file.unwritable) unwritable.push_back(entry);
  json::Value out = json::Value::object();
  out.insert("captureOneRefuses", std::move(refuses));
  out.insert("keywords", static_cast<std::uint64_t>(file.written.size()));
  out.insert("unwritable", std::move(unwritable));

  const std::string path(base::trim_white_space(str_param(params, "path").value_or("")));
  if (path.empty()) {
    out.insert("text", std::move(file.text));
    return out;
  }
  // The caller's path may name a photo of the library: writing over it
  // would destroy the original.
  if (auto refusal = originals::check_write_target(session, path)) {
    return std::unexpected(EngineError::message(path + ": " + *refusal));
  }
  if (auto written = catalog::write_atomic(path, file.text); !written) {
    return std::unexpected(EngineError::message(path + ": " + written.error().display()));
  }
  out.insert("path", path);
  return out;
}

CommandResult keyword_import_command(Session& session, const json::Value& params) {
  auto text = read_keyword_list(params);
  if (!text) return std::unexpected(std::move(text.error()));
  auto entries = kw::parse_keyword_list(*text);
  if (!entries) {
    return std::unexpected(bad("", entries.error().display()));
  }
  kw::KeywordImport imported = session.catalog.import_keywords_ops(*entries);
  if (keyword_changes(imported.batch).total() > 0) {
    if (auto committed = session.commit("Import Keywords", std::move(imported.batch)); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  json::Value out = json::Value::object();
  out.insert("added", static_cast<std::uint64_t>(imported.added));
  out.insert("updated", static_cast<std::uint64_t>(imported.updated));
  return out;
}

}  // namespace

std::expected<std::string, EngineError> read_keyword_list(const json::Value& params) {
  const std::string path(base::trim_white_space(str_param(params, "path").value_or("")));
  if (!path.empty()) {
    auto data = read_regular_file(path, kKeywordListLimit + 1);
    if (!data) return std::unexpected(bad("", path + ": " + data.error()));
    if (data->size() > kKeywordListLimit) return std::unexpected(bad("", path + ": " + limit_text()));
    if (data->size() >= 2 && ((static_cast<unsigned char>((*data)[0]) == 0xFF && static_cast<unsigned char>((*data)[1]) == 0xFE) ||
                              (static_cast<unsigned char>((*data)[0]) == 0xFE && static_cast<unsigned char>((*data)[1]) == 0xFF))) {
      return std::unexpected(bad("", path + ": UTF-16 text — save it as UTF-8 and import it again"));
    }
    if (!base::is_valid_utf8(*data)) return std::unexpected(bad("", path + ": not UTF-8 text"));
    return std::move(*data);
  }
  if (const json::Value* text = params.find("text"); text && text->is_string()) {
    if (text->if_string()->size() > kKeywordListLimit) return std::unexpected(bad("", limit_text()));
    return *text->if_string();
  }
  return std::unexpected(bad("", "give `path` or `text`"));
}

void bind_keyword_files(Binder& binder) {
  binder.bind("keyword.export", keyword_export_command);
  binder.bind("keyword.import", keyword_import_command);
}

}  // namespace osprane::engine::cmd
