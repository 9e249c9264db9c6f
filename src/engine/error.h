// The one error type of every engine command: what the user sees when a
// command cannot run or fails. Front ends tell the variants apart by kind().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "catalog/error.h"

namespace osprane::engine {

struct EngineError {
  // The variants, in this order.
  struct UnknownCommand {
    std::string id;
    friend bool operator==(const UnknownCommand&, const UnknownCommand&) = default;
  };
  struct Unavailable {
    std::string id;
    std::string reason;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  // Handlers leave `id` empty; the dispatcher fills in the command that ran.
  struct InvalidParams {
    std::string id;
    std::string message;
    friend bool operator==(const InvalidParams&, const InvalidParams&) = default;
  };
  struct Catalog {
    catalog::CatalogError error;
    friend bool operator==(const Catalog&, const Catalog&) = default;
  };
  // The change is in memory and queued; a later persist retries it.
  struct NotSaved {
    std::string error;
    friend bool operator==(const NotSaved&, const NotSaved&) = default;
  };
  // The library folder is locked by another program.
  struct Locked {
    std::string text;
    friend bool operator==(const Locked&, const Locked&) = default;
  };
  // A Lightroom catalog given where a library folder was expected. Paths are
  // in display form.
  struct LightroomCatalog {
    std::optional<std::string> catalog_file;
    std::string given;
    friend bool operator==(const LightroomCatalog&, const LightroomCatalog&) = default;
  };
  struct Cancelled {
    std::string text;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // A failure the front end treats by category (1: the AI segmentation
  // model is missing).
  struct Categorized {
    std::uint8_t category = 0;
    std::string text;
    friend bool operator==(const Categorized&, const Categorized&) = default;
  };
  // The general failure, also the text of a handler's caught exception.
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };

  enum class Kind : std::uint8_t {
    UnknownCommand,
    Unavailable,
    InvalidParams,
    Catalog,
    NotSaved,
    Locked,
    LightroomCatalog,
    Cancelled,
    Categorized,
    Message,
  };

  using Variant = std::variant<UnknownCommand, Unavailable, InvalidParams, Catalog, NotSaved, Locked, LightroomCatalog,
                               Cancelled, Categorized, Message>;
  Variant value;

  static EngineError unknown_command(std::string_view id);
  static EngineError unavailable(std::string_view id, std::string_view reason);
  static EngineError invalid_params(std::string_view id, std::string message);
  static EngineError catalog(catalog::CatalogError error);
  static EngineError not_saved(std::string error);
  static EngineError locked(std::string text);
  static EngineError lightroom_catalog(std::optional<std::string> catalog_file, std::string given);
  static EngineError cancelled(std::string text);
  static EngineError categorized(std::uint8_t category, std::string text);
  static EngineError message(std::string text);

  Kind kind() const { return static_cast<Kind>(value.index()); }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  template <class V>
  V* get() {
    return std::get_if<V>(&value);
  }

  // The user's text, such as "command `slideshow.export` is not available
  // right now: not in this build yet (subsystem 57)".
  std::string display() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

inline std::string to_string(const EngineError& e) { return e.display(); }

}  // namespace osprane::engine
