#include "engine/cmd/params.h"

#include <cmath>
#include <system_error>
#include <limits>
#include <utility>

namespace osprane::engine::cmd {

EngineError bad(std::string_view id, std::string message) { return EngineError::invalid_params(id, std::move(message)); }

std::expected<double, EngineError> f64_req(const json::Value& params, std::string_view key, std::string_view id) {
  const json::Value* v = params.find(key);
  if (v != nullptr) {
    if (auto number = v->as_f64()) return *number;
  }
  return std::unexpected(bad(id, "missing number `" + std::string(key) + "`"));
}

std::expected<std::uint64_t, EngineError> index_req(const json::Value& params, std::string_view key,
                                                    std::string_view id) {
  auto number = f64_req(params, key, id);
  if (!number) return std::unexpected(std::move(number.error()));
  const double v = *number;
  if (!std::isfinite(v) || v < 0.0) {
    return std::unexpected(bad(id, "`" + std::string(key) + "` must be a non-negative integer"));
  }
  // 2^64 is the first double past the unsigned range.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::optional<std::string> str_param(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->if_string()) return *s;
  return std::nullopt;
}

std::expected<std::optional<std::vector<catalog::model::PhotoId>>, EngineError> explicit_targets(
    const json::Value& params) {
  auto refuse = [](std::string_view key) {
    return std::unexpected(bad("", "`" + std::string(key) + "` must be photo ids (whole numbers)"));
  };
  if (const json::Value* ids = params.find("ids"); ids != nullptr && !ids->is_null()) {
    const json::Value::Array* list = ids->if_array();
    if (list == nullptr) return refuse("ids");
    std::vector<catalog::model::PhotoId> out;
    out.reserve(list->size());
    for (const json::Value& element : *list) {
      const std::uint64_t* id = element.if_u64();
      if (id == nullptr) return refuse("ids");
      out.push_back(*id);
    }
    return out;
  }
  if (const json::Value* id = params.find("id"); id != nullptr && !id->is_null()) {
    const std::uint64_t* single = id->if_u64();
    if (single == nullptr) return refuse("id");
    return std::vector<catalog::model::PhotoId>{*single};
  }
  return std::optional<std::vector<catalog::model::PhotoId>>{};
}

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

std::expected<std::filesystem::path, EngineError> absolute_path_param(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (!value || !value->if_string()) return std::unexpected(bad("", "missing `" + std::string(key) + "`"));
  if (value->if_string()->empty()) return std::unexpected(bad("", "cannot make an empty path absolute"));
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(*value->if_string()), ec);
  if (ec) return std::unexpected(bad("", ec.message()));
  return absolute;
}

}  // namespace osprane::engine::cmd
