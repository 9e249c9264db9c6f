// The methods of the JSON-lines driver (osprane-cli), apart from its input
// and output so that tests and fuzz targets can feed it requests.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/wire.h"

namespace osprane::engine::driver {

// One request against the session: "command" and "engine.execute" run an
// engine command ({command | id, params?}), "engine.commands" lists the
// command table; the reply's result or error text.
std::expected<json::Value, std::string> handle_request(Session& session, const wire::Request& request);

// What runs between lines: persisting queued changes when due, and the
// library's new warnings (returned for the caller to show).
std::vector<std::string> frame_duties(Session& session);

}  // namespace osprane::engine::driver
