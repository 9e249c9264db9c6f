// Request lines run for real: each line through the wire parser and the
// driver's methods on a session holding the demo library, any command id
// with any parameters. Replies must be compact JSON lines that read back to
// their own bytes, and the catalog must need no repair afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/driver.h"
#include "engine/session.h"
#include "engine/wire.h"
#include "json/value.h"

namespace {

void check_reply(const std::string& line) {
  auto parsed = osprane::json::parse(line);
  if (!parsed || !parsed->is_object() || osprane::json::print(*parsed) != line) std::abort();
  if (!parsed->find("ok")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = osprane::engine::wire;
  using osprane::engine::Session;
  static const Session demo_template = Session::with_demo();
  Session session;
  session.catalog = demo_template.catalog;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  while (!rest.empty() && lines++ < 16) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto request = wire::parse_request(line);
    if (!request) {
      check_reply(wire::protocol_error_reply(request.error()));
      break;
    }
    if (!*request) continue;
    auto outcome = osprane::engine::driver::handle_request(session, **request);
    if (outcome) check_reply(wire::success_reply((*request)->id, std::move(*outcome)));
    else check_reply(wire::failure_reply((*request)->id, outcome.error()));
    osprane::engine::driver::frame_duties(session);
    if (session.depth != 0) std::abort();
  }
  osprane::catalog::Catalog copy = session.catalog;
  if (!copy.repair().empty()) std::abort();
  return 0;
}
