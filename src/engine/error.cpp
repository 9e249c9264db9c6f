#include "engine/error.h"

#include <utility>

namespace osprane::engine {

EngineError EngineError::unknown_command(std::string_view id) { return {UnknownCommand{std::string(id)}}; }
EngineError EngineError::unavailable(std::string_view id, std::string_view reason) {
  return {Unavailable{std::string(id), std::string(reason)}};
}
EngineError EngineError::invalid_params(std::string_view id, std::string message) {
  return {InvalidParams{std::string(id), std::move(message)}};
}
EngineError EngineError::catalog(catalog::CatalogError error) { return {Catalog{std::move(error)}}; }
EngineError EngineError::not_saved(std::string error) { return {NotSaved{std::move(error)}}; }
EngineError EngineError::locked(std::string text) { return {Locked{std::move(text)}}; }
EngineError EngineError::lightroom_catalog(std::optional<std::string> catalog_file, std::string given) {
  return {LightroomCatalog{std::move(catalog_file), std::move(given)}};
}
EngineError EngineError::cancelled(std::string text) { return {Cancelled{std::move(text)}}; }
EngineError EngineError::categorized(std::uint8_t category, std::string text) {
  return {Categorized{category, std::move(text)}};
}
EngineError EngineError::message(std::string text) { return {Message{std::move(text)}}; }

namespace {

struct Display {
  std::string operator()(const EngineError::UnknownCommand& e) const { return "unknown command `" + e.id + "`"; }
  std::string operator()(const EngineError::Unavailable& e) const {
    return "command `" + e.id + "` is not available right now: " + e.reason;
  }
  std::string operator()(const EngineError::InvalidParams& e) const {
    return "invalid parameters for `" + e.id + "`: " + e.message;
  }
  std::string operator()(const EngineError::Catalog& e) const { return e.error.display(); }
  std::string operator()(const EngineError::NotSaved& e) const {
    return "saved in memory but not written to disk: " + e.error + "; Pellora will retry";
  }
  std::string operator()(const EngineError::Locked& e) const { return e.text; }
  std::string operator()(const EngineError::LightroomCatalog& e) const {
    std::string out = e.given;
    out += " is a Lightroom Classic catalog, not a Pellora library; import it into a Pellora library with "
           "File \u25B8 Import Lightroom Catalog\u2026";
    if (e.catalog_file) out += " (" + *e.catalog_file + ")";
    return out;
  }
  std::string operator()(const EngineError::Cancelled& e) const { return e.text; }
  std::string operator()(const EngineError::Categorized& e) const { return e.text; }
  std::string operator()(const EngineError::Message& e) const { return e.text; }
};

}  // namespace

std::string EngineError::display() const { return std::visit(Display{}, value); }

}  // namespace osprane::engine
