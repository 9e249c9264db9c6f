#include "engine/originals/export_services.h"

#include <sys/stat.h>

#include "engine/session.h"

namespace osprane::engine::originals {

OriginalGuard original_guard(const Session& session) { return OriginalGuard(session.catalog); }

std::optional<std::string> check_write_target(const Session& session, const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return std::nullopt;
  return original_guard(session).check(target);
}

std::optional<std::string> after_export(const Session&, bool add_to_photos, std::string_view) {
  if (!add_to_photos) return std::nullopt;
  return std::string(PHOTOS_NOT_CONNECTED);
}

}  // namespace osprane::engine::originals
