// The Before of the before/after comparison: per photo either its import
// look or settings pinned in this session (the current settings, a History
// step or a version). The choice lives only in the session; copying the
// Before onto the photo and swapping the two are ordinary edits.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/cmd/develop_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine {

develop::settings::DevelopSettings Session::before_settings(PhotoId photo) const {
  auto record = catalog.photo(photo);
  if (!record) return develop::settings::DevelopSettings::defaults();
  auto pinned = before.find(photo);
  develop::settings::DevelopSettings out =
      pinned != before.end() && pinned->second ? *pinned->second : record->import_defaults();
  out.crop = record->develop->crop;
  out.orientation = record->develop->orientation;
  return out;
}

namespace cmd {

namespace {

using namespace develop_cmd;  // NOLINT(google-build-using-namespace)

json::Value before_state(const Session& session) {
  auto active = session.active();
  const bool custom = active && session.before.contains(*active);
  json::Value out = json::Value::object();
  out.insert("before", custom ? "custom" : "import");
  return out;
}

CommandResult before_set_with(Session& session, const json::Value& params, std::string_view source_default) {
  constexpr std::string_view kId = "beforeAfter.setBefore";
  auto active = active_photo(session, kId);
  if (!active) return std::unexpected(std::move(active.error()));
  auto photo = session.catalog.photo(*active);
  const std::string source = str_param(params, "source").value_or(std::string(source_default));
  if (source == "import" || source == "original") {
    session.before.erase(*active);
  } else if (source == "current") {
    session.before[*active] = photo->develop;
  } else if (source == "history") {
    auto index = whole_param(params, "index");
    if (!index) return std::unexpected(bad(kId, "history needs `index`"));
    if (*index >= photo->history.size()) {
      return std::unexpected(bad(kId, "no history step " + std::to_string(*index)));
    }
    session.before[*active] = photo->history[static_cast<std::size_t>(*index)].settings;
  } else if (source == "version") {
    auto name = str_param(params, "name");
    if (!name) return std::unexpected(bad(kId, "version needs `name`"));
    auto it = std::find_if(photo->versions.begin(), photo->versions.end(),
                           [&](const catalog::model::Version& v) { return v.name == *name; });
    if (it == photo->versions.end()) return std::unexpected(bad(kId, "no version `" + *name + "`"));
    session.before[*active] = it->settings;
  } else {
    return std::unexpected(bad(kId, "unknown source `" + source + "` (import, current, history, version)"));
  }
  return before_state(session);
}

CommandResult before_set(Session& session, const json::Value& params) {
  return before_set_with(session, params, "current");
}

CommandResult before_copy_after(Session& session, const json::Value&) {
  return before_set_with(session, json::Value::object(), "current");
}

CommandResult before_reset(Session& session, const json::Value&) {
  return before_set_with(session, json::Value::object(), "import");
}

CommandResult before_to_after(Session& session, std::string_view id, bool swap) {
  auto active = active_photo(session, id);
  if (!active) return std::unexpected(std::move(active.error()));
  auto photo = session.catalog.photo(*active);
  const develop::settings::SharedSettings old_after = photo->develop;
  auto pinned = session.before.find(*active);
  develop::settings::DevelopSettings next =
      pinned != session.before.end() && pinned->second ? *pinned->second : photo->import_defaults();
  const std::string_view label = swap ? "Swap Before and After" : "Copy Before to After";
  if (auto done = session.set_develop(*active, std::move(next), label); !done) return std::unexpected(done.error());
  if (swap) session.before[*active] = old_after;
  return before_state(session);
}

CommandResult before_copy_to_after(Session& session, const json::Value&) {
  return before_to_after(session, "beforeAfter.copyBeforeToAfter", false);
}

CommandResult before_swap(Session& session, const json::Value&) {
  return before_to_after(session, "beforeAfter.swap", true);
}

}  // namespace

void bind_develop_before(Binder& binder) {
  binder.bind("beforeAfter.setBefore", before_set);
  binder.bind("beforeAfter.copyAfterToBefore", before_copy_after);
  binder.bind("beforeAfter.copyBeforeToAfter", before_copy_to_after);
  binder.bind("beforeAfter.swap", before_swap);
  binder.bind("beforeAfter.resetBefore", before_reset);
}

}  // namespace cmd

}  // namespace osprane::engine
