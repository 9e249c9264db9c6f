// A request stream through the driver's wire format: the line reader (fed
// in fuzz-chosen chunk sizes), the request parser and the reply writer.
// Every reply must be one line of compact JSON that reads back to the
// same value and prints to the same bytes, carry `ok`, and carry the
// request's `id` unless it answers a protocol error, which must be the
// last reply. Each request's method is looked up in the command table and
// its rule checked against a context drawn from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/cmd/params.h"
#include "engine/cmd/table.h"
#include "engine/wire.h"
#include "json/value.h"

namespace {

using osprane::json::Value;
namespace wire = osprane::engine::wire;
namespace cmd = osprane::engine::cmd;

// Checks one reply line; answers whether it is a protocol error (no `id`).
bool check_reply_line(std::string_view line) {
  if (line.empty() || line.back() != '\n') std::abort();
  line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) std::abort();
  auto parsed = osprane::json::parse(line);
  if (!parsed || !parsed->is_object()) std::abort();
  if (osprane::json::print(*parsed) != line) std::abort();
  const Value* ok = parsed->find("ok");
  if (ok == nullptr || !ok->is_bool()) std::abort();
  if (*ok->if_bool() ? parsed->find("result") == nullptr : parsed->find("error") == nullptr) std::abort();
  const bool protocol_error = parsed->find("id") == nullptr;
  if (protocol_error && (*ok->if_bool() || parsed->if_object()->size() != 2)) std::abort();
  return protocol_error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the read size, the second the availability facts.
  const std::size_t chunk = 1 + data[0] % 64 * (data[0] & 0x80 ? 128 : 1);
  const std::uint8_t facts = data[1];
  std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::size_t pos = 0;
  wire::LineReader reader([&](char* buffer, std::size_t room, std::string*) -> ssize_t {
    std::size_t n = std::min({room, chunk, stream.size() - pos});
    std::memcpy(buffer, stream.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  });

  cmd::AvailabilityContext context;
  context.active_set = facts & 1;
  context.active_exists = facts & 2;
  context.selection_count = (facts >> 2) & 3;
  context.clipboard = facts & 16;
  context.can_undo = facts & 32;
  context.library_open = facts & 64;

  bool closed = false;
  auto handle = [&](wire::Request& request) -> std::expected<Value, std::string> {
    if (closed) std::abort();  // nothing is read after a protocol error
    if (request.method == "engine.commands") {
      Value list = Value::array();
      for (const cmd::CommandSpec& spec : cmd::command_specs()) {
        list.push_back(cmd::to_json(cmd::command_info(spec, context)));
      }
      return list;
    }
    const Value* id = request.params.find("id");
    const std::string* name = id != nullptr ? id->if_string() : nullptr;
    if (name == nullptr) return request.params;  // echoed: the writer sees every value kind
    const cmd::CommandSpec* spec = cmd::find_command(*name);
    if (spec == nullptr) return std::unexpected(osprane::engine::EngineError::unknown_command(*name).display());
    const Value* params = request.params.find("params");
    const Value effective = params != nullptr && !params->is_null() ? *params : Value::object();
    if (!spec->bypasses_rule(effective)) {
      if (auto reason = spec->disabled_reason(context)) {
        return std::unexpected(osprane::engine::EngineError::unavailable(spec->id, *reason).display());
      }
    }
    auto targets = cmd::explicit_targets(effective);
    if (!targets) return std::unexpected(targets.error().display());
    Value out = Value::array();
    if (*targets) {
      for (auto photo : **targets) out.push_back(Value(photo));
    }
    return out;
  };
  auto write = [&](std::string_view line) {
    if (closed) std::abort();  // a protocol error is the last reply
    closed = check_reply_line(line);
    return true;
  };
  wire::serve(reader, handle, write);
  return 0;
}
